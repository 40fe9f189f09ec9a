#pragma once

#include <cstddef>
#include <filesystem>

namespace kavrelo::test {

// Moves the process into a mount namespace of its own, so that the mounts it makes are seen by
// no other process and go with it. Call first in main, while the process has one thread.
// False when that is not possible (not root).
bool enter_private_mount_namespace();
bool in_private_mount_namespace();

// A tmpfs of a few bytes mounted on a new temporary folder, to fill a disk on purpose.
// Needs enter_private_mount_namespace() first. Unmounted and removed by the destructor.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t bytes);  // throws std::runtime_error when it cannot mount
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace kavrelo::test
