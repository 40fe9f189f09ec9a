// A full disk under the store (a small tmpfs, as root): lines stay shown, the store says it is
// full, once, and writing resumes when space is freed.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/store/small_tmpfs.h"
#include "tests/store/temp_data_home.h"
#include "tests/support/root_guard.h"

namespace kavrelo {
namespace {

using test::RawDb;

TEST(StoreFullDiskTest, FullDiskKeepsLinesShownSaysSoOnceAndResumes) {
  KAVRELO_REQUIRE_ROOT();
  ASSERT_TRUE(test::in_private_mount_namespace());
  test::SmallTmpfs disk(std::size_t{4} << 20);
  test::set_env("APPDATA", disk.path().string());
  // Ballast that is deleted later, as a user would free space.
  {
    std::ofstream ballast(disk.path() / "ballast", std::ios::binary);
    const std::string block(std::size_t{1} << 20, 'b');
    ballast.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  DatabaseManager store;
  EventLog log(store, [] {});
  const std::string padding(200, 'x');
  std::size_t logged = 0;
  while (log.store_status().state != StoreState::Full && logged < 400000) {
    for (int i = 0; i < 500; ++i) {
      log.log_alert("linea " + std::to_string(logged++) + " " + padding, LogLevel::Tcp);
    }
    ASSERT_TRUE(log.flush(std::chrono::seconds(30)));
  }
  ASSERT_EQ(log.store_status().state, StoreState::Full) << "the disk never filled";
  // More batches meet the full disk (a small one may still fit now and then): no second
  // report.
  for (int i = 0; i < 3; ++i) {
    log.log_alert("linea " + std::to_string(logged++) + " " + padding, LogLevel::Tcp);
    ASSERT_TRUE(log.flush(std::chrono::seconds(30)));
  }
  std::size_t reports = 0;
  for (std::size_t i = 0; i < log.log_data_size(); ++i) {
    if (log.log_data(i).message.rfind("ERROR_CRITICO: ", 0) == 0) ++reports;
  }
  EXPECT_EQ(reports, 1u);
  EXPECT_EQ(log.log_data_size(), logged + reports);  // every line shown
  EXPECT_GT(log.unstored_lines(), 0u);

  std::filesystem::remove(disk.path() / "ballast");
  log.log_alert("con espacio otra vez", LogLevel::Info);
  ASSERT_TRUE(log.flush(std::chrono::seconds(30)));
  EXPECT_EQ(log.store_status().state, StoreState::Ok);
  EXPECT_EQ(store.get_logs(1).at(0).message, "con espacio otra vez");
  RawDb raw(store.db_path());
  EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace kavrelo

int main(int argc, char** argv) {
  // Before gtest or anything else starts a thread.
  kavrelo::test::enter_private_mount_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
