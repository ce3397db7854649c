// order-producer: publishes random order lines to a Kafka topic until SIGINT or SIGTERM.
#include "app/logger.h"
#include "config/load_config.h"

int main() {
  op::Logger log;
  auto cfg = op::loadConfig([&](std::string_view line) { log.log(line); });
  if (!cfg) {
    log.log("加载配置失败: " + cfg.error().text);
    return 1;
  }
  return 0;
}
