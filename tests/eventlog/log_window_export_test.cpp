// A long run in a deliberately small window, read back the ways the window's users read it:
// log_data, the log view's line_text and an HTML export written while lines keep coming (so
// the window moves on under the export). Part of the run meets another program's lock, and a
// stretch of the lines held up by it is refused by the store once the lock goes: those lines
// are never stored, yet every reader finds them in their places.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "export/export_format.h"
#include "export/export_job.h"
#include "export/export_writer.h"
#include "tests/store/temp_data_home.h"
#include "views/log_view.h"

namespace kavrelo {
namespace {

using test::RawDb;
using test::TempDataHome;

constexpr std::size_t kWindow = std::size_t{4} << 20;
constexpr std::size_t kLines = 2000000;
constexpr std::size_t kLockFrom = 900000, kLockTo = 1000000;          // another program's lock
constexpr std::size_t kRefusedFrom = 940000, kRefusedTo = 952000;     // met by it, then refused
constexpr std::size_t kLaterLines = 200000;                           // logged during the export
constexpr int kHistory = 60;
constexpr std::chrono::seconds kSettle{60};  // generous: the machine may be loaded

// Line i of the run: packet lines of two levels, an alert now and then; texts with the
// characters an HTML page must escape.
std::string message_of(std::size_t i) {
  std::string text;
  if (i >= kRefusedFrom && i < kRefusedTo) text = "rechazada ";
  if (i % 1000 == 0) text += "ALERTA: Tráfico alto <";
  text += "10.0.";
  text += std::to_string(i / 250 % 250);
  text += '.';
  text += std::to_string(i % 250);
  text += " -> 192.0.2.1 | n.º ";
  text += std::to_string(i);
  if (i % 1000 == 0) text += "> & más";
  return text;
}
LogLevel level_of(std::size_t i) {
  if (i % 1000 == 0) return LogLevel::Alert;
  return i % 2 ? LogLevel::Tcp : LogLevel::Udp;
}
// Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::to_string(n).
std::string history_of(int i) {
  std::string text = "historia ";
  text += std::to_string(i);
  return text;
}
std::string later_of(std::size_t i) {
  std::string text = "después ";
  text += std::to_string(i);
  return text;
}

// The cells of an HTML table, in document order, with their character references resolved:
// read piece by piece, so that a large page is never held whole.
class TableCells {
 public:
  explicit TableCells(const std::string& path) : in_(path, std::ios::binary) {}
  bool opened() const { return in_.is_open(); }

  // The next cell: its tag ("td" or "th") and text; false at the end of the file.
  bool next(std::string& tag, std::string& text) {
    for (;;) {
      const std::size_t open = buffer_.find("<t", pos_);
      if (open != std::string::npos && open + 3 < buffer_.size()) {
        const char kind = buffer_[open + 2];
        const char after = buffer_[open + 3];
        if ((kind != 'd' && kind != 'h') || (after != '>' && after != ' ')) {
          pos_ = open + 2;
          continue;
        }
        const std::size_t start = buffer_.find('>', open);
        const std::size_t end = start == std::string::npos ? start : buffer_.find('<', start);
        if (end != std::string::npos && end + 5 <= buffer_.size()) {
          tag = std::string("t") + kind;
          text = resolve(std::string_view(buffer_).substr(start + 1, end - start - 1));
          closed_right_ = closed_right_ && buffer_.compare(end, 5, "</" + tag + ">") == 0;
          pos_ = end;
          return true;
        }
      }
      // The cell goes on in the next piece of the file.
      if (!more(open == std::string::npos ? buffer_.size() : open)) return false;
    }
  }
  // Every cell ended with its own closing tag.
  bool closed_right() const { return closed_right_; }

 private:
  bool more(std::size_t keep_from) {
    if (!in_) return false;
    buffer_.erase(0, std::min({keep_from, pos_, buffer_.size()}));
    pos_ = 0;
    std::string piece(std::size_t{1} << 20, '\0');
    in_.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.resize(static_cast<std::size_t>(in_.gcount()));
    if (piece.empty()) return false;
    buffer_ += piece;
    return true;
  }
  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  // Named references a writer may use for these texts, and numeric ones.
  static std::string resolve(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
      if (semi == std::string_view::npos) {
        out += text[i];
        continue;
      }
      const std::string_view name = text.substr(i + 1, semi - i - 1);
      if (name == "amp") {
        out += '&';
      } else if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "quot") {
        out += '"';
      } else if (name == "apos") {
        out += '\'';
      } else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        append_utf8(out, static_cast<std::uint32_t>(
                             std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10)));
      } else {
        out += '&';  // not a reference: the text itself
        continue;
      }
      i = semi;
    }
    return out;
  }

  std::ifstream in_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool closed_right_ = true;
};

struct ViewUpdater : EventLogListener {
  LogView* view = nullptr;
  void on_lines_appended() override { view->lines_appended(); }
  void on_alert_stored(std::string_view) override {}
};

