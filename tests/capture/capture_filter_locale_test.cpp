// The filter expression under locales whose case rules differ: the window runs under the
// user's locale, and under tr_TR.UTF-8 tolower keeps "I" as it is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/capture/filter_cases.h"

namespace kavrelo {
namespace {

using test::FilterCase;
using test::kFilterCases;

// The folder of compiled locales beside the test binary, with tr_TR.UTF-8 made by localedef
// once (into a scratch folder renamed into place, so parallel test processes do not collide).
std::string locale_folder() {
  const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::filesystem::path folder = here / "test_locales";
  if (std::filesystem::exists(folder / "tr_TR.UTF-8")) return folder.string();
  std::string scratch = (here / "test_locales.XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return folder.string();
  const std::string command =
      "localedef -i tr_TR -f UTF-8 '" + scratch + "/tr_TR.UTF-8' > /dev/null 2>&1";
  (void)std::system(command.c_str());
  std::error_code ec;
  std::filesystem::rename(scratch, folder, ec);
  if (ec) std::filesystem::remove_all(scratch, ec);  // another process was first
  return folder.string();
}

// The window runs under the user's locale (the toolkit sets it from the environment), so the
// expression is built under C.UTF-8 and under tr_TR.UTF-8, whose tolower keeps "I" as it is.
class CaptureFilterTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("LOCPATH", locale_folder().c_str(), 1);
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "cannot set the locale " << GetParam();
      GTEST_SKIP() << "locale " << GetParam() << " not available (localedef, package locales)";
    }
    // The Turkish run is only worth it while the locale is the one that lowers differently.
    const bool turkish = std::string(GetParam()).starts_with("tr_TR");
    ASSERT_EQ(std::tolower(static_cast<unsigned char>('I')) == 'i', !turkish);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

TEST_P(CaptureFilterTest, BuildsTheExpression) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.bpf_filter(), c.expression);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, CaptureFilterTest, ::testing::Values("C.UTF-8", "tr_TR.UTF-8"),
                         [](const auto& info) {
                           const std::string locale = info.param;
                           return locale.substr(0, locale.find('.'));
                         });

}  // namespace
}  // namespace kavrelo
