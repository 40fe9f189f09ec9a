// Background mode with the real window under the offscreen platform, where the toolkit has no
// system tray of its own: the tests say whether the desktop has one. A close request hides
// the window behind a tray icon and keeps everything; "Mostrar" brings it back; "Salir" and
// the end of the session store every queued line and end with status 0 and no stop line.
// The icon in a real tray: tray_desktop_test.cpp; with captures: background_capture_test.cpp.

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/application_gui.h"
#include "app/tray_icon.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"

using namespace kavrelo;

namespace {

const char* const kStopMarker = ">>> CAPTURA DETENIDA <<<";

QStringList entries_of(const QMenu* menu) {
  QStringList entries;
  for (const QAction* action : menu->actions()) entries << action->text();
  return entries;
}

QAction* entry(const QSystemTrayIcon* icon, const QString& text) {
  for (QAction* action : icon->contextMenu()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

std::vector<QSystemTrayIcon*> shown_icons(const ApplicationGUI& gui) {
  std::vector<QSystemTrayIcon*> shown;
  for (QSystemTrayIcon* icon : gui.findChildren<QSystemTrayIcon*>()) {
    if (icon->isVisible()) shown.push_back(icon);
  }
  return shown;
}

std::vector<QMessageBox*> message_boxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  return boxes;
}

std::vector<std::string> stored_messages(DatabaseManager& store) {
  std::vector<std::string> messages;
  for (const auto& row : store.get_logs(10000000)) messages.push_back(row.message);
  std::reverse(messages.begin(), messages.end());
  return messages;
}

// A red square, saved as an icon file that the tray must prefer to its own copy.
bool write_red_icon(const QString& path) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image.save(path, "ICO");
}

QColor centre_of(const QIcon& icon) {
  return icon.pixmap(32, 32).toImage().pixelColor(16, 16);
}

}  // namespace

class BackgroundModeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;
  std::optional<int> exit_status_;  // what "Salir" ended the process with
  bool tray_ = true;

  void choose(const QString& text) {
    QVERIFY(gui_->tray_icon != nullptr);
    QAction* action = entry(gui_->tray_icon, text);
    QVERIFY(action != nullptr);
    action->trigger();  // as a click in the menu: the action follows on the event loop
  }

 private Q_SLOTS:
  void init() {
    home_ = std::make_unique<test::TempDataHome>();
    gui_ = std::make_unique<ApplicationGUI>();
    tray_ = true;
    gui_->set_tray_probe([this] { return tray_; });
    exit_status_.reset();
    gui_->set_process_end([this](int status) { exit_status_ = status; });
    gui_->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  }
  void cleanup() {
    for (QMessageBox* box : message_boxes()) box->close();
    gui_.reset();
    home_.reset();
  }

  void close_hides_the_window_behind_a_tray_icon();
  void mostrar_brings_the_window_back_as_it_was_data();
  void mostrar_brings_the_window_back_as_it_was();
  void every_hide_gives_a_new_icon_never_two();
  void without_a_system_tray_the_window_is_minimised_and_says_why_once();
  void tray_image_prefers_the_working_directorys_icon_data();
  void tray_image_prefers_the_working_directorys_icon();
  void salir_stores_every_queued_line_and_ends_with_status_0();
  void session_end_signal_ends_like_salir();
};

void BackgroundModeTest::close_hides_the_window_behind_a_tray_icon() {
  QVERIFY(gui_->tray_icon == nullptr);
  const QPointer<ApplicationGUI> window(gui_.get());
  QVERIFY(gui_->close() == false);  // the request is turned down: the window stays
  QVERIFY(window);
  QVERIFY(!gui_->isVisible());
  QVERIFY(!gui_->isMinimized());  // hidden, not minimised
  QVERIFY(!exit_status_);

  QSystemTrayIcon* icon = gui_->tray_icon;
  QVERIFY(icon != nullptr);
  QVERIFY(icon->isVisible());
  QCOMPARE(icon->objectName(), QStringLiteral("name"));
  QCOMPARE(icon->toolTip(), QStringLiteral("Kavrelo"));
  QVERIFY(!icon->icon().isNull());
  QCOMPARE(entries_of(icon->contextMenu()), QStringList({"Mostrar", "Salir"}));
  QVERIFY(icon->contextMenu()->defaultAction() == nullptr);
  // A click on the icon itself chooses nothing.
  Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
  Q_EMIT icon->activated(QSystemTrayIcon::DoubleClick);
  QTest::qWait(50);
  QVERIFY(!gui_->isVisible());
  QVERIFY(!exit_status_);

  // The window is not closed for good: the application does not quit with it.
  QVERIFY(!QApplication::quitOnLastWindowClosed());
}

