#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace kavrelo {
class ApplicationGUI;
}

namespace kavrelo::test {

// A fresh, empty per-user data home for the window's store: APPDATA (which the store prefers
// on every platform) and XDG_DATA_HOME point into a new temporary folder while it lives.
class TempDataHome {
 public:
  TempDataHome();
  ~TempDataHome();
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  QString path() const { return dir_.path(); }
  // Points the store at this path instead (for a data home that cannot be used).
  void point_at(const QString& path);

 private:
  QTemporaryDir dir_;
  QByteArray old_appdata_, old_xdg_;
  bool had_appdata_, had_xdg_;
};

// Runs the GUI event loop until every queued log line has been inserted and written by the
// store thread, and the map steps after the writes have run (at most 5 s).
void drain_events(ApplicationGUI& gui);
// The same, without waiting for the store (for a store that another program holds locked).
void drain_queue(ApplicationGUI& gui);

// Colour names compared in one form (#rrggbb, lower case).
QString hex(const QColor& color);

}  // namespace kavrelo::test

// Qt Test form of the root rule: skip with the reason when not root, fail under CI=true.
// Needs tests/support/root_guard.h (running_as_root, running_in_ci).
#define KAVRELO_QT_REQUIRE_ROOT()                                                          \
  do {                                                                                     \
    if (!::kavrelo::test::running_as_root()) {                                             \
      if (::kavrelo::test::running_in_ci())                                                \
        QFAIL("this test needs root (network namespaces, nft, live capture) and CI=true "  \
              "forbids skipping it");                                                      \
      QSKIP("needs root: network namespaces, nft and live capture; run the test command "  \
            "as root");                                                                    \
    }                                                                                      \
  } while (0)

// main() of a test executable: offscreen platform unless one is chosen, one QApplication.
#define KAVRELO_APP_TEST_MAIN(TestClass)                                 \
  int main(int argc, char** argv) {                                     \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                 \
      qputenv("QT_QPA_PLATFORM", "offscreen");                          \
    QApplication app(argc, argv);                                       \
    TestClass test;                                                     \
    return QTest::qExec(&test, argc, argv);                             \
  }
