// The main window as the operator meets it: the state right after start-up, keyboard order,
// the inputs, the option menus, the settings view, the usage guide and the capture controls
// while stopped (captures started through the window: capture_window_test.cpp).

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "app/application_gui.h"
#include "app/fonts.h"
#include "app/guide_content.h"
#include "app/option_menu.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;
using kavrelo::test::hex;

namespace {

// Reads WindowText, the palette role a QLabel paints its text with, so a colour can be checked
// without rendering the widget.
QColor text_color(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

// Entries come out in index order, so comparing the joined result checks their order and number as
// well as their wording.
QStringList items_of(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Searches the whole tree below root, hidden widgets included, for an exact match. The result is
// null when no label matches, so callers check it before use, and a hit alone does not prove that
// the label is visible.
QLabel* label_with_text(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

// Copies the logged messages in store order. The length is passed explicitly, so the conversion
// does not depend on a terminating zero.
QStringList lines_of(ApplicationGUI& gui) {
  QStringList lines;
  const LogLines& store = gui.event_log().lines();
  for (std::size_t i = 0; i < store.size(); ++i) {
    lines << QString::fromUtf8(store[i].message.data(), static_cast<qsizetype>(store[i].message.size()));
  }
  return lines;
}

// Pixels of an image that are neither the background, nor the text colour, nor a blend of the
// two: what a colour emoji adds to a one-colour label.
int off_blend_pixels(const QImage& image, const QColor& background, const QColor& text) {
  // Treats colours as points in RGB space with channels from 0 to 1. Antialiased text lies on the
  // straight line from background to text colour, so a pixel's distance from that line tells how
  // far it is from being a blend. With black behind white text, mid grey has distance 0, while
  // pure red projects to t = 1/3 and lies about 0.82 away, so it is counted.
  const double br = background.redF(), bg = background.greenF(), bb = background.blueF();
  const double dr = text.redF() - br, dg = text.greenF() - bg, db = text.blueF() - bb;
  // The two colours must differ: equal ones make this length zero, and the projection below
  // divides by it.
  const double len2 = dr * dr + dg * dg + db * db;
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const double pr = c.redF() - br, pg = c.greenF() - bg, pb = c.blueF() - bb;
      // Clamping keeps the nearest point on the segment between the two colours, so a pixel beyond
      // either end is measured from that end and not from an imaginary extension of the line.
      const double t = std::clamp((pr * dr + pg * dg + pb * db) / len2, 0.0, 1.0);
      const double er = pr - t * dr, eg = pg - t * dg, eb = pb - t * db;
      // The tolerance of a quarter of one channel's full range absorbs rounding in the blend, so
      // slight deviations from the line are not counted.
      if (std::sqrt(er * er + eg * eg + eb * eb) > 0.25) ++count;
    }
  }
  return count;
}

}  // namespace

// Qt Test calls init and cleanup around every test function, and around every row of a data-driven
// one, so no test sees text, focus or log lines left by another. The window starts out hidden;
// tests that need focus, visibility or a finished layout show it themselves and wait.
class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDataHome> home_;
  // Declared after home_, so that even implicit destruction takes the window down before the
  // folder its store lives in.
  std::unique_ptr<ApplicationGUI> gui_;

 private Q_SLOTS:
  // The data home has to be in place first, because constructing the window already creates the
  // store file there. In the other order the store would be opened under whatever data home was
  // set before.
  void init() {
    home_ = std::make_unique<test::TempDataHome>();
    gui_ = std::make_unique<ApplicationGUI>();
  }
  // Reverse of init: the window, which owns the open store, goes before the temporary folder.
  void cleanup() {
    gui_.reset();
    home_.reset();
  }

  void startup_texts_data();
  void startup_texts();
  void startup_layout_and_fonts();
  void status_symbols_render_in_colour();
  void tab_order_follows_the_sidebar_then_the_tabs();
  void protocol_box_ignores_typing_data();
  void protocol_box_ignores_typing();
  void arrow_keys_on_a_menu_choose_nothing_data();
  void arrow_keys_on_a_menu_choose_nothing();
  void wheel_over_a_menu_changes_nothing();
  void export_menu_shows_its_title_after_a_choice_data();
  void export_menu_shows_its_title_after_a_choice();
  void settings_view_and_back_keep_the_main_view();
  void update_button_shows_the_information_box();
  void guide_sections_in_order_and_wrapped();
  void stop_while_stopped_changes_nothing();
  void set_ip_filter_replaces_the_entry_data();
  void set_ip_filter_replaces_the_entry();
};

