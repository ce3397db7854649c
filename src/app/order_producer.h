#pragma once
// runOrderProducer: the whole run of the program, returning its exit status.
//   1. loadConfig; on error log "加载配置失败: <text>" and return 1;
//   2. resolve the run settings (logs the start-up line; fatal interval/version lines, 1);
//   3. open the producer; on error log "创建Kafka生产者失败: <text>" and return 1;
//   4. install the termination watch on SIGINT and SIGTERM;
//   5. check the vocabulary: when it cannot give an order line, log
//        "无法生成订单: 配置中没有商品类别"  or  "无法生成订单: 类别“<name>”没有商品",
//      release the watch, close the producer and return 1;
//   6. run the send loop until a signal arrives, then release the watch, close the producer
//      and return 0.
// A fatal start-up failure returns at once: nothing is open at that point. Single-threaded
// caller (the program's main).

#include "app/logger.h"
#include "app/run_settings.h"

namespace op {

int runOrderProducer(const EnvLookup& env, Logger& log);

}  // namespace op
