#pragma once
// runSendLoop: the send loop of a run. Each pass: if `terminationRequested()` (tested without
// waiting) log "接收到终止信号，关闭生产者..." and return; else build one order line, send it as
// the value of a keyless message to the topic, log
//   "发送成功: 分区=<p>, 偏移量=<o>, 数据=<line>"  or
//   "发送失败: topic=<topic>, 数据=<line>, 错误=<error text>"
// and call `pause(sendInterval)`. A failed send changes nothing; the loop goes on.
// Runs on the caller's thread; the line buffer is reused from pass to pass. The lines come from
// `vocabulary`, which must outlive the call.

#include <chrono>
#include <functional>

#include "app/logger.h"
#include "app/run_settings.h"
#include "config/config.h"
#include "kafka/producer.h"
#include "order/order_vocabulary.h"

namespace op {

struct SendLoopHooks {
  std::function<bool()> terminationRequested;
  std::function<void(std::chrono::nanoseconds)> pause;
};

void runSendLoop(const OrderVocabulary& vocabulary, const runSettings& settings,
                 kafka::kafkaProducer& producer, Logger& log, const SendLoopHooks& hooks);

// The same over the vocabulary of `cfg`, worked out once before the first pass.
void runSendLoop(const config& cfg, const runSettings& settings, kafka::kafkaProducer& producer,
                 Logger& log, const SendLoopHooks& hooks);

}  // namespace op
