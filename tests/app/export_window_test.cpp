// The export through the window as the operator runs it: the menu, the save dialog, the
// theme's colours, the failures, an export while lines keep coming, and Cancel.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/application_gui.h"
#include "app/option_menu.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "export/export_format.h"
#include "export/export_job.h"
#include "export/export_writer.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;

namespace {

// What the save dialog showed, once it was answered.
struct DialogSeen {
  bool shown = false;
  QString default_suffix;
  QStringList name_filters;
  QString title;
  bool asked_to_replace = false;  // the dialog asked before replacing an existing file
};

// Says yes to the dialog's question whether to replace an existing file, should it come.
void confirm_replace(const std::shared_ptr<DialogSeen>& seen, int tries = 1000) {
  QTimer::singleShot(20, [seen, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && box->button(QMessageBox::Yes) != nullptr) {
      seen->asked_to_replace = true;
      box->button(QMessageBox::Yes)->click();
    } else if (tries > 0) {
      confirm_replace(seen, tries - 1);
    }
  });
}

// Answers the save dialog: chooses `name` in `folder`, or cancels when name is empty. The
// dialog runs its own event loop inside the export call; this answers from within it, and
// again should the dialog still be open (under load its folder may still be loading and take
// the typed name back). It keeps watching only while the caller holds the result.
[[nodiscard]] std::shared_ptr<DialogSeen> answer_dialog(const QString& folder, const QString& name) {
  auto seen = std::make_shared<DialogSeen>();
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [weak = std::weak_ptr<DialogSeen>(seen), folder, name, poll] {
    const std::shared_ptr<DialogSeen> seen = weak.lock();
    if (seen == nullptr) {
      *poll = nullptr;  // breaks the cycle
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
      seen->shown = true;
      seen->default_suffix = dialog->defaultSuffix();
      seen->name_filters = dialog->nameFilters();
      seen->title = dialog->windowTitle();
      if (name.isEmpty()) {
        dialog->reject();
      } else {
        dialog->setDirectory(folder);
        dialog->selectFile(QDir(folder).filePath(name));
        // Typed as the operator would: while the folder is still loading, selectFile may
        // leave the name field empty, and the Save button then does nothing.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
          if (edit->text().isEmpty()) edit->setText(name);
        }
        if (QFile::exists(QDir(folder).filePath(name))) confirm_replace(seen);
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
      }
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(10, *poll);
  return seen;
}

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void wait_for_export(ApplicationGUI& gui) {
  QTRY_VERIFY_WITH_TIMEOUT(!gui.export_running(), 240000);
  test::drain_events(gui);
}

// The messages of an HTML export's rows, unescaped.
QStringList html_messages(const QByteArray& page) {
  static const QRegularExpression row("<tr><td>[^<]*</td><td>[^<]*</td><td>([^<]*)</td></tr>");
  QStringList messages;
  for (auto it = row.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
    QString text = it.next().captured(1);
    text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    messages << text;
  }
  return messages;
}

// The real writer of an export, watched: it says when it has written its first entry and
// can hold before its last step, standing in for a step that takes long (the workbook's
// assembly of a long log), until the test lets it go on.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold_last_step = false;
  bool writing = false;  // the first entry is written
  bool held = false;
  bool released = false;

  void hold() {
    std::unique_lock lock(mutex);
    held = true;
    changed.wait(lock, [this] { return released; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool is(bool Watch::*flag) {
    const std::lock_guard lock(mutex);
    return this->*flag;
  }
};

class WatchedWriter : public ExportWriter {
 public:
  WatchedWriter(std::unique_ptr<ExportWriter> writer, std::shared_ptr<Watch> watch)
      : writer_(std::move(writer)), watch_(std::move(watch)) {}
  void add(const ExportEntry& entry) override {
    writer_->add(entry);
    if (!first_) return;
    first_ = false;
    const std::lock_guard lock(watch_->mutex);
    watch_->writing = true;
  }
  bool finish(CancelState& state) override {
    if (watch_->hold_last_step) watch_->hold();
    return writer_->finish(state);
  }
  QString scratch_folder() const override { return writer_->scratch_folder(); }

 private:
  std::unique_ptr<ExportWriter> writer_;
  std::shared_ptr<Watch> watch_;
  bool first_ = true;
};

QStringList entries_in(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class ExportWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init();
  void cleanup();
  void nothing_before_anything_was_logged_data();
  void nothing_before_anything_was_logged();
  void dialog_offers_one_filter_and_adds_the_suffix_data();
  void dialog_offers_one_filter_and_adds_the_suffix();
  void cancelled_dialog_touches_no_file();
  void page_takes_the_theme_colours_data();
  void page_takes_the_theme_colours();
  void pdf_failure_is_a_log_line_that_a_later_export_holds();
  void html_and_xlsx_failures_name_path_and_reason_data();
  void html_and_xlsx_failures_name_path_and_reason();
  void export_while_lines_keep_coming_is_a_snapshot();
  void cancel_in_the_progress_dialog_keeps_the_existing_file();
  void cancel_or_quit_mid_export_leaves_no_file_data();
  void cancel_or_quit_mid_export_leaves_no_file();

 private:
  void run(const QString& format);

  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;
  std::unique_ptr<QTemporaryDir> out_;
};

void ExportWindowTest::init() {
  home_ = std::make_unique<test::TempDataHome>();
  out_ = std::make_unique<QTemporaryDir>();
}

void ExportWindowTest::cleanup() {
  for (QWidget* box : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(box) != nullptr) box->close();
  }
  gui_.reset();
  // A cancelled export's thread may still be ending; none outlives its test.
  QVERIFY(QTest::qWaitFor([] { return ExportJob::threads_running() == 0; }, 120000));
  out_.reset();
  home_.reset();
}

// Chooses a format in the export menu, the way the handler is called.
void ExportWindowTest::run(const QString& format) { gui_->export_handler(format); }

void ExportWindowTest::nothing_before_anything_was_logged_data() {
  QTest::addColumn<QString>("format");
  for (const char* format : {"HTML", "XLSX", "PDF", "Exportar a..."}) QTest::newRow(format) << format;
}

void ExportWindowTest::nothing_before_anything_was_logged() {
  QFETCH(QString, format);
  {
    DatabaseManager store;
    store.add_log("2024-01-02 03:04:05", "alert", "ALERTA: una línea de historia");
  }
  gui_ = std::make_unique<ApplicationGUI>();
  QCOMPARE(gui_->event_log().lines().size(), std::size_t{1});  // history is shown, not exported
  auto seen = answer_dialog(out_->path(), "nunca.html");
  run(format);
  QTest::qWait(100);
  QVERIFY2(!seen->shown, "no dialog without lines of this run");
  QVERIFY(!gui_->export_running());
  QCOMPARE(gui_->export_button->currentText(), QStringLiteral("Exportar a..."));
  QVERIFY(QDir(out_->path()).isEmpty());
}

void ExportWindowTest::dialog_offers_one_filter_and_adds_the_suffix_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<QString>("filter");
  QTest::newRow("HTML") << "HTML" << "html" << "HTML files (*.html)";
  QTest::newRow("XLSX") << "XLSX" << "xlsx" << "Excel files (*.xlsx)";
  QTest::newRow("PDF") << "PDF" << "pdf" << "PDF files (*.pdf)";
}

void ExportWindowTest::dialog_offers_one_filter_and_adds_the_suffix() {
  QFETCH(QString, format);
  QFETCH(QString, suffix);
  QFETCH(QString, filter);
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->log_alert(">>> INICIANDO CAPTURA DE TRÁFICO <<<", LogLevel::Info);
  test::drain_events(*gui_);
  auto seen = answer_dialog(out_->path(), "registro");  // typed without an extension
  run(format);
  QCOMPARE(gui_->export_button->currentText(), QStringLiteral("Exportar a..."));
  wait_for_export(*gui_);
  QVERIFY(seen->shown);
  QCOMPARE(seen->default_suffix, suffix);
  QCOMPARE(seen->name_filters, QStringList{filter});
  QCOMPARE(QDir(out_->path()).entryList(QDir::Files), QStringList{"registro." + suffix});
  QVERIFY(QFileInfo(QDir(out_->path()).filePath("registro." + suffix)).size() > 0);
  QVERIFY(gui_->export_button->isEnabled());
}

void ExportWindowTest::cancelled_dialog_touches_no_file() {
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->log_alert("una línea", LogLevel::Info);
  test::drain_events(*gui_);
  const QString existing = QDir(out_->path()).filePath("registro.html");
  {
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("antes");
  }
  for (const char* format : {"HTML", "XLSX", "PDF"}) {
    auto seen = answer_dialog(out_->path(), QString());
    run(format);
    QVERIFY(seen->shown);
    QVERIFY(!gui_->export_running());
  }
  QCOMPARE(QDir(out_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"registro.html"});
  QCOMPARE(file_bytes(existing), QByteArray("antes"));
}

void ExportWindowTest::page_takes_the_theme_colours_data() {
  QTest::addColumn<QString>("theme");
  QTest::addColumn<QString>("background");
  QTest::addColumn<QString>("text");
  QTest::newRow("Apple: light background, blue text") << "Apple" << "#f3f3f3" << "#007AFF";
  QTest::newRow("Hacker: black background, green text") << "Hacker" << "#000000" << "#00FF00";
}

void ExportWindowTest::page_takes_the_theme_colours() {
  QFETCH(QString, theme);
  QFETCH(QString, background);
  QFETCH(QString, text);
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->apply_theme(theme.toStdString());
  gui_->log_alert("una línea", LogLevel::Info);
  test::drain_events(*gui_);
  {
    QFile earlier(QDir(out_->path()).filePath("tema.html"));  // replaced, once confirmed
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(100000, 'x'));
  }
  const auto seen = answer_dialog(out_->path(), "tema.html");
  run("HTML");
  wait_for_export(*gui_);
  QVERIFY(seen->asked_to_replace);
  const QByteArray page = file_bytes(QDir(out_->path()).filePath("tema.html"));
  QVERIFY(page.startsWith("\xEF\xBB\xBF<html>") && page.endsWith("</body></html>"));
  const QByteArray style = "<style>body{background-color:" + background.toLatin1() + ";color:" +
                           text.toLatin1() +
                           ";font-family:monospace} table{width:100%;border-collapse:collapse} "
                           "th,td{border:1px solid " + text.toLatin1() + ";padding:8px}</style>";
  QVERIFY2(page.contains(style), page.left(400).constData());
}

