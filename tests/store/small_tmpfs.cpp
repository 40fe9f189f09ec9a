/*
 * Mounts size-limited tmpfs folders for tests, but only after the process has entered a mount
 * namespace of its own, which a flag records.
 */
#include "tests/store/small_tmpfs.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kavrelo::test {

namespace {
bool private_namespace = false;
}  // namespace

bool enter_private_mount_namespace() {
  if (geteuid() != 0) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this a mount would still propagate back to the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Set only once both calls succeed: if making / private fails, the new namespace is already
  // entered, yet SmallTmpfs still refuses to mount.
  private_namespace = true;
  return true;
}

bool in_private_mount_namespace() { return private_namespace; }

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
  if (!private_namespace) throw std::runtime_error("no private mount namespace");
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("kavrelo-tmpfs-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Read before remove() can change errno; the folder goes here because a throwing constructor
    // never reaches the destructor.
    const std::string why = std::strerror(errno);
    std::filesystem::remove(path_);
    throw std::runtime_error("mount tmpfs on " + path_.string() + ": " + why);
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // Detaching works even with files still open, and must come before the folder itself can be
  // removed.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kavrelo::test
