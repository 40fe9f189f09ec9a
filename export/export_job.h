#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "export/export_writer.h"

namespace kavrelo {

// One export of the first `count` entries of the log: the GUI thread copies them out of the
// log in slices of a few milliseconds (so the window keeps responding), the export thread
// composes and writes them as they come. The entries exported are those the log holds when
// the job starts; lines logged meanwhile are not part of it. At most a few chunks are in
// flight, so memory stays bounded.
//
// A cancel ends the job at once for its owner: finished(Cancelled) comes on the next turn of
// the event loop even while the thread is inside a step it cannot interrupt (the XLSX
// workbook's assembly). The thread then finishes that step in the background, discards it and
// removes what it made; the job may be destroyed meanwhile. Only a cancel that comes once the
// file is already replacing the target is too late: the job then ends Written.
//
// Threading: construct, start, cancel and destroy on the GUI thread, as well as the static
// functions. The reader runs on the GUI thread only; the writer factory and the writer run on
// the export thread only. finished is emitted on the GUI thread, once.
class ExportJob : public QObject {
  Q_OBJECT

 public:
  enum class Outcome { Written, Cancelled, Failed };
  // Entry i (< count) of the log; its texts need to stay valid only until the next call.
  using EntryReader = std::function<ExportEntry(std::size_t i)>;
  using WriterFactory = std::function<std::unique_ptr<ExportWriter>()>;

  ExportJob(std::size_t count, EntryReader reader, WriterFactory make_writer,
            QObject* parent = nullptr);
  // Cancels a running export; never waits for its thread.
  ~ExportJob() override;

  void start();
  // A running export stops at its next entry or step; its file is not written.
  void cancel();

  std::size_t total() const noexcept { return count_; }
  std::size_t written() const noexcept;
  // From start() until finished.
  bool running() const noexcept { return started_ && !ended_; }

  // Export threads of the process still running, those of cancelled jobs included.
  static std::size_t threads_running();
  // For an end of the process that runs no destructors: cancels every export, waits for their
  // threads until `deadline`, then removes the scratch folders of those still busy, so that
  // no file of an export is left behind. Waits at most until the deadline.
  static void end_all(std::chrono::steady_clock::time_point deadline);

 Q_SIGNALS:
  void finished(kavrelo::ExportJob::Outcome outcome, const QString& error);

 public:
  struct Work;  // what the job shares with its thread

 private:
  void fill();
  void end(Outcome outcome, const QString& error);
  static void run(const std::shared_ptr<Work>& work);  // the export thread

  const std::size_t count_;
  EntryReader reader_;
  std::shared_ptr<Work> work_;
  std::size_t next_ = 0;  // GUI thread: the next entry to copy
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace kavrelo