// What the operator sees first, one row per text.
struct TextRow {
  // Becomes the row's tag in the test output, so a failure names the text concerned.
  const char* name;
  // A function and not a value, because Qt Test collects the rows before it calls init, when no
  // window exists yet. It is evaluated later, on the window built for that row.
  std::function<QString(ApplicationGUI&)> actual;
  QString expected;
};

// Built once on first use and unchanged afterwards, so an index stored by startup_texts_data still
// means the same row when startup_texts looks it up.
static const std::vector<TextRow>& text_rows() {
  static const std::vector<TextRow> rows = {
      {"window title", [](ApplicationGUI& g) { return g.windowTitle(); }, "Kavrelo"},
      {"sidebar title", [](ApplicationGUI& g) { return g.app_title->text(); }, "Kavrelo"},
      {"capture button", [](ApplicationGUI& g) { return g.capture_button->text(); },
       QString::fromUtf8("\u25B6 Iniciar Captura")},
      {"status", [](ApplicationGUI& g) { return g.status_label->text(); }, "Estado: Detenido"},
      {"status colour", [](ApplicationGUI& g) { return hex(text_color(g.status_label)); },
       "#ffffff"},
      {"firewall indicator", [](ApplicationGUI& g) { return g.fw_status_label->text(); },
       QString::fromUtf8("\U0001F525 Firewall: ACTIVO")},
      {"background indicator", [](ApplicationGUI& g) { return g.tray_status_label->text(); },
       QString::fromUtf8("\U0001F6E1\uFE0F 2do Plano: LISTO")},
      {"store indicator", [](ApplicationGUI& g) { return g.db_status_label->text(); },
       QString::fromUtf8("\U0001F4BE Base Datos: ON")},
      {"indicator colours",
       [](ApplicationGUI& g) {
         // Each colour name begins with '#', so the three can be joined without a separator and
         // still be told apart in a failure message.
         return QStringList{hex(text_color(g.fw_status_label)), hex(text_color(g.tray_status_label)),
                            hex(text_color(g.db_status_label))}
             .join(QString());
       },
       "#64ffda#64ffda#64ffda"},
      {"filter heading", [](ApplicationGUI& g) { return g.filter_label->text(); },
       "Filtros de Captura"},
      {"address entry",
       [](ApplicationGUI& g) {
         // Typed text and placeholder share one string around a bar. An expected value that begins
         // with '|' therefore says that the entry itself is empty and only its hint shows.
         return QStringList{g.ip_filter_entry->text(), g.ip_filter_entry->placeholderText()}.join('|');
       },
       QString::fromUtf8("|Direcci\u00F3n IP")},
      {"port entry",
       [](ApplicationGUI& g) {
         return QStringList{g.port_filter_entry->text(), g.port_filter_entry->placeholderText()}.join('|');
       },
       "|Puerto"},
      {"protocol values", [](ApplicationGUI& g) { return items_of(g.proto_filter_combo).join(","); },
       "Cualquiera,TCP,UDP,ICMP,ARP"},
      {"protocol shown", [](ApplicationGUI& g) { return g.proto_filter_combo->currentText(); },
       "Cualquiera"},
      {"export values", [](ApplicationGUI& g) { return items_of(g.export_button).join(","); },
       "Exportar a...,HTML,XLSX,PDF"},
      {"export shown", [](ApplicationGUI& g) { return g.export_button->currentText(); },
       "Exportar a..."},
      {"theme values", [](ApplicationGUI& g) { return items_of(g.theme_combo).join(","); },
       "Equipo Azul,Hacker,Apple"},
      {"theme shown", [](ApplicationGUI& g) { return g.theme_combo->currentText(); },
       "Equipo Azul"},
      {"theme in force", [](ApplicationGUI& g) { return QString::fromStdString(g.current_theme_name); },
       "Equipo Azul"},
      {"settings button", [](ApplicationGUI& g) { return g.settings_btn->text(); },
       QString::fromUtf8("\u2699 Configuraci\u00F3n")},
      {"tabs without the GeoIP database",
       [](ApplicationGUI& g) {
         // Tabs are listed in display order. Later tests select tabs by number and depend on it:
         // index 2 is the statistics tab and index 3 the guide.
         QStringList tabs;
         for (int i = 0; i < g.notebook->count(); ++i) tabs << g.notebook->tabText(i);
         return tabs.join(",");
       },
       QString::fromUtf8("Registro de Tr\u00E1fico,Visualizaci\u00F3n del Grafo,"
                         "Estad\u00EDsticas,Gu\u00EDa de Uso")},
      {"tab shown", [](ApplicationGUI& g) { return g.notebook->tabText(g.notebook->currentIndex()); },
       QString::fromUtf8("Registro de Tr\u00E1fico")},
      {"view shown",
       [](ApplicationGUI& g) { return g.window_cell->currentWidget()->objectName(); },
       "main_container"},
  };
  return rows;
}