void BackgroundModeTest::mostrar_brings_the_window_back_as_it_was_data() {
  QTest::addColumn<int>("tab");
  QTest::addColumn<bool>("settings_view");
  QTest::newRow("traffic log tab") << 0 << false;
  QTest::newRow("statistics tab") << 2 << false;
  QTest::newRow("settings view over the guide tab") << 3 << true;
}

void BackgroundModeTest::mostrar_brings_the_window_back_as_it_was() {
  QFETCH(int, tab);
  QFETCH(bool, settings_view);
  gui_->notebook->setCurrentIndex(tab);
  if (settings_view) gui_->show_settings_view();
  QTest::keyClicks(gui_->ip_filter_entry, "10.0.0.5");
  gui_->resize(1000, 700);
  const QRect geometry = gui_->geometry();
  QWidget* view = gui_->window_cell->currentWidget();

  gui_->close();
  QVERIFY(!gui_->isVisible());
  // Lines logged while hidden, from another thread as a capture does.
  std::thread([&] {
    for (int i = 0; i < 500; ++i) gui_->log_alert("mientras oculta " + std::to_string(i));
  }).join();
  test::drain_events(*gui_);

  QSystemTrayIcon* icon = gui_->tray_icon;
  choose("Mostrar");
  QTRY_VERIFY(gui_->isVisible());
  QVERIFY(!gui_->isMinimized());
  QCOMPARE(gui_->tray_icon, icon);  // stopped, kept until the next hide
  QVERIFY(!icon->isVisible());
  QCOMPARE(gui_->notebook->currentIndex(), tab);
  QCOMPARE(gui_->window_cell->currentWidget(), view);
  QCOMPARE(gui_->ip_filter_entry->text(), QStringLiteral("10.0.0.5"));
  QCOMPARE(gui_->geometry().size(), geometry.size());
  QCOMPARE(gui_->event_log().log_data_size(), std::size_t{500});
  QCOMPARE(gui_->event_log().log_data(499).message, std::string("mientras oculta 499"));
  QVERIFY(!exit_status_);
}

void BackgroundModeTest::every_hide_gives_a_new_icon_never_two() {
  std::vector<QPointer<QSystemTrayIcon>> icons;
  for (int round = 0; round < 3; ++round) {
    gui_->close();
    QVERIFY(!gui_->isVisible());
    QCOMPARE(shown_icons(*gui_).size(), std::size_t{1});
    QCOMPARE(shown_icons(*gui_).front(), gui_->tray_icon);
    for (const auto& earlier : icons) QVERIFY(earlier.isNull() || earlier != gui_->tray_icon);
    icons.emplace_back(gui_->tray_icon);
    // A second close request while hidden still leaves one icon.
    gui_->close();
    QCOMPARE(shown_icons(*gui_).size(), std::size_t{1});
    icons.emplace_back(gui_->tray_icon);
    choose("Mostrar");
    QTRY_VERIFY(gui_->isVisible());
    QVERIFY(shown_icons(*gui_).empty());
  }
  // The replaced icons are gone, with their menus.
  QTest::qWait(20);
  std::size_t alive = 0;
  for (const auto& icon : icons) alive += icon.isNull() ? 0 : 1;
  QCOMPARE(alive, std::size_t{1});
  QCOMPARE(gui_->findChildren<QSystemTrayIcon*>().size(), 1);
}

