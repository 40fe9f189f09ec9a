// ExportJob's cancel and end with a writer held at a chosen step: a cancel ends the job for
// its owner at once even while the writer cannot be interrupted, the step's result is then
// discarded; a cancel that comes once the file is replacing the target is too late. The end
// of the process waits a bounded time and removes what a writer still busy has on disk.

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/export_job.h"
#include "export/export_writer.h"

using namespace kavrelo;

namespace {

// Where the writer waits until the test lets it go on.
enum class Step { None, Add, Finish, Commit };

struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;  // the writer waits at its step
  bool released = false;
  std::atomic<int> added{0};
  std::atomic<bool> committed{false};
  std::atomic<bool> destroyed{false};

  void hold() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Runs the event loop meanwhile: the job copies its entries on this thread.
  bool wait_reached() {
    return QTest::qWaitFor(
        [this] {
          const std::lock_guard lock(mutex);
          return reached;
        },
        60000);
  }
};

// A writer that holds at one step and keeps a scratch folder, as the workbook writer does.
class HeldWriter : public ExportWriter {
 public:
  HeldWriter(std::shared_ptr<Record> record, Step step, QString scratch)
      : record_(std::move(record)), step_(step), scratch_(std::move(scratch)) {
    QDir().mkpath(scratch_);
    QFile part(QDir(scratch_).filePath("part"));
    part.open(QIODevice::WriteOnly);
  }
  ~HeldWriter() override {
    QDir(scratch_).removeRecursively();
    record_->destroyed = true;
  }
  void add(const ExportEntry&) override {
    if (step_ == Step::Add && record_->added == 0) record_->hold();
    ++record_->added;
  }
  bool finish(CancelState& state) override {
    if (step_ == Step::Finish) record_->hold();
    if (!state.begin_commit()) return false;
    if (step_ == Step::Commit) record_->hold();
    record_->committed = true;
    return true;
  }
  QString scratch_folder() const override { return scratch_; }

 private:
  std::shared_ptr<Record> record_;
  Step step_;
  QString scratch_;
};

const std::string kText = "10.0.0.5 -> 192.168.1.20";

std::unique_ptr<ExportJob> held_job(std::size_t count, const std::shared_ptr<Record>& record,
                                    Step step, const QString& scratch) {
  return std::make_unique<ExportJob>(
      count, [](std::size_t) { return ExportEntry{kText, kText, kText}; },
      [record, step, scratch] { return std::make_unique<HeldWriter>(record, step, scratch); });
}

bool threads_end() {
  return QTest::qWaitFor([] { return ExportJob::threads_running() == 0; }, 60000);
}

}  // namespace

class ExportJobTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { QVERIFY(threads_end()); }
  void cancel_ends_the_job_at_once_data();
  void cancel_ends_the_job_at_once();
  void end_of_process_waits_a_bounded_time_and_leaves_nothing_data();
  void end_of_process_waits_a_bounded_time_and_leaves_nothing();

 private:
  QTemporaryDir dir_;
};

void ExportJobTest::cancel_ends_the_job_at_once_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<bool>("destroy");  // the owner destroys the job instead of cancelling
  QTest::addColumn<bool>("too_late");
  QTest::newRow("cancel while an entry is written") << int(Step::Add) << false << false;
  QTest::newRow("cancel in the last step") << int(Step::Finish) << false << false;
  QTest::newRow("job destroyed in the last step") << int(Step::Finish) << true << false;
  QTest::newRow("cancel while the file replaces the target") << int(Step::Commit) << false << true;
}

void ExportJobTest::cancel_ends_the_job_at_once() {
  QFETCH(int, step);
  QFETCH(bool, destroy);
  QFETCH(bool, too_late);
  auto record = std::make_shared<Record>();
  const QString scratch = dir_.filePath(QTest::currentDataTag());
  std::unique_ptr<ExportJob> job = held_job(20000, record, Step(step), scratch);
  QSignalSpy finished(job.get(), &ExportJob::finished);
  job->start();
  QVERIFY(record->wait_reached());

  if (destroy) {
    job.reset();  // returns while the writer is still held
  } else {
    job->cancel();
    if (too_late) {
      QTest::qWait(100);
      QCOMPARE(finished.size(), 0);  // not reported as cancelled: the file is being written
      QVERIFY(job->running());
    } else {
      // Reported while the writer is still held: the owner never waits for that step.
      QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
      QCOMPARE(finished.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Cancelled);
      QVERIFY(!job->running());
      QCOMPARE(ExportJob::threads_running(), std::size_t{1});
    }
  }
  record->release();
  QVERIFY(threads_end());
  QVERIFY(record->destroyed);
  QCOMPARE(bool(record->committed), too_late);
  QVERIFY(!QDir(scratch).exists());
  if (step == int(Step::Add)) QVERIFY(record->added < 20000);  // it stopped at its next entry
  if (job != nullptr) {
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);  // once, also when the thread reports afterwards
    QCOMPARE(finished.at(0).at(0).value<ExportJob::Outcome>(),
             too_late ? ExportJob::Outcome::Written : ExportJob::Outcome::Cancelled);
  }
}

void ExportJobTest::end_of_process_waits_a_bounded_time_and_leaves_nothing_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<bool>("waits_out_the_bound");
  QTest::newRow("writing entries: stops and removes its own files") << int(Step::None) << false;
  QTest::newRow("held in the last step: its folder removed without it") << int(Step::Finish) << true;
  QTest::newRow("a cancelled job still finishing in the background") << int(Step::Add) << true;
}

void ExportJobTest::end_of_process_waits_a_bounded_time_and_leaves_nothing() {
  QFETCH(int, step);
  QFETCH(bool, waits_out_the_bound);
  auto record = std::make_shared<Record>();
  const QString scratch = dir_.filePath(QTest::currentDataTag());
  // Without a step to hold at, far more entries than are written before the end comes.
  std::unique_ptr<ExportJob> job =
      held_job(Step(step) == Step::None ? 50'000'000 : 20000, record, Step(step), scratch);
  job->start();
  if (Step(step) == Step::None) {
    QVERIFY(QTest::qWaitFor([&] { return record->added > 0; }, 60000));
  } else {
    QVERIFY(record->wait_reached());
  }
  if (Step(step) == Step::Add) job.reset();  // its owner is gone, its thread not yet

  constexpr auto kBound = std::chrono::milliseconds(300);
  const auto before = std::chrono::steady_clock::now();
  ExportJob::end_all(before + (waits_out_the_bound ? kBound : std::chrono::milliseconds(60000)));
  const auto waited = std::chrono::steady_clock::now() - before;
  // What the process leaves on disk when it ends right now.
  QVERIFY2(!QDir(scratch).exists(), qPrintable(scratch));
  if (waits_out_the_bound) {
    QVERIFY(waited >= kBound);
    QCOMPARE(ExportJob::threads_running(), std::size_t{1});
  } else {
    QCOMPARE(ExportJob::threads_running(), std::size_t{0});  // it ended before the bound
    QVERIFY(record->destroyed);
  }
  record->release();
  QVERIFY(threads_end());
  QVERIFY(!record->committed);
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ExportJobTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "export_job_test.moc"