void WindowTest::startup_texts_data() {
  // Only the index travels through Qt's data table, so the function held in a row does not have to
  // be a type known to the meta-object system.
  QTest::addColumn<int>("row");
  for (std::size_t i = 0; i < text_rows().size(); ++i) {
    QTest::newRow(text_rows()[i].name) << static_cast<int>(i);
  }
}

void WindowTest::startup_texts() {
  QFETCH(int, row);
  const TextRow& r = text_rows()[static_cast<std::size_t>(row)];
  QCOMPARE(r.actual(*gui_), r.expected);
}

// The first half checks what holds as soon as the window is constructed. The geometry checks come
// after show(), because child widgets get their final positions only when the layouts have run.
void WindowTest::startup_layout_and_fonts() {
  QVERIFY(!gui_->is_running);
  QVERIFY(!gui_->map_present());
  QCOMPARE(gui_->size(), QSize(1200, 850));
  // No app_icon.ico in the tests' working directory: the default (empty) icon stays.
  QVERIFY(gui_->windowIcon().isNull());
  // The store was built first: its file exists once the window does.
  QVERIFY(QFileInfo::exists(QString::fromStdString(gui_->database().db_path())));
  // Guards the isolation set up in init: the store must lie inside the temporary home and not
  // among the user's own data.
  QVERIFY(QString::fromStdString(gui_->database().db_path()).startsWith(home_->path()));

  // Sizes are in points. The what text is passed to QVERIFY2, since a failure inside the loop
  // would otherwise not say which font was wrong.
  const struct {
    const char* what;
    QFont font;
    int size;
    bool bold;
  } fonts[] = {{"main_font", gui_->main_font, 12, false},
               {"header_font", gui_->header_font, 16, true},
               {"title_font", gui_->title_font, 20, true},
               {"sidebar title", gui_->app_title->font(), 20, true},
               {"capture button", gui_->capture_button->font(), 14, true},
               {"indicator", gui_->db_status_label->font(), 11, false}};
  for (const auto& f : fonts) {
    // family() returns the name that was asked for, installed or not, so this checks the request;
    // QFontInfo further down reports the font actually used.
    QVERIFY2(f.font.family() == QLatin1String(kInterfaceFamily), f.what);
    QVERIFY2(f.font.pointSize() == f.size, f.what);
    QVERIFY2(f.font.bold() == f.bold, f.what);
    // Resolves to an installed family, whatever the platform.
    QVERIFY2(!QFontInfo(f.font).family().isEmpty(), f.what);
  }
  // This label is expected to carry no font of its own, unlike the sidebar title and the button
  // checked above.
  QCOMPARE(gui_->status_label->font(), QApplication::font());
  QCOMPARE(gui_->capture_button->height(), 40);

  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  QCOMPARE(gui_->sidebar_frame->width(), 250);
  // The button sits at the bottom of the sidebar; enlarging the window widens only the tabs.
  const int bottom_gap = gui_->sidebar_frame->height() -
                         gui_->settings_btn->geometry().bottom() - 1;
  // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the extra 1 in the
  // subtraction. In a sidebar 850 high, a button whose bottom() is 829 leaves 850 - 829 - 1 = 20.
  QCOMPARE(bottom_gap, 20);
  const int tabs_width = gui_->notebook->width();
  gui_->resize(1500, 1000);
  // The window grows from 1200 to 1500, and all 300 pixels must go to the tabs. The comparison is
  // retried because the resize may reach the layout only after some events have been processed.
  QTRY_COMPARE(gui_->notebook->width(), tabs_width + 300);
  QCOMPARE(gui_->sidebar_frame->width(), 250);
  QCOMPARE(gui_->sidebar_frame->height() - gui_->settings_btn->geometry().bottom() - 1, 20);
}