void BackgroundModeTest::without_a_system_tray_the_window_is_minimised_and_says_why_once() {
  tray_ = false;
  for (int round = 0; round < 2; ++round) {
    gui_->close();
    QTRY_VERIFY(gui_->isMinimized());
    QVERIFY(gui_->isVisible());  // in the taskbar: the way back stays open
    QVERIFY(gui_->tray_icon == nullptr);
    const auto boxes = message_boxes();
    QCOMPARE(boxes.size(), std::size_t{1});  // the first close's, still open or not
    QVERIFY2(boxes.front()->text().contains("bandeja del sistema"), qPrintable(boxes.front()->text()));
    gui_->showNormal();
    QTRY_VERIFY(!gui_->isMinimized());
  }
  message_boxes().front()->close();
  gui_->close();
  QTRY_VERIFY(gui_->isMinimized());
  QVERIFY(message_boxes().empty());  // said once only
  // A tray that appears later is used.
  gui_->showNormal();
  tray_ = true;
  gui_->close();
  QVERIFY(!gui_->isVisible());
  QVERIFY(gui_->tray_icon != nullptr && gui_->tray_icon->isVisible());
}

void BackgroundModeTest::tray_image_prefers_the_working_directorys_icon_data() {
  QTest::addColumn<QString>("file");  // what app_icon.ico in the working directory is
  QTest::addColumn<bool>("red");      // the file's own image, else the built-in copy
  QTest::newRow("a readable icon file") << "red" << true;
  QTest::newRow("no icon file") << "" << false;
  QTest::newRow("a file that is no image") << "junk" << false;
}

void BackgroundModeTest::tray_image_prefers_the_working_directorys_icon() {
  QFETCH(QString, file);
  QFETCH(bool, red);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath("app_icon.ico");
  if (file == "red") QVERIFY(write_red_icon(path));
  if (file == "junk") {
    QFile junk(path);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an icon at all");
  }
  const QString previous = QDir::currentPath();
  QVERIFY(QDir::setCurrent(folder.path()));
  const QIcon image = tray_image();
  gui_->close();
  const QIcon shown = gui_->tray_icon->icon();
  QVERIFY(QDir::setCurrent(previous));

  for (const QIcon& icon : {image, shown}) {
    QVERIFY(!icon.isNull());
    const QColor centre = centre_of(icon);
    QVERIFY(centre.alpha() > 0);  // something is drawn
    QCOMPARE(centre == QColor(Qt::red), red);
  }
}

void BackgroundModeTest::salir_stores_every_queued_line_and_ends_with_status_0() {
  gui_->close();
  // Far more than one drain takes, still queued when "Salir" is chosen.
  constexpr int kLines = 200000;
  std::thread([&] {
    for (int i = 0; i < kLines; ++i) gui_->log_alert("en cola " + std::to_string(i));
  }).join();
  QVERIFY(gui_->event_log().queued() > 0);
  choose("Salir");
  QTRY_VERIFY_WITH_TIMEOUT(exit_status_.has_value(), 10000);
  QCOMPARE(*exit_status_, 0);
  QVERIFY(!gui_->isVisible());
  QVERIFY(!gui_->tray_icon->isVisible());
  QCOMPARE(gui_->event_log().queued(), std::size_t{0});
  const std::vector<std::string> stored = stored_messages(gui_->database());
  QCOMPARE(stored.size(), std::size_t{kLines});
  QCOMPARE(stored.back(), "en cola " + std::to_string(kLines - 1));
  QVERIFY(std::find(stored.begin(), stored.end(), kStopMarker) == stored.end());
  // Once on the way out, nothing brings the window back.
  gui_->show_window();
  gui_->on_closing();
  QVERIFY(!gui_->isVisible());
  QCOMPARE(shown_icons(*gui_).size(), std::size_t{0});
}

void BackgroundModeTest::session_end_signal_ends_like_salir() {
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) gui_->log_alert("antes del fin " + std::to_string(i));
  }).join();
  QCOMPARE(::raise(SIGTERM), 0);  // what logout and shutdown send
  QTRY_VERIFY_WITH_TIMEOUT(exit_status_.has_value(), 10000);
  QCOMPARE(*exit_status_, 0);
  QVERIFY(!gui_->isVisible());
  QCOMPARE(stored_messages(gui_->database()).size(), std::size_t{1000});
}

KAVRELO_APP_TEST_MAIN(BackgroundModeTest)
#include "background_mode_test.moc"
