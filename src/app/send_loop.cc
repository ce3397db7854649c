/*
 * Generates, sends and reports one order line per pass. A stop request arriving during a send
 * takes effect only after that send is logged and the pause returns.
 */
#include "app/send_loop.h"

#include <string>

#include "common/decimal_text.h"
#include "order/random_order.h"

namespace op {

void runSendLoop(const OrderVocabulary& vocabulary, const runSettings& settings,
                 kafka::kafkaProducer& producer, Logger& log, const SendLoopHooks& hooks) {
  std::string order;
  for (;;) {
    if (hooks.terminationRequested()) {
      log.log("接收到终止信号，关闭生产者...");
      return;
    }
    randomOrderInto(vocabulary, order);
    Result<kafka::Delivered> result = producer.send(settings.topic, order);
    if (!result) {
      log.log(
          {"发送失败: topic=", settings.topic, ", 数据=", order, ", 错误=", result.error().text});
    } else {
      // Each decimal view points into its buffer, so two numbers in one log call need two buffers.
      DecimalBuffer partition;
      DecimalBuffer offset;
      log.log({"发送成功: 分区=", decimal(partition, result->partition),
               ", 偏移量=", decimal(offset, result->offset), ", 数据=", order});
    }
    hooks.pause(settings.sendInterval);
  }
}

void runSendLoop(const config& cfg, const runSettings& settings, kafka::kafkaProducer& producer,
                 Logger& log, const SendLoopHooks& hooks) {
  // The temporary vocabulary lives until this call returns, as the loop requires.
  runSendLoop(OrderVocabulary(cfg), settings, producer, log, hooks);
}

}  // namespace op