void WindowTest::status_symbols_render_in_colour() {
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  // The indicators are compared against the sidebar's colour as their background, so the blend
  // line runs from this colour to the indicator text colour.
  const QColor panel = gui_->sidebar_frame->palette().color(QPalette::Window);
  for (QLabel* indicator : {gui_->fw_status_label, gui_->tray_status_label, gui_->db_status_label}) {
    const QImage image = indicator->grab().toImage();
    // A missing emoji font leaves a one-colour box or nothing; a colour emoji leaves pixels
    // that no blend of the text colour and the panel can give.
    QVERIFY2(off_blend_pixels(image, panel, QColor("#64FFDA")) > 10,
             qPrintable(indicator->text()));
  }
}

void WindowTest::tab_order_follows_the_sidebar_then_the_tabs() {
  gui_->show();
  // Exposure is not enough here: QApplication::focusWidget() is null until one of the
  // application's windows is active.
  QVERIFY(QTest::qWaitForWindowActive(gui_.get()));
  gui_->capture_button->setFocus(Qt::TabFocusReason);
  // The cast gives both sides the same pointer type, which QCOMPARE requires.
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(gui_->capture_button));
  const std::vector<QWidget*> expected = {gui_->ip_filter_entry,    gui_->port_filter_entry,
                                          gui_->proto_filter_combo, gui_->export_button,
                                          gui_->theme_combo,        gui_->settings_btn,
                                          gui_->notebook->tabBar(), gui_->log_text};
  for (QWidget* next : expected) {
    // The key goes to whichever widget holds the focus now, so each step starts where the previous
    // one ended, and the test stops at the first widget out of order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }
}

// The expected text is the same in each row because typing must never select. A plain QComboBox
// searches its entries by keyboard, so "T" would move it to TCP.
void WindowTest::protocol_box_ignores_typing_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");
  QTest::newRow("initial of an entry") << "T" << "Cualquiera";
  QTest::newRow("a whole entry") << "UDP" << "Cualquiera";
  QTest::newRow("lower case") << "icmp" << "Cualquiera";
  QTest::newRow("no entry") << "xyz 1" << "Cualquiera";
}

void WindowTest::protocol_box_ignores_typing() {
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowActive(gui_.get()));
  gui_->proto_filter_combo->setFocus();
  QTest::keyClicks(gui_->proto_filter_combo, typed);
  QCOMPARE(gui_->proto_filter_combo->currentText(), shown);
  QVERIFY(!gui_->proto_filter_combo->isEditable());
  // A choice from the list still works: Down opens it, Down and Enter choose the next entry.
  QTest::keyClick(gui_->proto_filter_combo, Qt::Key_Down);
  QAbstractItemView* list = gui_->proto_filter_combo->view();
  QTRY_VERIFY(list->isVisible());
  // The list opens on the current entry, index 0, so one Down reaches index 1, TCP. Landing there
  // also confirms that the typing above left the selection where it was. The keys are sent to the
  // list because it is what handles them while open.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  QTRY_VERIFY(!list->isVisible());
  QCOMPARE(gui_->proto_filter_combo->currentText(), QStringLiteral("TCP"));
}

// Three menus times four keys give twelve rows, tagged for example "export_button Down".
void WindowTest::arrow_keys_on_a_menu_choose_nothing_data() {
  QTest::addColumn<QString>("menu");
  QTest::addColumn<int>("key");
  for (const char* menu : {"export_button", "theme_combo", "proto_filter_combo"}) {
    for (const auto& [name, key] : {std::pair{"Down", Qt::Key_Down}, {"Up", Qt::Key_Up},
                                    {"PageDown", Qt::Key_PageDown}, {"End", Qt::Key_End}}) {
      const QByteArray tag = QByteArray(menu) + ' ' + name;
      QTest::newRow(tag.constData()) << QString::fromLatin1(menu) << int(key);
    }
  }
}

