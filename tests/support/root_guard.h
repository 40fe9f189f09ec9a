#pragma once

#include <gtest/gtest.h>

namespace kavrelo::test {

// True when the process may create network namespaces and firewall rules.
bool running_as_root();

// True when CI=true: tests that need root must then run and may not skip.
bool running_in_ci();

}  // namespace kavrelo::test

// Skips the current test with a clear reason when not root, or fails it under CI=true.
#define KAVRELO_REQUIRE_ROOT()                                                        \
  do {                                                                                \
    if (!::kavrelo::test::running_as_root()) {                                        \
      if (::kavrelo::test::running_in_ci()) {                                         \
        FAIL() << "this test needs root (network namespaces, nft, live capture) and " \
                  "CI=true forbids skipping it";                                      \
      }                                                                               \
      GTEST_SKIP() << "needs root: network namespaces, nft and live capture; run the " \
                      "test command as root";                                         \
    }                                                                                 \
  } while (0)

// Skips (or fails under CI=true) when a tool the test drives is not installed.
#define KAVRELO_REQUIRE_TOOL(tool)                                                   \
  do {                                                                               \
    if (!::kavrelo::test::have_tool(tool)) {                                         \
      if (::kavrelo::test::running_in_ci()) {                                        \
        FAIL() << "tool " << (tool) << " is missing; the set-up script installs it"; \
      }                                                                              \
      GTEST_SKIP() << "tool " << (tool) << " is not installed";                      \
    }                                                                                \
  } while (0)

namespace kavrelo::test {
bool have_tool(const char* name);
}
