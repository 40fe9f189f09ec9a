#pragma once

#include <QSaveFile>
#include <QString>

#include <string_view>

namespace kavrelo {

// The file an export writes: a QSaveFile, so that the bytes go to a temporary file beside the
// target and replace it only on commit(). Destroyed uncommitted, it removes the temporary file
// and leaves the target as it was. open, write and commit throw ExportError with the reason.
//
// Threading: one thread at a time; created on the thread that uses it.
class SaveTarget {
 public:
  explicit SaveTarget(const QString& path);
  SaveTarget(const SaveTarget&) = delete;
  SaveTarget& operator=(const SaveTarget&) = delete;

  void write(std::string_view bytes);
  void commit();
  QIODevice& device() { return file_; }
  // Throws when the device recorded a failed write (for writers that write on their own).
  void check();

 private:
  QSaveFile file_;
};

}  // namespace kavrelo
