// order-producer: publishes random order lines to a Kafka topic until SIGINT or SIGTERM.
#include "app/logger.h"
#include "app/order_producer.h"
#include "app/run_settings.h"
#include "app/standard_descriptors.h"

int main() {
  // Before anything opens a file or a socket: a closed standard descriptor would be reused.
  op::openClosedStandardDescriptors();
  op::Logger log;
  return op::runOrderProducer(op::processEnvironment(), log);
}
