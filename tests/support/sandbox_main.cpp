// The GoogleTest entry point of sandboxed suites: enter the sandbox first, then run the tests.
#include "tests/support/sandbox.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (std::optional<int> status = ostrel::support::EnterSandbox()) {
    return *status;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