// On a plain QComboBox these keys can change the entry and report it as the user's choice, which
// here could switch the theme or start an export merely by moving through the window with the
// keyboard.
void WindowTest::arrow_keys_on_a_menu_choose_nothing() {
  QFETCH(QString, menu);
  QFETCH(int, key);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowActive(gui_.get()));
  // The casts bring the menu pointers to their common base, as the conditional operator needs a
  // single result type.
  QComboBox* box = menu == "export_button" ? static_cast<QComboBox*>(gui_->export_button)
                   : menu == "theme_combo" ? static_cast<QComboBox*>(gui_->theme_combo)
                                           : static_cast<QComboBox*>(gui_->proto_filter_combo);
  // textActivated is emitted for a choice by the user and not for a change made in code, so its
  // count shows whether the key was taken as a choice.
  QSignalSpy chosen(box, &QComboBox::textActivated);
  const QString before = box->currentText();
  box->setFocus();
  QTest::keyClick(box, static_cast<Qt::Key>(key));
  QCOMPARE(chosen.count(), 0);
  QCOMPARE(box->currentText(), before);
  QTRY_VERIFY(box->view()->isVisible());  // the key opened the list instead
  // Closing the list without confirming must not count as a choice either, so the count is checked
  // once more afterwards.
  box->hidePopup();
  QCOMPARE(chosen.count(), 0);
  QCOMPARE(gui_->current_theme_name, std::string("Equipo Azul"));
}

void WindowTest::wheel_over_a_menu_changes_nothing() {
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  for (QComboBox* menu : {static_cast<QComboBox*>(gui_->export_button),
                          static_cast<QComboBox*>(gui_->theme_combo),
                          static_cast<QComboBox*>(gui_->proto_filter_combo)}) {
    const QString before = menu->currentText();
    const QPointF at(menu->width() / 2.0, menu->height() / 2.0);
    // An angle delta of -120 is one notch of an ordinary wheel, turned down. On a plain QComboBox
    // this would step to the next entry, for the export menu from its title to HTML.
    QWheelEvent wheel(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the text can be compared straight away
    // without waiting.
    QApplication::sendEvent(menu, &wheel);
    QCOMPARE(menu->currentText(), before);
  }
  QCOMPARE(gui_->current_theme_name, std::string("Equipo Azul"));
}

void WindowTest::export_menu_shows_its_title_after_a_choice_data() {
  QTest::addColumn<int>("index");
  // The number is the entry's index in the menu; index 0 is the title, which can be picked like
  // the formats.
  QTest::newRow("HTML") << 1;
  QTest::newRow("XLSX") << 2;
  QTest::newRow("PDF") << 3;
  QTest::newRow("the title itself") << 0;
}

void WindowTest::export_menu_shows_its_title_after_a_choice() {
  QFETCH(int, index);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowActive(gui_.get()));
  QSignalSpy chosen(gui_->export_button, &QComboBox::textActivated);
  // Chosen the way the operator does: open the list, pick the entry, confirm.
  gui_->export_button->showPopup();
  QAbstractItemView* list = gui_->export_button->view();
  QTRY_VERIFY(list->isVisible());
  // This only highlights the entry. Nothing is chosen until Return is pressed in the list.
  list->setCurrentIndex(list->model()->index(index, 0));
  QTest::keyClick(list, Qt::Key_Return);
  QTRY_COMPARE(chosen.count(), 1);
  // The signal must carry the chosen entry although the box falls back to its title: for index 3
  // it says "PDF" while currentText() reads "Exportar a...". A handler therefore has to use the
  // signal's argument and not ask the box. Picking the title emits the signal as well.
  QCOMPARE(chosen.at(0).at(0).toString(), gui_->export_button->itemText(index));
  QCOMPARE(gui_->export_button->currentText(), QStringLiteral("Exportar a..."));
  QCOMPARE(gui_->export_button->currentIndex(), 0);
}

