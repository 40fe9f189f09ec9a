#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export/export_format.h"

namespace kavrelo {

// One exported entry: the three columns, in their order. The texts are NUL-terminated where
// they come from an EntryChunk (timestamp.data()[timestamp.size()] == '\0', and so on).
struct ExportEntry {
  std::string_view timestamp;
  std::string_view level;
  std::string_view message;
};

// Why an export could not be written, in words for the operator.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two theme colours the HTML page takes: BG and ACCENT, "#" and six hex digits.
struct HtmlColors {
  std::string background;
  std::string accent;
};

// Whether an export was cancelled or has begun to replace its target: whichever of cancel()
// and begin_commit() comes first wins, decided at once without waiting for the other side.
//
// Threading: any thread.
class CancelState {
 public:
  // False when it came too late: the file is already replacing the target.
  bool cancel() noexcept;
  bool cancelled() const noexcept { return phase_.load() == kCancelled; }
  // The writer, right before its file replaces the target: false when cancelled.
  bool begin_commit() noexcept;

 private:
  static constexpr int kRunning = 0, kCancelled = 1, kCommitting = 2;
  std::atomic<int> phase_{kRunning};
};

// Writes one export file. Nothing appears at the path until finish() commits it: a writer
// destroyed before that (a cancelled or failed export) leaves an existing file untouched and
// no new one. add() and finish() throw ExportError.
//
// Threading: a writer is used by one thread at a time, any thread (the export runs it off the
// GUI thread); it touches no widget.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  virtual void add(const ExportEntry& entry) = 0;
  // Completes the file and replaces the target with it, unless `state` is cancelled first
  // (looked at between the steps of a long completion): then nothing is written and it
  // returns false.
  virtual bool finish(CancelState& state) = 0;
  // A folder of its own outside the target's, or empty: what the process has to remove
  // should it end while this writer's thread is still busy.
  virtual QString scratch_folder() const { return {}; }
};

// Opens the writer of a format for `path`; throws ExportError when the file cannot be started.
std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format, const QString& path,
                                                 const HtmlColors& colors);

}  // namespace kavrelo
