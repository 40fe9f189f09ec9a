#include "export/export_job.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "export/entry_chunks.h"

namespace kavrelo {

namespace {
constexpr std::size_t kChunkEntries = 4096;
constexpr std::size_t kChunksInFlight = 8;
// A fill step yields to the event loop after this long.
constexpr qint64 kFillBudgetNs = 4'000'000;
}  // namespace

struct ExportJob::Work {
  explicit Work(WriterFactory make) : queue(kChunksInFlight), make_writer(std::move(make)) {}

  // Stops the thread at its next entry or step without reporting anything yet.
  bool stop() {
    const bool stopped = state.cancel();
    if (stopped) queue.cancel();
    return stopped;
  }

  ChunkQueue queue;
  const WriterFactory make_writer;
  CancelState state;
  std::atomic<std::size_t> written{0};
  std::mutex mutex;
  QString read_error;       // why a line could not be read; guarded by mutex
  QString scratch;          // the writer's scratch folder; guarded by mutex
  ExportJob* owner = nullptr;  // guarded by mutex; cleared when the job goes
};

namespace {

// Every export thread of the process. A thread marks itself done once its writer, and with
// it every file the export made, is gone; it is joined afterwards by whoever looks.
class ExportThreads {
 public:
  static ExportThreads& instance() {
    static ExportThreads threads;
    return threads;
  }

  ~ExportThreads() {
    std::list<Entry> all;
    {
      const std::lock_guard lock(mutex_);
      all.splice(all.end(), entries_);  // the nodes stay where their threads see them
    }
    for (Entry& entry : all) entry.thread.join();
  }

  void start(std::shared_ptr<ExportJob::Work> work, std::function<void()> body) {
    const std::lock_guard lock(mutex_);
    reap();
    Entry& entry = entries_.emplace_back();
    entry.work = std::move(work);
    entry.thread = std::thread([this, &entry, body = std::move(body)] {
      body();
      const std::lock_guard lock(mutex_);
      entry.done = true;
      ended_.notify_all();
    });
  }

  std::size_t running() {
    const std::lock_guard lock(mutex_);
    reap();
    return entries_.size();
  }

  void end_all(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (Entry& entry : entries_) entry.work->stop();
    ended_.wait_until(lock, deadline, [this] {
      for (const Entry& entry : entries_) {
        if (!entry.done) return false;
      }
      return true;
    });
    for (const Entry& entry : entries_) {
      if (entry.done) continue;
      // Still inside a step it cannot leave: what it has made goes with its folder (on
      // Linux also while its files are open).
      QString scratch;
      {
        const std::lock_guard work_lock(entry.work->mutex);
        scratch = entry.work->scratch;
      }
      if (!scratch.isEmpty()) QDir(scratch).removeRecursively();
    }
    reap();
  }

 private:
  struct Entry {
    std::shared_ptr<ExportJob::Work> work;
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };

  // With mutex_ held.
  void reap() {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();  // it only returns now
      it = entries_.erase(it);
    }
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> entries_;  // a list: a running thread holds on to its entry
};

}  // namespace

// The export thread: writes the chunks as they come, then completes the file.
void ExportJob::run(const std::shared_ptr<Work>& work) {
  Outcome outcome = Outcome::Written;
  QString error;
  try {
    std::unique_ptr<ExportWriter> writer = work->make_writer();
    {
      const std::lock_guard lock(work->mutex);
      work->scratch = writer->scratch_folder();
    }
    for (;;) {
      ChunkQueue::Popped popped = work->queue.pop();
      if (popped.producer_waiting) {
        const std::lock_guard lock(work->mutex);
        if (work->owner != nullptr) {
          QMetaObject::invokeMethod(
              work->owner, [job = work->owner] { job->fill(); }, Qt::QueuedConnection);
        }
      }
      if (popped.chunk == nullptr) break;
      const EntryChunk& chunk = *popped.chunk;
      for (std::size_t i = 0; i < chunk.size() && !work->state.cancelled(); ++i) {
        writer->add(chunk[i]);
        work->written.fetch_add(1, std::memory_order_relaxed);
      }
      if (work->state.cancelled()) break;
    }
    if (work->state.cancelled() || !writer->finish(work->state)) outcome = Outcome::Cancelled;
  } catch (const std::exception& e) {
    outcome = work->state.cancelled() ? Outcome::Cancelled : Outcome::Failed;
    error = QString::fromUtf8(e.what());
  }
  // The writer is gone here, and every file it made with it.
  const std::lock_guard lock(work->mutex);
  if (!work->read_error.isEmpty()) {
    outcome = Outcome::Failed;
    error = work->read_error;
  }
  work->stop();  // the copying stops too
  if (work->owner != nullptr) {
    QMetaObject::invokeMethod(
        work->owner, [job = work->owner, outcome, error] { job->end(outcome, error); },
        Qt::QueuedConnection);
  }
}

ExportJob::ExportJob(std::size_t count, EntryReader reader, WriterFactory make_writer,
                     QObject* parent)
    : QObject(parent),
      count_(count),
      reader_(std::move(reader)),
      work_(std::make_shared<Work>(std::move(make_writer))) {}

ExportJob::~ExportJob() {
  work_->stop();
  const std::lock_guard lock(work_->mutex);
  work_->owner = nullptr;  // its thread, should it still run, reports to nobody
}

std::size_t ExportJob::written() const noexcept {
  return work_->written.load(std::memory_order_relaxed);
}

void ExportJob::start() {
  if (started_) return;
  started_ = true;
  {
    const std::lock_guard lock(work_->mutex);
    work_->owner = this;
  }
  ExportThreads::instance().start(work_, [work = work_] { run(work); });
  fill();
}

void ExportJob::cancel() {
  if (!running()) return;
  if (!work_->stop()) return;  // too late: the file is already replacing the target
  QMetaObject::invokeMethod(
      this, [this] { end(Outcome::Cancelled, QString()); }, Qt::QueuedConnection);
}

void ExportJob::fill() {
  if (ended_ || work_->state.cancelled()) return;
  QElapsedTimer clock;
  clock.start();
  while (next_ < count_) {
    if (work_->queue.full_then_wait_for_room()) return;  // the export thread posts fill() again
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
        const std::lock_guard lock(work_->mutex);
        work_->read_error = QString::fromUtf8(e.what());
      }
      work_->stop();
      return;
    }
    work_->queue.push(std::move(chunk));
    if (clock.nsecsElapsed() > kFillBudgetNs && next_ < count_) {
      QTimer::singleShot(0, this, &ExportJob::fill);
      return;
    }
  }
  work_->queue.close();
}

void ExportJob::end(Outcome outcome, const QString& error) {
  if (ended_) return;
  ended_ = true;
  Q_EMIT finished(outcome, error);
}

std::size_t ExportJob::threads_running() { return ExportThreads::instance().running(); }

void ExportJob::end_all(std::chrono::steady_clock::time_point deadline) {
  ExportThreads::instance().end_all(deadline);
}

}  // namespace kavrelo