// Runs the event loop (the drains) until done() holds or the deadline passes.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > std::chrono::milliseconds(limit).count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(LogWindowExportTest, ALongRunInASmallWindowReadsBackWholeThroughLogDataTheViewAndAnExport) {
  TempDataHome home;
  DatabaseManager store;
  for (int i = 0; i < kHistory; ++i) {
    store.add_log("2024-05-01 10:00:00", "info", history_of(i));
  }
  RawDb(home.db_file())
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message LIKE 'rechazada%' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  QObject gui;  // where the posted drains run
  std::unique_ptr<EventLog> log_owner;
  log_owner = std::make_unique<EventLog>(
      store,
      [&gui, &log_owner] {
        QMetaObject::invokeMethod(&gui, [&log_owner] { log_owner->drain(); }, Qt::QueuedConnection);
      },
      kWindow);
  EventLog& log = *log_owner;
  log.load_historical_logs();
  LogView view(log);
  ViewUpdater updater;
  updater.view = &view;
  log.set_listener(&updater);
  view.resize(700, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  std::unique_ptr<RawDb> locker;
  for (std::size_t i = 0; i < kLines;) {
    if (i == kLockFrom) {
      locker = std::make_unique<RawDb>(home.db_file());
      locker->exec("BEGIN EXCLUSIVE");
    }
    if (i == kLockTo) locker.reset();  // rolls back: the held-up lines are written, or refused
    for (std::size_t k = 0; k < 20000; ++k, ++i) log.log_alert(message_of(i), level_of(i));
    if (locker) {
      ASSERT_TRUE(run_until([&] { return log.queued() == 0; }, kSettle));
    } else {
      ASSERT_TRUE(log.flush(kSettle));
    }
  }
  ASSERT_TRUE(log.flush(kSettle));
  QApplication::processEvents();
  EXPECT_GE(log.unstored_lines(), kRefusedTo - kRefusedFrom);
  EXPECT_GT(log.lines().resident_from(), kLines / 2) << "nothing was released";

  // log_data: the run in order, with the one report of the refused batches where it was logged.
  ASSERT_EQ(log.log_data_size(), kLines + 1);
  std::size_t report_at = kLines;
  for (std::size_t i = 0, expected = 0; i < log.log_data_size(); ++i) {
    const LogEntry entry = log.log_data(i);
    ASSERT_EQ(entry.timestamp.size(), 19u) << i;
    if (entry.message.rfind("ERROR_CRITICO: ", 0) == 0 && report_at == kLines) {
      report_at = i;
      continue;
    }
    ASSERT_EQ(entry.message, message_of(expected)) << i;
    ASSERT_EQ(entry.level, level_of(expected)) << i;
    ++expected;
  }
  ASSERT_GT(report_at, kLockFrom) << "the report comes once the refused lines met the store";
  ASSERT_LT(report_at, kLines);
  // What log_data entry i holds, as logged.
  const auto logged = [&](std::size_t i) { return message_of(i < report_at ? i : i - 1); };

  // The view, anywhere: history rows, then the run, as "[timestamp] message".
  std::mt19937 random(5);
  for (int n = 0; n < 3000; ++n) {
    const std::size_t i = n < 200 ? random() % kHistory
                                  : random() % log.size();
    const std::string shown = view.line_text(i).toStdString();
    ASSERT_EQ(shown.substr(0, 1), "[") << i;
    ASSERT_EQ(shown.substr(20, 2), "] ") << i << ": " << shown;
    if (i < 50) {
      ASSERT_EQ(shown.substr(22), history_of(kHistory - 50 + static_cast<int>(i))) << i;
    } else if (i - 50 != report_at) {
      ASSERT_EQ(shown.substr(22), logged(i - 50)) << i;
    }
  }

  // An export of everything logged so far, while more lines come and push the window on.
  const std::size_t count = log.log_data_size();
  const std::size_t resident_before = log.lines().resident_from();
  const QString path = QString::fromStdString((home.root() / "registro.html").string());
  ExportJob job(
      count,
      [&log](std::size_t i) {
        const LineView line = log.log_data_view(i);
        return ExportEntry{line.timestamp, line.level_text, line.message};
      },
      [path] { return make_export_writer(ExportFormat::Html, path, HtmlColors{"#000000", "#00FF41"}); });
  QSignalSpy finished(&job, &ExportJob::finished);
  std::thread flood([&] {
    for (std::size_t i = 0; i < kLaterLines; ++i) {
      log.log_alert(later_of(i), LogLevel::Info);
      if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  job.start();
  const bool ended = run_until([&] { return finished.count() > 0; }, std::chrono::seconds(600));
  flood.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(finished.at(0).at(0).value<ExportJob::Outcome>(), ExportJob::Outcome::Written)
      << finished.at(0).at(1).toString().toStdString();
  ASSERT_TRUE(log.flush(kSettle));
  EXPECT_GT(log.lines().resident_from(), resident_before) << "the window stood still";

  TableCells cells(path.toStdString());
  ASSERT_TRUE(cells.opened());
  std::string tag, text;
  for (const char* name : {"timestamp", "level", "message"}) {
    ASSERT_TRUE(cells.next(tag, text));
    ASSERT_EQ(tag, "th");
    ASSERT_EQ(text, name);
  }
  std::size_t entries = 0;
  std::string timestamp, level;
  while (cells.next(tag, timestamp)) {
    ASSERT_EQ(tag, "td") << entries;
    ASSERT_TRUE(cells.next(tag, level)) << entries;
    ASSERT_TRUE(cells.next(tag, text)) << entries;
    ASSERT_LT(entries, count) << "more entries than were logged when the export began";
    const LogEntry entry = log.log_data(entries);
    ASSERT_EQ(timestamp, entry.timestamp) << entries;
    ASSERT_EQ(level, level_text(entry.level)) << entries;
    ASSERT_EQ(text, entry.message) << entries;
    if (entries != report_at) {
      ASSERT_EQ(text, logged(entries)) << entries;
      ASSERT_EQ(level, level_text(level_of(entries < report_at ? entries : entries - 1)))
          << entries;
    }
    ++entries;
  }
  EXPECT_EQ(entries, count);
  EXPECT_TRUE(cells.closed_right());
  log.set_listener(nullptr);
}

}  // namespace
}  // namespace kavrelo
