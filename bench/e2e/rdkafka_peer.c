/* The librdkafka peer: a one-at-a-time producer, as a user of the library would write a
 * synchronous send. Each message is produced, then the client polls until its delivery report
 * arrives. linger.ms=0, acks=1, Nagle off. The protocol is pinned to what order-producer speaks
 * by default (Produce v2, message format 1: broker.version.fallback=0.10.0.0 without ApiVersions)
 * so that every client in the comparison sends the same bytes per message.
 *
 * Usage: bench-rdkafka --broker HOST:PORT --topic T [--count N] [--warmup W] [--value TEXT]
 *                     [--conf KEY=VALUE]...
 * --conf sets one more librdkafka property (security.protocol=ssl, ssl.ca.location=FILE, ...),
 * applied after the fixed ones.
 * Prints: result msgs=N seconds=S rate=R p50_us=X p99_us=Y hwm_kib=K; exits 1 on any failure. */
#include <librdkafka/rdkafka.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "e2e/latency_histogram.h"
#include "e2e/process_probe.h"

typedef struct Delivery {
  int done;
  rd_kafka_resp_err_t err;
} Delivery;

static void onDelivery(rd_kafka_t* rk, const rd_kafka_message_t* msg, void* opaque) {
  (void)rk;
  (void)opaque;
  Delivery* d = (Delivery*)msg->_private;
  d->err = msg->err;
  d->done = 1;
}

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "bench-rdkafka: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

static void set(rd_kafka_conf_t* conf, const char* key, const char* value) {
  char err[256];
  if (rd_kafka_conf_set(conf, key, value, err, sizeof err) != RD_KAFKA_CONF_OK) fail(key, err);
}

int main(int argc, char** argv) {
  const char* broker = "127.0.0.1:9092";
  const char* topic = "bench";
  const char* value = "图书\t编程\t3\t2026-12-31\t90\tY";
  long count = 10000;
  long warmup = 200;
  enum { kMaxConf = 16 };
  const char* extra[kMaxConf];
  int extras = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) fail("missing value after", argv[i]);
    if (strcmp(argv[i], "--broker") == 0) {
      broker = argv[i + 1];
    } else if (strcmp(argv[i], "--topic") == 0) {
      topic = argv[i + 1];
    } else if (strcmp(argv[i], "--count") == 0) {
      count = atol(argv[i + 1]);
    } else if (strcmp(argv[i], "--warmup") == 0) {
      warmup = atol(argv[i + 1]);
    } else if (strcmp(argv[i], "--value") == 0) {
      value = argv[i + 1];
    } else if (strcmp(argv[i], "--conf") == 0) {
      if (extras == kMaxConf) fail("too many --conf options", NULL);
      extra[extras++] = argv[i + 1];
    } else if (strcmp(argv[i], "--partitions") != 0) { /* accepted for a common command line */
      fail("unknown option", argv[i]);
    }
  }
  if (count < 1 || warmup < 0) fail("bad --count or --warmup", NULL);

  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  set(conf, "bootstrap.servers", broker);
  set(conf, "client.id", "bench-rdkafka");
  set(conf, "linger.ms", "0");
  set(conf, "acks", "1");
  set(conf, "socket.nagle.disable", "true");
  set(conf, "api.version.request", "false");
  if (getenv("BENCH_RDKAFKA_DEBUG")) set(conf, "debug", getenv("BENCH_RDKAFKA_DEBUG"));
  set(conf, "broker.version.fallback", "0.10.0.0");
  for (int i = 0; i < extras; ++i) {
    char key[128];
    const char* eq = strchr(extra[i], '=');
    if (!eq || (size_t)(eq - extra[i]) >= sizeof key) fail("--conf wants KEY=VALUE", extra[i]);
    memcpy(key, extra[i], (size_t)(eq - extra[i]));
    key[eq - extra[i]] = '\0';
    set(conf, key, eq + 1);
  }
  rd_kafka_conf_set_dr_msg_cb(conf, onDelivery);
  char err[512];
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, err, sizeof err);
  if (!rk) fail("rd_kafka_new", err);

  LatencyHistogram* hist = malloc(sizeof *hist);
  if (!hist) fail("out of memory", NULL);
  latencyReset(hist);
  const size_t valueLength = strlen(value);
  uint64_t started = 0;
  for (long i = 0; i < warmup + count; ++i) {
    if (i == warmup) started = monotonicNs();
    Delivery d = {0, RD_KAFKA_RESP_ERR_NO_ERROR};
    const uint64_t t0 = monotonicNs();
    rd_kafka_resp_err_t e = rd_kafka_producev(
        rk, RD_KAFKA_V_TOPIC(topic), RD_KAFKA_V_VALUE((void*)value, valueLength),
        RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_OPAQUE(&d), RD_KAFKA_V_END);
    if (e != RD_KAFKA_RESP_ERR_NO_ERROR) fail("produce", rd_kafka_err2str(e));
    while (!d.done)
      rd_kafka_poll(rk, 1000);
    const uint64_t t1 = monotonicNs();
    if (d.err != RD_KAFKA_RESP_ERR_NO_ERROR) fail("delivery", rd_kafka_err2str(d.err));
    if (i >= warmup) latencyRecord(hist, t1 - t0);
  }
  const double seconds = (double)(monotonicNs() - started) / 1e9;
  printf("result msgs=%ld seconds=%.6f rate=%.1f p50_us=%.1f p99_us=%.1f hwm_kib=%ld\n", count,
         seconds, (double)count / seconds, (double)latencyQuantile(hist, 0.50) / 1e3,
         (double)latencyQuantile(hist, 0.99) / 1e3, peakRssKib());
  fflush(stdout);
  free(hist);
  rd_kafka_flush(rk, 5000);
  rd_kafka_destroy(rk);
  return 0;
}
