// Each theme's colours on the window, chosen from the theme menu, with lines logged before the
// change recoloured too.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

#include "app/application_gui.h"
#include "app/option_menu.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;
using kavrelo::test::hex;

class ThemeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;

  // As the operator does it: the menu shows the name and its handler runs.
  void choose_theme(const QString& name) {
    const int index = gui_->theme_combo->findText(name);
    QVERIFY(index >= 0);
    gui_->theme_combo->setCurrentIndex(index);
    Q_EMIT gui_->theme_combo->textActivated(name);
  }

 private Q_SLOTS:
  void init() {
    home_ = std::make_unique<test::TempDataHome>();
    gui_ = std::make_unique<ApplicationGUI>();
    gui_->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  }
  void cleanup() {
    gui_.reset();
    home_.reset();
  }

  void theme_colours_data();
  void theme_colours();
  void startup_look_is_equipo_azul();
  void unknown_name_changes_nothing();
};

void ThemeTest::theme_colours_data() {
  QTest::addColumn<QString>("before");  // the theme in force while the old lines are logged
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("button_text");
  QTest::addColumn<QString>("fg");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("alert");
  QTest::addColumn<bool>("light");
  QTest::newRow("Equipo Azul") << "Apple" << "#61dafb" << "#000000" << "#2b2b2b" << "#ffffff"
                               << "#ff6b6b" << false;
  QTest::newRow("Hacker") << "Equipo Azul" << "#00ff00" << "#000000" << "#0d0d0d" << "#ffa500"
                          << "#ff0000" << false;
  QTest::newRow("Apple") << "Hacker" << "#007aff" << "#f3f3f3" << "#ffffff" << "#1d1d1f"
                         << "#ff3b30" << true;
}

void ThemeTest::theme_colours() {
  QFETCH(QString, before);
  QFETCH(QString, button);
  QFETCH(QString, button_text);
  QFETCH(QString, fg);
  QFETCH(QString, status);
  QFETCH(QString, alert);
  QFETCH(bool, light);
  const QString theme = QString::fromUtf8(QTest::currentDataTag());

  choose_theme(before);
  gui_->log_alert("ALERTA: antes 10.0.0.1 -> 10.0.0.2");  // no level given: an alert
  gui_->log_alert("10.0.0.1 -> 10.0.0.2 | Puerto TCP: 1->2 Banderas: S", LogLevel::Tcp);
  gui_->log_alert("otro paquete", LogLevel::Info);
  test::drain_events(*gui_);
  choose_theme(theme);
  gui_->log_alert("ALERTA: después", LogLevel::Alert);
  gui_->log_alert("datagrama", LogLevel::Udp);
  test::drain_events(*gui_);

  QCOMPARE(QString::fromStdString(gui_->current_theme_name), theme);
  QCOMPARE(gui_->theme_combo->currentText(), theme);
  QCOMPARE(hex(gui_->capture_button->palette().color(QPalette::Button)), button);
  QCOMPARE(hex(gui_->capture_button->palette().color(QPalette::ButtonText)), button_text);
  QCOMPARE(hex(gui_->notebook->palette().color(QPalette::Window)), fg);
  QCOMPARE(hex(gui_->status_label->palette().color(QPalette::WindowText)), status);
  QCOMPARE(gui_->status_label->text(), QStringLiteral("Estado: Detenido"));

  // What is painted: the tab page and the log view on FG.
  const QImage page = gui_->notebook->currentWidget()->grab().toImage();
  QCOMPARE(hex(page.pixelColor(page.width() / 2, page.height() - 3)), fg);
  const QImage log = gui_->log_text->viewport()->grab().toImage();
  QCOMPARE(hex(log.pixelColor(log.width() - 5, log.height() - 5)), fg);

  // Tag colours, for the lines logged under the previous theme as for the new ones.
  QCOMPARE(gui_->log_text->line_color(0).name(), alert);
  QCOMPARE(gui_->log_text->line_color(1).name(), QStringLiteral("#61dafb"));
  QCOMPARE(gui_->log_text->line_color(3).name(), alert);
  QCOMPARE(gui_->log_text->line_color(4).name(), QStringLiteral("#ffca28"));
  // Info lines follow the appearance's default text: dark on light, light on dark.
  const QColor info = gui_->log_text->line_color(2);
  QCOMPARE(info.lightness() < 128, light);

  // The appearance: the window follows light or dark, the indicators keep their colour.
  const QColor window = QApplication::palette().color(QPalette::Window);
  QCOMPARE(window.lightness() > 128, light);
  QCOMPARE(hex(gui_->fw_status_label->palette().color(QPalette::WindowText)),
           QStringLiteral("#64ffda"));
  const QColor panel = gui_->sidebar_frame->palette().color(QPalette::Window);
  QCOMPARE(panel.lightness() > 128, light);
}

void ThemeTest::startup_look_is_equipo_azul() {
  QCOMPARE(hex(gui_->capture_button->palette().color(QPalette::Button)), QStringLiteral("#61dafb"));
  QCOMPARE(hex(gui_->capture_button->palette().color(QPalette::ButtonText)),
           QStringLiteral("#000000"));
  QCOMPARE(hex(gui_->notebook->palette().color(QPalette::Window)), QStringLiteral("#2b2b2b"));
  QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
  QCOMPARE(gui_->current_palette().accent, std::string("#61dafb"));
}

void ThemeTest::unknown_name_changes_nothing() {
  choose_theme("Hacker");
  gui_->apply_theme("Solarized");
  QCOMPARE(gui_->current_theme_name, std::string("Hacker"));
  QCOMPARE(hex(gui_->notebook->palette().color(QPalette::Window)), QStringLiteral("#0d0d0d"));
}

KAVRELO_APP_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