void ExportWindowTest::pdf_failure_is_a_log_line_that_a_later_export_holds() {
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->log_alert("antes del fallo", LogLevel::Info);
  test::drain_events(*gui_);
  // A folder that is gone by the time the file is written.
  const QString folder = QDir(out_->path()).filePath("gone");
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(QDir(folder).removeRecursively());
  auto seen = answer_dialog(out_->path(), "gone/registro.pdf");
  run("PDF");
  wait_for_export(*gui_);

  EventLog& log = gui_->event_log();
  QCOMPARE(log.log_data_size(), std::size_t{2});
  const LogEntry failure = log.log_data(1);
  QCOMPARE(failure.level, LogLevel::Alert);
  QVERIFY2(QString::fromStdString(failure.message).startsWith("ERROR al crear PDF: ") &&
               failure.message.size() > std::string("ERROR al crear PDF: ").size(),
           failure.message.c_str());
  QCOMPARE(gui_->log_text->line_text(log.lines().size() - 1),
           QString::fromStdString("[" + failure.timestamp + "] " + failure.message));
  const auto stored = gui_->database().get_logs(1);
  QCOMPARE(stored.size(), std::size_t{1});
  QCOMPARE(stored[0].message, failure.message);
  QCOMPARE(stored[0].level, std::string("alert"));
  QCOMPARE(gui_->findChildren<QMessageBox*>().size(), 0);  // only the log line reports it

  seen = answer_dialog(out_->path(), "despues.html");
  run("HTML");
  wait_for_export(*gui_);
  QCOMPARE(html_messages(file_bytes(QDir(out_->path()).filePath("despues.html"))),
           (QStringList{"antes del fallo", QString::fromStdString(failure.message)}));
}

