// The reputation page handed to the system's browser end to end: the window runs on a private
// X server (the offscreen platform opens no URLs), with a stand-in xdg-open first on PATH that
// records what it was asked to open, and once with no browser at all.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application_gui.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;

class BrowserHandoffTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  // In this order: the platform remembers a browser once it found one.
  void no_browser_is_said_in_a_message_box();
  void reputation_page_goes_to_the_system_browser();

 private:
  std::unique_ptr<test::TempDataHome> home_;
  std::unique_ptr<ApplicationGUI> gui_;
};

void BrowserHandoffTest::initTestCase() {
  home_ = std::make_unique<test::TempDataHome>();
  gui_ = std::make_unique<ApplicationGUI>();
  gui_->resize(900, 700);
  gui_->show();
  QVERIFY(QTest::qWaitForWindowExposed(gui_.get()));
  gui_->log_alert("DEFENSA ACTIVA: 203.0.113.7 bloqueada automáticamente.");
  test::drain_events(*gui_);
}

void BrowserHandoffTest::cleanupTestCase() {
  gui_.reset();
  home_.reset();
}

void BrowserHandoffTest::no_browser_is_said_in_a_message_box() {
  // Nothing to start a browser with: no xdg-open, no BROWSER, no known browser on PATH.
  QTemporaryDir empty;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", empty.path().toLocal8Bit());
  qunsetenv("BROWSER");
  qunsetenv("DEFAULT_BROWSER");
  gui_->lookup_ip_reputation("203.0.113.7");
  qputenv("PATH", path);
  QMessageBox* box = gui_->findChild<QMessageBox*>("browser_failure_box");
  QVERIFY(box != nullptr);
  QVERIFY(box->isVisible());
  QVERIFY(box->text().contains("https://www.abuseipdb.com/check/203.0.113.7"));
  box->close();
  QTRY_COMPARE(gui_->findChildren<QMessageBox*>().size(), 0);
}

void BrowserHandoffTest::reputation_page_goes_to_the_system_browser() {
  QTemporaryDir bin;
  const QString record = bin.filePath("opened.txt");
  {
    QFile file(bin.filePath("xdg-open"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);

  // A real right-press on the block report, then a click on its reputation entry.
  LogView& view = *gui_->log_text;
  QPoint at(-1, -1);
  for (int y = 0; y < view.viewport()->height() && at.y() < 0; ++y) {
    if (view.line_at(QPoint(20, y)) == std::size_t{0}) at = QPoint(20, y + 2);
  }
  QTest::mousePress(view.viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, at);
  QMenu* menu = nullptr;
  QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
  QTRY_VERIFY(menu->isVisible());
  QAction* lookup = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == "Buscar reputación de 203.0.113.7") lookup = action;
  }
  QVERIFY(lookup != nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(lookup).center());
  qputenv("PATH", path);

  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
  QFile opened(record);
  QVERIFY(opened.open(QIODevice::ReadOnly));
  QCOMPARE(QString::fromUtf8(opened.readAll()),
           QStringLiteral("https://www.abuseipdb.com/check/203.0.113.7\n"));
  QCOMPARE(gui_->findChildren<QMessageBox*>().size(), 0);
}

int main(int argc, char** argv) {
  // A private X server on a display it picks itself; it goes with this process.
  QCoreApplication::setSetuidAllowed(false);
  int display = -1;
  QProcess xvfb;
  {
    int fds[2];
    if (pipe(fds) != 0) return 2;
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x1024x24")});
    xvfb.setChildProcessModifier([fd = fds[0]] { ::close(fd); });
    xvfb.start();
    ::close(fds[1]);
    if (!xvfb.waitForStarted(10000)) {
      std::fprintf(stderr, "Xvfb did not start (package xvfb)\n");
      return 2;
    }
    char buffer[32] = {};
    std::size_t used = 0;
    while (used + 1 < sizeof buffer) {
      const ssize_t got = ::read(fds[0], buffer + used, sizeof buffer - 1 - used);
      if (got <= 0) break;
      used += static_cast<std::size_t>(got);
      if (std::memchr(buffer, '\n', used) != nullptr) break;
    }
    ::close(fds[0]);
    display = std::atoi(buffer);
    if (used == 0) {
      std::fprintf(stderr, "Xvfb gave no display number\n");
      return 2;
    }
  }
  qputenv("DISPLAY", ":" + QByteArray::number(display));
  qputenv("QT_QPA_PLATFORM", "xcb");
  int status = 0;
  {
    QApplication app(argc, argv);
    BrowserHandoffTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  return status;
}

#include "browser_handoff_test.moc"
