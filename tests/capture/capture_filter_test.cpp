// The filter expression built from the sidebar's three inputs.
#include "capture/capture_filter.h"

#include <gtest/gtest.h>

#include "tests/capture/filter_cases.h"

namespace kavrelo {
namespace {

TEST(CaptureFilter, BuildsTheExpression) {
  for (const test::FilterCase& c : test::kFilterCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.bpf_filter(), c.expression);
  }
}

}  // namespace
}  // namespace kavrelo