void ExportWindowTest::html_and_xlsx_failures_name_path_and_reason_data() {
  QTest::addColumn<QString>("format");
  QTest::newRow("HTML") << "HTML";
  QTest::newRow("XLSX") << "XLSX";
}

void ExportWindowTest::html_and_xlsx_failures_name_path_and_reason() {
  QFETCH(QString, format);
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->log_alert("una línea", LogLevel::Info);
  test::drain_events(*gui_);
  const QString folder = QDir(out_->path()).filePath("gone");
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(QDir(folder).removeRecursively());
  const auto seen = answer_dialog(out_->path(), "gone/registro." + format.toLower());
  run(format);
  wait_for_export(*gui_);
  auto* box = gui_->findChild<QMessageBox*>("export_failure_box");
  QVERIFY(box != nullptr);
  QVERIFY(box->isVisible());
  QVERIFY2(box->text().contains(QDir(folder).filePath("registro." + format.toLower())),
           qPrintable(box->text()));
  QVERIFY(box->text().contains(QRegularExpression("\n\n\\S")));  // and why
  QCOMPARE(gui_->event_log().log_data_size(), std::size_t{1});  // nothing logged
  QVERIFY(gui_->export_button->isEnabled());
}

void ExportWindowTest::export_while_lines_keep_coming_is_a_snapshot() {
  gui_ = std::make_unique<ApplicationGUI>();
  for (int i = 0; i < 20000; ++i) gui_->log_alert("antes " + std::to_string(i), LogLevel::Tcp);
  QTRY_COMPARE_WITH_TIMEOUT(gui_->event_log().log_data_size(), std::size_t{20000}, 60000);
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    for (int i = 0; !stop; ++i) {
      gui_->log_alert("durante " + std::to_string(i), LogLevel::Udp);
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  QTest::qWait(50);
  const std::size_t before = gui_->event_log().log_data_size();
  const auto seen = answer_dialog(out_->path(), "vivo.html");
  run("HTML");
  wait_for_export(*gui_);
  QTest::qWait(50);
  stop = true;
  logger.join();
  QTRY_COMPARE_WITH_TIMEOUT(gui_->event_log().queued(), std::size_t{0}, 60000);

  const QStringList messages = html_messages(file_bytes(QDir(out_->path()).filePath("vivo.html")));
  EventLog& log = gui_->event_log();
  QVERIFY(std::size_t(messages.size()) >= before);
  QVERIFY2(std::size_t(messages.size()) < log.log_data_size(), "lines kept coming after the start");
  // Exactly the first entries of log_data, in order, none missing.
  for (qsizetype i = 0; i < messages.size(); ++i) {
    QCOMPARE(messages[i], QString::fromStdString(log.log_data(std::size_t(i)).message));
  }
}

void ExportWindowTest::cancel_in_the_progress_dialog_keeps_the_existing_file() {
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->resize(900, 600);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  // Long enough that the document takes many seconds.
  for (int i = 0; i < 300000; ++i) {
    gui_->log_alert("10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->" + std::to_string(i), LogLevel::Tcp);
  }
  QTRY_COMPARE_WITH_TIMEOUT(gui_->event_log().log_data_size(), std::size_t{300000}, 120000);
  const QString existing = QDir(out_->path()).filePath("registro.pdf");
  {
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("un informe anterior");
  }
  const auto seen = answer_dialog(out_->path(), "registro.pdf");
  run("PDF");
  QVERIFY(gui_->export_running());
  QVERIFY(!gui_->export_button->isEnabled());
  QProgressDialog* progress = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((progress = gui_->findChild<QProgressDialog*>("export_progress")) != nullptr &&
                               progress->isVisible(), 20000);
  QVERIFY(seen->asked_to_replace);
  QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 60000);  // it moves
  QPushButton* cancel = nullptr;
  for (QPushButton* button : progress->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Cancelar")) cancel = button;
  }
  QVERIFY(cancel != nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  wait_for_export(*gui_);
  QCOMPARE(file_bytes(existing), QByteArray("un informe anterior"));
  QCOMPARE(QDir(out_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"registro.pdf"});
  QCOMPARE(gui_->event_log().log_data_size(), std::size_t{300000});  // a cancel logs nothing
  QVERIFY(gui_->findChild<QProgressDialog*>("export_progress") == nullptr);
  QVERIFY(gui_->export_button->isEnabled());
}

void ExportWindowTest::cancel_or_quit_mid_export_leaves_no_file_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<bool>("quit");         // "Salir", else Cancel in the progress dialog
  QTest::addColumn<bool>("in_last_step"); // held before its last step, else writing entries
  QTest::newRow("XLSX: Cancel while the workbook is assembled") << "XLSX" << false << true;
  QTest::newRow("PDF: Cancel while the document is completed") << "PDF" << false << true;
  QTest::newRow("XLSX: Salir while the workbook is assembled") << "XLSX" << true << true;
  QTest::newRow("XLSX: Salir while entries are written") << "XLSX" << true << false;
  QTest::newRow("HTML: Salir while entries are written") << "HTML" << true << false;
  QTest::newRow("PDF: Salir while entries are written") << "PDF" << true << false;
}