void WindowTest::settings_view_and_back_keep_the_main_view() {
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  // The tab, both entries and the protocol are moved away from their start-up values, so a main
  // view that was rebuilt or reset on the way back would be noticed.
  gui_->notebook->setCurrentIndex(2);
  QTest::keyClicks(gui_->ip_filter_entry, "192.168.1.10");
  QTest::keyClicks(gui_->port_filter_entry, "443");
  // Index 2 is UDP, after Cualquiera and TCP; the check at the end expects that text.
  gui_->proto_filter_combo->setCurrentIndex(2);
  gui_->log_alert("antes de la configuración", LogLevel::Info);
  test::drain_events(*gui_);

  QTest::mouseClick(gui_->settings_btn, Qt::LeftButton);
  // isVisible() is true only when the ancestors are shown too, which is why the window was exposed
  // first.
  QVERIFY(gui_->settings_container->isVisible());
  QVERIFY(!gui_->main_container->isVisible());
  QVERIFY(!gui_->sidebar_frame->isVisible());  // the whole window, sidebar included
  for (const char* text : {"Configuración del Sistema", "Información del Sistema",
                           "Versión de App: 2.1.0", "Sistema Operativo: Windows 11 Fluent"}) {
    // The search also finds hidden labels, so visibility is checked separately, after the null
    // check.
    QLabel* label = label_with_text(gui_->settings_container, QString::fromUtf8(text));
    QVERIFY2(label != nullptr && label->isVisible(), text);
  }
  // The result can be dereferenced here because a missing label would already have ended the test
  // in the loop above.
  QCOMPARE(label_with_text(gui_->settings_container, "Configuración del Sistema")->font(),
           gui_->header_font);
  QCOMPARE(label_with_text(gui_->settings_container, "Información del Sistema")->font(),
           gui_->header_font);
  QCOMPARE(gui_->back_button->text(), QString::fromUtf8("\u2190 Volver"));
  QCOMPARE(gui_->back_button->width(), 80);
  QCOMPARE(gui_->st_header->height(), 60);
  QCOMPARE(gui_->update_button->text(), QStringLiteral("Buscar Actualizaciones"));
  // Lines logged meanwhile are there on the way back.
  gui_->log_alert("durante la configuración", LogLevel::Tcp);
  test::drain_events(*gui_);

  QTest::mouseClick(gui_->back_button, Qt::LeftButton);
  QVERIFY(gui_->main_container->isVisible());
  QVERIFY(!gui_->settings_container->isVisible());
  QCOMPARE(gui_->notebook->currentIndex(), 2);
  QCOMPARE(gui_->ip_filter_entry->text(), QStringLiteral("192.168.1.10"));
  QCOMPARE(gui_->port_filter_entry->text(), QStringLiteral("443"));
  QCOMPARE(gui_->proto_filter_combo->currentText(), QStringLiteral("UDP"));
  // An exact comparison: besides keeping both lines in order, switching views must not log
  // anything of its own.
  QCOMPARE(lines_of(*gui_), QStringList({"antes de la configuración", "durante la configuración"}));
}

void WindowTest::update_button_shows_the_information_box() {
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  gui_->show_settings_view();
  // The second round shows that closing the box leaves the button working and the settings view in
  // place.
  for (int round = 0; round < 2; ++round) {
    QString title, text;
    // The initial values differ from the expected ones, so if no box was seen the comparisons fail
    // instead of passing on leftovers.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // The click below blocks while the modal box is open, so nothing after it can close the box.
    // The timer fires inside the box's own event loop, and so it has to be started before the
    // click.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer may fire before the box is up; it then simply tries again 10 ms later.
      if (box == nullptr) return;
      // Stopped before the box is accepted, so the handler does not run again for this round. The
      // box's properties are copied out first, since the box may no longer exist once the click
      // returns.
      closer.stop();
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      modal = box->isModal();
      box->accept();
    });
    closer.start();
    QTest::mouseClick(gui_->update_button, Qt::LeftButton);  // returns once the box is closed
    QCOMPARE(title, QString::fromUtf8("Estás actualizado"));
    QCOMPARE(text, QString::fromUtf8("Tienes la última versión disponible."));
    QCOMPARE(icon, QMessageBox::Information);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
    QCOMPARE(gui_->window_cell->currentWidget(), gui_->settings_container);
  }
}

