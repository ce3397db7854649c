#include "app/send_loop.h"

#include <charconv>
#include <string>

#include "order/random_order.h"

namespace op {
namespace {

// Decimal text of `value` in `buffer`.
std::string_view decimal(char (&buffer)[24], int64_t value) {
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 characters hold every int64
  return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

void runSendLoop(const config& cfg, const runSettings& settings, kafka::kafkaProducer& producer,
                 Logger& log, const SendLoopHooks& hooks) {
  std::string order;
  for (;;) {
    if (hooks.terminationRequested()) {
      log.log("接收到终止信号，关闭生产者...");
      return;
    }
    randomOrderInto(cfg, order);
    kafka::SendResult result = producer.send(settings.topic, order);
    if (result.error) {
      log.log(
          {"发送失败: topic=", settings.topic, ", 数据=", order, ", 错误=", result.error->text});
    } else {
      char partition[24];
      char offset[24];
      log.log({"发送成功: 分区=", decimal(partition, result.partition),
               ", 偏移量=", decimal(offset, result.offset), ", 数据=", order});
    }
    hooks.pause(settings.sendInterval);
  }
}

}  // namespace op
