#include "export/export_job.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <exception>

namespace kavrelo {

namespace {
constexpr std::size_t kChunkEntries = 4096;
constexpr std::size_t kChunksInFlight = 8;
// A fill step yields to the event loop after this long.
constexpr qint64 kFillBudgetNs = 4'000'000;
}  // namespace

ExportJob::ExportJob(std::size_t count, EntryReader reader, WriterFactory make_writer,
                     QObject* parent)
    : QObject(parent),
      count_(count),
      reader_(std::move(reader)),
      make_writer_(std::move(make_writer)),
      queue_(kChunksInFlight) {}

ExportJob::~ExportJob() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void ExportJob::start() {
  thread_ = std::thread([this] { run(); });
  fill();
}

void ExportJob::cancel() {
  cancelled_ = true;
  queue_.cancel();
}

void ExportJob::fill() {
  if (cancelled_) return;
  QElapsedTimer clock;
  clock.start();
  while (next_ < count_) {
    if (queue_.full_then_wait_for_room()) return;  // the export thread posts fill() again
    auto chunk = std::make_unique<EntryChunk>();
    const std::size_t end = std::min(count_, next_ + kChunkEntries);
    try {
      for (; next_ < end; ++next_) {
        const ExportEntry entry = reader_(next_);
        chunk->add(entry.timestamp, entry.level, entry.message);
      }
    } catch (const std::exception& e) {
      // An old line the store cannot give back: the export fails with the store's reason
      // rather than writing a file with a hole in it.
      {
        const std::lock_guard lock(read_error_mutex_);
        read_error_ = QString::fromUtf8(e.what());
      }
      cancel();
      return;
    }
    queue_.push(std::move(chunk));
    if (clock.nsecsElapsed() > kFillBudgetNs && next_ < count_) {
      QTimer::singleShot(0, this, &ExportJob::fill);
      return;
    }
  }
  queue_.close();
}

void ExportJob::run() {
  Outcome outcome = Outcome::Written;
  QString error;
  try {
    std::unique_ptr<ExportWriter> writer = make_writer_();
    for (;;) {
      ChunkQueue::Popped popped = queue_.pop();
      if (popped.producer_waiting) {
        QMetaObject::invokeMethod(this, &ExportJob::fill, Qt::QueuedConnection);
      }
      if (popped.chunk == nullptr) break;
      const EntryChunk& chunk = *popped.chunk;
      for (std::size_t i = 0; i < chunk.size() && !cancelled_; ++i) {
        writer->add(chunk[i]);
        written_.fetch_add(1, std::memory_order_relaxed);
      }
      if (cancelled_) break;
    }
    if (cancelled_) {
      outcome = Outcome::Cancelled;
    } else {
      writer->finish();
    }
  } catch (const std::exception& e) {
    outcome = cancelled_ ? Outcome::Cancelled : Outcome::Failed;
    error = QString::fromUtf8(e.what());
  }
  {
    const std::lock_guard lock(read_error_mutex_);
    if (!read_error_.isEmpty()) {
      outcome = Outcome::Failed;
      error = read_error_;
    }
  }
  if (outcome == Outcome::Failed) cancelled_ = true;  // the copying stops too
  queue_.cancel();
  QMetaObject::invokeMethod(
      this, [this, outcome, error] { end(outcome, error); }, Qt::QueuedConnection);
}

void ExportJob::end(Outcome outcome, const QString& error) {
  if (thread_.joinable()) thread_.join();
  Q_EMIT finished(outcome, error);
}

}  // namespace kavrelo
