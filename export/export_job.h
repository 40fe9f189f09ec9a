#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "export/entry_chunks.h"
#include "export/export_writer.h"

namespace kavrelo {

// One export of the first `count` entries of the log: the GUI thread copies them out of the
// log in slices of a few milliseconds (so the window keeps responding), the export thread
// composes and writes them as they come. The entries exported are those the log holds when
// the job starts; lines logged meanwhile are not part of it. At most a few chunks are in
// flight, so memory stays bounded.
//
// Threading: construct, start, cancel and destroy on the GUI thread. The reader runs on the
// GUI thread only; the writer factory and the writer run on the export thread only.
// finished is emitted on the GUI thread, once, after the export thread has ended.
class ExportJob : public QObject {
  Q_OBJECT

 public:
  enum class Outcome { Written, Cancelled, Failed };
  // Entry i (< count) of the log; its texts need to stay valid only until the next call.
  using EntryReader = std::function<ExportEntry(std::size_t i)>;
  using WriterFactory = std::function<std::unique_ptr<ExportWriter>()>;

  ExportJob(std::size_t count, EntryReader reader, WriterFactory make_writer,
            QObject* parent = nullptr);
  // Cancels a running export and waits for its thread: no file is left.
  ~ExportJob() override;

  void start();
  // A running export stops at its next entry; its file is not written.
  void cancel();

  std::size_t total() const noexcept { return count_; }
  std::size_t written() const noexcept { return written_.load(std::memory_order_relaxed); }
  bool running() const noexcept { return thread_.joinable(); }

 Q_SIGNALS:
  void finished(kavrelo::ExportJob::Outcome outcome, const QString& error);

 private:
  void fill();
  void run();
  void end(Outcome outcome, const QString& error);

  const std::size_t count_;
  EntryReader reader_;
  WriterFactory make_writer_;
  ChunkQueue queue_;
  std::size_t next_ = 0;  // GUI thread: the next entry to copy
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex read_error_mutex_;
  QString read_error_;  // why a line could not be read, guarded by read_error_mutex_
  std::thread thread_;
};

}  // namespace kavrelo
