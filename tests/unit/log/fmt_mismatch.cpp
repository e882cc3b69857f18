// Deliberately ill-formed: each call's format string disagrees with its arguments. The test
// registered beside this file expects the build to stop at {fmt}'s compile-time check.
#include "lib/log/logger.hpp"

int main() {
  ostrel::log::Logger logger("P", false);
  logger.Info("two {} {}", 1);
  logger.Debug("{:d}", "not a number");
}