void WindowTest::guide_sections_in_order_and_wrapped() {
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  // The guide's tab has to be the current one for its labels to be laid out; the sort and the size
  // checks below depend on real positions.
  gui_->notebook->setCurrentIndex(3);
  QWidget* content = gui_->guide_frame->widget();
  // findChildren follows the object tree, which need not match the order on screen, so the labels
  // are sorted by their vertical position before being paired.
  QList<QLabel*> labels = content->findChildren<QLabel*>();
  std::sort(labels.begin(), labels.end(),
            [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
  const QStringList titles = {"Bienvenido", QString::fromUtf8("Guía Rápida"), "Mapa de Amenazas",
                              "Grafo de Conexiones", QString::fromUtf8("Solución de Problemas")};
  // Checked before the loop because it indexes two labels per title: five titles need exactly ten
  // labels.
  QCOMPARE(labels.size(), 2 * titles.size());
  for (qsizetype i = 0; i < titles.size(); ++i) {
    // Titles and texts alternate from top to bottom. For i = 2, label 4 is "Mapa de Amenazas" and
    // label 5 is its text.
    QLabel* title = labels[2 * i];
    QLabel* text = labels[2 * i + 1];
    QCOMPARE(title->text(), titles[i]);
    QCOMPARE(title->font(), gui_->header_font);
    QCOMPARE(text->text(), guide_content()[static_cast<std::size_t>(i)].text);
    QCOMPARE(text->font(), gui_->main_font);
    QVERIFY(text->wordWrap());
    QVERIFY(text->width() <= 600);
    QCOMPARE(text->x(), title->x());  // both at the left edge
  }
  // Three line breaks mean four steps in the quick guide, and the two below mean three lines under
  // troubleshooting. They are checked in the source text, since wrapping adds rows on screen but
  // no '\n'.
  QCOMPARE(guide_content()[1].text.count('\n'), 3);
  QCOMPARE(guide_content()[4].text.count('\n'), 2);
  // The Npcap line is wider than 600 pixels: three text lines take more than three rows.
  QLabel* troubleshooting = labels.last();
  const int row = QFontMetrics(troubleshooting->font()).lineSpacing();
  QVERIFY(troubleshooting->height() >= 4 * row);
  // Taller than the tab in a small window: the guide scrolls.
  gui_->resize(900, 400);
  // A scroll bar's maximum stays 0 while the content fits, so a positive value proves there is
  // something to scroll to. It is retried until the new size has reached the layout.
  QTRY_VERIFY(gui_->guide_frame->verticalScrollBar()->maximum() > 0);
}

// Stopping without a running capture must leave no trace: no stop line in the log, the same status
// text, and a theme menu that can still be used.
void WindowTest::stop_while_stopped_changes_nothing() {
  gui_->stop_sniffing();
  test::drain_events(*gui_);
  QCOMPARE(gui_->event_log().log_data_size(), std::size_t{0});
  QCOMPARE(gui_->status_label->text(), QStringLiteral("Estado: Detenido"));
  QVERIFY(gui_->theme_combo->isEnabled());
}

void WindowTest::set_ip_filter_replaces_the_entry_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("address");
  QTest::newRow("replaces an address") << "192.168.1.1" << "10.0.0.5";
  QTest::newRow("fills an empty entry") << "" << "10.0.0.5";
  // The old text is longer than the new address, so a call that overwrote only the first
  // characters, or appended, would leave a visible remainder.
  QTest::newRow("replaces a longer text") << "172.16.254.254 extra" << "1.2.3.4";
}

void WindowTest::set_ip_filter_replaces_the_entry() {
  QFETCH(QString, before);
  QFETCH(QString, address);
  // The starting text is set directly and not typed, so this test needs neither a shown window nor
  // keyboard focus.
  gui_->ip_filter_entry->setText(before);
  gui_->set_ip_filter(address);
  QCOMPARE(gui_->ip_filter_entry->text(), address);
}

KAVRELO_APP_TEST_MAIN(WindowTest)
#include "window_test.moc"
