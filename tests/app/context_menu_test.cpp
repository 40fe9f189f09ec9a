// The log context menu, driven by real right-presses on the real window: which lines offer a
// menu and with which entries, and what the entries do (the IP filter, and the check page
// through a URL handler; browser_handoff_test hands it to the system's browser).

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QtTest>

#include <string>

#include "app/application_gui.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;

namespace {

// A line's first row in the view, as a position for a mouse press.
QPoint first_row_of(const LogView& view, std::size_t line) {
  // Scans down one pixel at a time at x = 20, so the first hit is the topmost visible row of the
  // line. The extra 2 pixels move the press off the row's very edge. A line that is not in the
  // viewport gives (-1, -1), which right_press_on rejects through its y check.
  for (int y = 0; y < view.viewport()->height(); ++y) {
    if (view.line_at(QPoint(20, y)) == line) return QPoint(20, y + 2);
  }
  return QPoint(-1, -1);
}

// Null both when no popup is open and when the active popup is not a QMenu, since qobject_cast
// passes null through.
QMenu* open_popup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// The entries of a menu, a separator as "-".
QStringList entries_of(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions()) texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

// Closing one popup can make another one active, hence the loop rather than a single close.
void close_popups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  QCoreApplication::processEvents();
}

}  // namespace

// All tests share one window and one filled log, built in initTestCase, so a test must not leave a
// menu, a flag or a URL handler behind for the next one.
class ContextMenuTest : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  // QDesktopServices calls this by name through the meta-object, so it has to be a slot. It is
  // public because QtTest runs private slots as test functions.
  void open_page(const QUrl& url) { opened_ << url; }

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  // QtTest calls this after every test function and every data row, even a failed one, so an open
  // menu cannot swallow the next press.
  void cleanup() { close_popups(); }
  void menu_of_a_line_data();
  void menu_of_a_line();
  void no_menu_while_a_capture_runs();
  void filter_entry_replaces_the_ip_filter();
  void reputation_entry_opens_the_check_page();

 private:
  std::size_t line_of(const std::string& message) const;
  void right_press_on(std::size_t line);
  QAction* entry(const QString& text) const;

  // Declared before gui_, so that even without cleanupTestCase the window is destroyed before the
  // data home.
  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;
  QList<QUrl> opened_;
};

// Both addresses stand at the very end, so they fall on a late screen row. A press on the first
// row finds them only if the menu is built from the whole message rather than from the row under
// the pointer.
const std::string kWrapped =
    "ALERTA: " + std::string(40, 'x') +
    " una línea larga que el registro parte en varias filas de pantalla, con palabras y más "
    "palabras hasta pasar el ancho de la vista de registro varias veces seguidas, y aún más "
    "palabras para que no quepa en dos filas ni en tres: 198.51.100.9 -> 203.0.113.77";

void ContextMenuTest::initTestCase() {
  home_ = std::make_unique<test::TempDataHome>();
  {
    // The inner scope destroys this store before the window is created. The entry written here is
    // the one the "history line" row looks for.
    DatabaseManager store;
    store.add_log("2024-01-02 03:04:05", "alert",
                  "ALERTA: Posible escaneo de puertos: 172.16.5.4 -> 10.1.1.1");
  }
  gui_ = std::make_unique<ApplicationGUI>();
  // The fixed size decides how kWrapped breaks into rows and which lines are on screen for a
  // press.
  gui_->resize(900, 700);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  for (const auto& [message, level] : std::initializer_list<std::pair<std::string, LogLevel>>{
           {">>> INICIANDO CAPTURA DE TRÁFICO <<<", LogLevel::Info},
           {"10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->51234 Banderas: PA", LogLevel::Tcp},
           {"ALERTA: Alto volumen de tráfico: 10.9.9.9 -> 10.9.9.9 (1000 pkts)", LogLevel::Alert},
           {"DEFENSA ACTIVA: 203.0.113.7 bloqueada automáticamente.", LogLevel::Alert},
           {"ALERTA: Actividad en puerto no estándar: 10.0.0.5 -> 192.168.1.20:4444",
            LogLevel::Alert},
           {kWrapped, LogLevel::Alert},
           {">>> CAPTURA DETENIDA <<<", LogLevel::Info}}) {
    gui_->log_alert(message, level);
  }
  test::drain_events(*gui_);
  // These two checks guard the test data: if the line did not wrap, or its first row already held
  // an address, the wrapped-line case would prove nothing.
  QVERIFY(gui_->log_text->wrapped_rows(line_of(kWrapped)).size() >= 3);
  QVERIFY(!gui_->log_text->wrapped_rows(line_of(kWrapped)).first().contains("198.51.100.9"));
}

void ContextMenuTest::cleanupTestCase() {
  gui_.reset();
  home_.reset();
}

std::size_t ContextMenuTest::line_of(const std::string& message) const {
  const LogLines& lines = gui_->event_log().lines();
  // The first match wins. An unknown message gives lines.size(), one past the last valid index,
  // which menu_of_a_line checks for.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message == message) return i;
  }
  return lines.size();
}