// Neither a Cancel nor "Salir" waits for a step of the export that cannot be interrupted,
// and neither leaves a file of it behind: not beside the target, not in the temporary folder.
// For "Salir" that is checked at the moment the process would end.
void ExportWindowTest::cancel_or_quit_mid_export_leaves_no_file() {
  QFETCH(QString, format);
  QFETCH(bool, quit);
  QFETCH(bool, in_last_step);
  QTemporaryDir scratch;
  const QByteArray tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(scratch.path()));
  auto watch = std::make_shared<Watch>();
  watch->hold_last_step = in_last_step;
  // Also when a check fails: a writer held for ever would keep the test from ending.
  const std::unique_ptr<Watch, void (*)(Watch*)> release_at_end(watch.get(),
                                                                 [](Watch* w) { w->release(); });

  gui_ = std::make_unique<ApplicationGUI>();
  gui_->set_export_writers([watch](ExportFormat f, const QString& path, const HtmlColors& colors) {
    return std::make_unique<WatchedWriter>(make_export_writer(f, path, colors), watch);
  });
  bool ended = false;
  QStringList beside_target, in_tmpdir;
  gui_->set_process_end([&](int) {
    ended = true;
    beside_target = entries_in(out_->path());
    in_tmpdir = entries_in(scratch.path());
  });
  gui_->resize(900, 600);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  // Enough that writing the entries takes a while; a held last step needs only a few.
  const int lines = in_last_step ? 2000 : 300000;
  for (int i = 0; i < lines; ++i) {
    gui_->log_alert("10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->" + std::to_string(i), LogLevel::Tcp);
  }
  QTRY_COMPARE_WITH_TIMEOUT(gui_->event_log().log_data_size(), std::size_t(lines), 120000);
  const QString name = "registro." + format.toLower();
  const QString existing = QDir(out_->path()).filePath(name);
  {
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("un informe anterior");
  }
  const auto seen = answer_dialog(out_->path(), name);
  run(format);
  QVERIFY(gui_->export_running());
  QVERIFY(QTest::qWaitFor([&] { return watch->is(in_last_step ? &Watch::held : &Watch::writing); },
                          120000));

  if (quit) {
    gui_->quit_app();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QCOMPARE(beside_target, QStringList{name});
    QCOMPARE(in_tmpdir, QStringList());
  } else {
    QProgressDialog* progress = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((progress = gui_->findChild<QProgressDialog*>("export_progress")) != nullptr &&
                                 progress->isVisible(), 20000);
    QPushButton* cancel = nullptr;
    for (QPushButton* button : progress->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Cancelar")) cancel = button;
    }
    QVERIFY(cancel != nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Closed while the last step is still held: the window never waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(!gui_->export_running(), 20000);
    QVERIFY(gui_->findChild<QProgressDialog*>("export_progress") == nullptr);
    QVERIFY(gui_->export_button->isEnabled());
    QVERIFY(watch->is(&Watch::held) && !watch->is(&Watch::released));
    QCOMPARE(ExportJob::threads_running(), std::size_t{1});
  }
  watch->release();
  QVERIFY(QTest::qWaitFor([] { return ExportJob::threads_running() == 0; }, 120000));
  qputenv("TMPDIR", tmpdir);
  QCOMPARE(file_bytes(existing), QByteArray("un informe anterior"));
  QCOMPARE(entries_in(out_->path()), QStringList{name});
  QCOMPARE(entries_in(scratch.path()), QStringList());
  QCOMPARE(gui_->event_log().log_data_size(), std::size_t(lines));  // nothing logged
}

KAVRELO_APP_TEST_MAIN(ExportWindowTest)
#include "export_window_test.moc"
