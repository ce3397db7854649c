// order-producer: publishes random order lines to a Kafka topic until SIGINT or SIGTERM.
#include "app/logger.h"
#include "app/order_producer.h"
#include "app/run_settings.h"

int main() {
  op::Logger log;
  return op::runOrderProducer(op::processEnvironment(), log);
}