void ContextMenuTest::right_press_on(std::size_t line) {
  const QPoint at = first_row_of(*gui_->log_text, line);
  // A failed check returns from this helper only: the test is marked as failed, but its caller
  // goes on.
  QVERIFY2(at.y() >= 0, "the line is not on screen");
  QTest::mousePress(gui_->log_text->viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(gui_->log_text->viewport(), Qt::RightButton, {}, at);
  QCoreApplication::processEvents();
}

QAction* ContextMenuTest::entry(const QString& text) const {
  QMenu* menu = open_popup();
  if (menu == nullptr) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

void ContextMenuTest::menu_of_a_line_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QStringList>("addresses");
  QTest::newRow("packet line, two addresses")
      << "10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->51234 Banderas: PA"
      << QStringList{"10.0.0.5", "192.168.1.20"};
  // A repeated address must be offered once, so this expects one filter entry and one reputation
  // entry.
  QTest::newRow("the same address twice")
      << "ALERTA: Alto volumen de tráfico: 10.9.9.9 -> 10.9.9.9 (1000 pkts)"
      << QStringList{"10.9.9.9"};
  QTest::newRow("block report") << "DEFENSA ACTIVA: 203.0.113.7 bloqueada automáticamente."
                                << QStringList{"203.0.113.7"};
  // An empty address list means that no menu may open at all.
  QTest::newRow("start marker") << ">>> INICIANDO CAPTURA DE TRÁFICO <<<" << QStringList{};
  QTest::newRow("stop marker") << ">>> CAPTURA DETENIDA <<<" << QStringList{};
  QTest::newRow("non-standard port, address followed by :port")
      << "ALERTA: Actividad en puerto no estándar: 10.0.0.5 -> 192.168.1.20:4444"
      << QStringList{"10.0.0.5", "192.168.1.20"};
  QTest::newRow("history line")
      << "ALERTA: Posible escaneo de puertos: 172.16.5.4 -> 10.1.1.1"
      << QStringList{"172.16.5.4", "10.1.1.1"};
  QTest::newRow("wrapped line, pressed on its first row")
      << QString::fromStdString(kWrapped) << QStringList{"198.51.100.9", "203.0.113.77"};
}

void ContextMenuTest::menu_of_a_line() {
  QFETCH(QString, message);
  QFETCH(QStringList, addresses);
  const std::size_t line = line_of(message.toStdString());
  QVERIFY(line < gui_->event_log().lines().size());
  right_press_on(line);
  QMenu* menu = open_popup();
  if (addresses.isEmpty()) {
    QVERIFY2(menu == nullptr, "a line without an address shows no menu");
    return;
  }
  QVERIFY(menu != nullptr);
  QStringList expected;
  // All filter entries come first, then the separator, then all lookups, each group in message
  // order. Two addresses thus give five entries: two filters, "-", two lookups.
  for (const QString& ip : addresses) expected << "Filtrar por IP: " + ip;
  expected << "-";
  for (const QString& ip : addresses) expected << "Buscar reputación de " + ip;
  QCOMPARE(entries_of(*menu), expected);
  QVERIFY(!menu->isTearOffEnabled());
  QCOMPARE(menu->parent(), gui_.get());
  // Shown where the pointer was.
  const QPoint pointer =
      gui_->log_text->viewport()->mapToGlobal(first_row_of(*gui_->log_text, line));
  // The distance is |dx| + |dy| in pixels; the tolerance leaves room for a small offset of the
  // menu from the pressed point.
  QVERIFY2((menu->pos() - pointer).manhattanLength() < 40, "the menu opens at the pointer");
}

void ContextMenuTest::no_menu_while_a_capture_runs() {
  gui_->is_running = true;
  right_press_on(line_of("10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->51234 Banderas: PA"));
  // Reset before the check, because a failing QVERIFY returns at once and would leave the flag set
  // for later tests.
  gui_->is_running = false;
  QVERIFY(open_popup() == nullptr);
}

void ContextMenuTest::filter_entry_replaces_the_ip_filter() {
  // The earlier text makes replacing distinguishable from appending: only the bare address may
  // remain.
  gui_->ip_filter_entry->setText("1.1.1.1 texto previo");
  right_press_on(line_of("10.0.0.5 -> 192.168.1.20 | Puerto TCP: 443->51234 Banderas: PA"));
  QMenu* menu = open_popup();
  QVERIFY(menu != nullptr);
  // The second address is chosen so that an entry that always used the first one would fail.
  QAction* second = entry("Filtrar por IP: 192.168.1.20");
  QVERIFY(second != nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(second).center());
  QTRY_VERIFY(open_popup() == nullptr);
  QCOMPARE(gui_->ip_filter_entry->text(), QStringLiteral("192.168.1.20"));
  QVERIFY(opened_.isEmpty());
}

void ContextMenuTest::reputation_entry_opens_the_check_page() {
  // While this handler is registered, https URLs go to open_page instead of a browser.
  QDesktopServices::setUrlHandler("https", this, "open_page");
  opened_.clear();
  right_press_on(line_of("ALERTA: Actividad en puerto no estándar: 10.0.0.5 -> 192.168.1.20:4444"));
  QMenu* menu = open_popup();
  QVERIFY(menu != nullptr);
  QAction* lookup = entry("Buscar reputación de 192.168.1.20");
  QVERIFY(lookup != nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(lookup).center());
  // Unregistered before the comparisons, since each of them returns from the test on failure.
  QDesktopServices::unsetUrlHandler("https");
  QCOMPARE(opened_.size(), 1);
  QCOMPARE(opened_.first().scheme(), QStringLiteral("https"));
  QCOMPARE(opened_.first().host(), QStringLiteral("www.abuseipdb.com"));
  QCOMPARE(opened_.first().path(), QStringLiteral("/check/192.168.1.20"));
  QCOMPARE(gui_->findChildren<QMessageBox*>().size(), 0);
}

KAVRELO_APP_TEST_MAIN(ContextMenuTest)
#include "context_menu_test.moc"
