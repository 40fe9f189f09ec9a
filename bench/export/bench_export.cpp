// The log export against Debian's Python writers of the same three columns, each a whole
// process that makes the same lines, keeps them (our line store, the peer's list of entries)
// and writes them from there: HTML against pandas to_html and a plain loop, XLSX against
// XlsxWriter (constant memory) and openpyxl (write only), PDF against ReportLab platypus.
// Runs in rounds (ours, then each peer) and prints every run: seconds, peak memory and the
// ratio to ours of the same round; for our own export also the time of the export alone, the
// longest GUI-thread stall and the memory it added beside the line store's size (the stall is
// also measured in a separate idle process for as long, at most 10 s, since a loaded machine's
// scheduling alone delays a timer). Then per peer the best times' ratio and the median of the
// rounds' ratios.
//
//   bench_export [--lines N] [--pdf-lines M] [--dir FOLDER] [--only html|xlsx|pdf] [--runs N]
//   (1,000,000 lines, 100,000 for the PDF)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include "eventlog/log_lines.h"
#include "export/export_job.h"
#include "export/export_writer.h"
#include "stall_meter.h"

extern char** environ;

namespace {

constexpr kavrelo::LogLevel kLevels[] = {kavrelo::LogLevel::Tcp,  kavrelo::LogLevel::Udp,
                                kavrelo::LogLevel::Icmp, kavrelo::LogLevel::Arp,
                                kavrelo::LogLevel::Alert, kavrelo::LogLevel::Info};

}  // namespace

using namespace kavrelo;
using kavrelo::bench::StallMeter;

namespace {

void append_number(std::string& out, std::size_t value, int width = 0) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out += '0';
  out.append(digits, end);
}

// The same lines as peers.py's log_line.
void log_line(std::size_t i, std::string& ts, std::string& message) {
  ts = "2026-12-21 ";
  append_number(ts, (i / 3600) % 24, 2);
  ts += ':';
  append_number(ts, (i / 60) % 60, 2);
  ts += ':';
  append_number(ts, i % 60, 2);
  message.clear();
  if (i % 50 == 0) {
    message += "ALERTA: Alto volumen de tráfico: 10.0.";
    append_number(message, (i >> 8) & 255);
    message += '.';
    append_number(message, i & 255);
    message += " -> 192.168.1.";
    append_number(message, i % 250);
    message += " (";
    append_number(message, 1000 + i % 9000);
    message += " pkts) <&>";
  } else {
    message += "10.";
    append_number(message, (i >> 16) & 255);
    message += '.';
    append_number(message, (i >> 8) & 255);
    message += '.';
    append_number(message, i & 255);
    message += " -> 192.168.1.";
    append_number(message, i % 250);
    message += " | Puerto TCP: ";
    append_number(message, 1024 + i % 60000);
    message += "->443 Banderas: PA";
  }
}

std::size_t resident_bytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Child: fills a line store as the event log does, then exports it as the window does.
int write_ours(const std::string& format_name, std::size_t lines, const std::string& path) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_export";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const ExportFormat format = format_name == "html"   ? ExportFormat::Html
                              : format_name == "xlsx" ? ExportFormat::Xlsx
                                                      : ExportFormat::Pdf;
  LogLines store;
  std::string ts, message;
  for (std::size_t i = 0; i < lines; ++i) {
    log_line(i, ts, message);
    store.append(ts, kLevels[i % 6], message);
  }
  const std::size_t before = resident_bytes();

  StallMeter stalls;  // how long the GUI thread was busy

  const QString target = QString::fromStdString(path);
  ExportJob job(
      lines,
      [&store](std::size_t i) {
        const LineView line = store[i];
        return ExportEntry{line.timestamp, line.level_text, line.message};
      },
      [format, target] { return make_export_writer(format, target, {"#202020", "#61dafb"}); });
  QEventLoop loop;
  bool ok = false;
  QObject::connect(&job, &ExportJob::finished, [&](ExportJob::Outcome outcome, const QString& e) {
    ok = outcome == ExportJob::Outcome::Written;
    if (!ok) std::fprintf(stderr, "export failed: %s\n", qPrintable(e));
    loop.quit();
  });
  QElapsedTimer clock;
  clock.start();
  stalls.start();
  job.start();
  loop.exec();
  const double seconds = clock.nsecsElapsed() / 1e9;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  std::printf("%.3f %.1f %.1f %.1f\n", seconds, stalls.longest_late_ms(),
              mib(store.memory_bytes()), mib(peak > before ? peak - before : 0));
  return ok ? 0 : 1;
}

// Child: the same 5 ms timer with nothing else to do for `ms`: what the machine's own
// scheduling costs the loop. Prints the longest gap in milliseconds.
int idle_loop(int ms) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_export";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  StallMeter stalls;
  QTimer::singleShot(ms, &app, &QCoreApplication::quit);
  stalls.start();
  app.exec();
  std::printf("%.1f\n", stalls.longest_late_ms());
  return 0;
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  std::string out;
  bool ok = false;
};

// A whole process, timed from spawn to exit, with its peak resident memory.
Run run_process(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  QElapsedTimer clock;
  clock.start();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Run run;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, std::size_t(got));
  close(pipe_fds[0]);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = clock.nsecsElapsed() / 1e9;
  run.peak_mib = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double best_of(const std::vector<double>& seconds) {
  return seconds.empty() ? 0.0 : *std::min_element(seconds.begin(), seconds.end());
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) return idle_loop(std::atoi(argv[2]));
  if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
    return write_ours(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  std::size_t lines = 1000000, pdf_lines = 100000;
  std::string only;  // --only html|xlsx|pdf
  int runs = 1;      // --runs N: N rounds of every writer (a shared machine is noisy)
  std::string dir = std::filesystem::temp_directory_path() / "kavrelo_bench_export";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lines") == 0) lines = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--pdf-lines") == 0) pdf_lines = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::filesystem::create_directories(dir);
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const std::string peers = KAVRELO_BENCH_PEERS;

  struct Case {
    const char* format;
    std::size_t lines;
    std::vector<const char*> peer_writers;
  };
  const std::vector<Case> cases = {{"html", lines, {"html_pandas", "html_loop"}},
                                   {"xlsx", lines, {"xlsx_xlsxwriter", "xlsx_openpyxl"}},
                                   {"pdf", pdf_lines, {"pdf_reportlab"}}};
  std::printf("%-6s %9s %3s  %-18s %9s %9s %8s\n", "format", "lines", "run", "writer", "seconds",
              "peak MiB", "ratio");
  for (const Case& c : cases) {
    if (!only.empty() && only != c.format) continue;
    const std::string ours_path = dir + "/ours." + c.format;
    std::vector<double> ours_seconds;
    std::vector<std::vector<double>> peer_seconds(c.peer_writers.size()), ratios(c.peer_writers.size());
    // Round by round, ours then each peer, so that all of them see the machine's load of the
    // same minute.
    for (int round = 1; round <= runs; ++round) {
      const Run ours = run_process({self, "--write", c.format, std::to_string(c.lines), ours_path});
      double export_s = 0, stall_ms = 0, store_mib = 0, added_mib = 0, idle_stall_ms = 0;
      std::sscanf(ours.out.c_str(), "%lf %lf %lf %lf", &export_s, &stall_ms, &store_mib, &added_mib);
      const Run idle = run_process(
          {self, "--idle", std::to_string(static_cast<int>(std::min(10.0, export_s) * 1000))});
      std::sscanf(idle.out.c_str(), "%lf", &idle_stall_ms);
      if (ours.ok) ours_seconds.push_back(ours.seconds);
      std::printf("%-6s %9zu %3d  %-18s %9.2f %9.1f %8s%s\n", c.format, c.lines, round, "kavrelo",
                  ours.seconds, ours.peak_mib, "", ours.ok ? "" : "  FAILED");
      std::printf("%-6s %9s %3s  %-18s %9.2f   (export alone; longest GUI stall %.1f ms, %.1f ms with "
                  "the loop idle as long; store %.1f MiB, export added %.1f MiB = %.2fx the store)\n",
                  "", "", "", "", export_s, stall_ms, idle_stall_ms, store_mib, added_mib,
                  store_mib > 0 ? added_mib / store_mib : 0.0);
      std::fflush(stdout);
      for (std::size_t p = 0; p < c.peer_writers.size(); ++p) {
        const char* writer = c.peer_writers[p];
        const std::string peer_path = dir + "/" + writer + "." + c.format;
        const Run peer =
            run_process({"/usr/bin/python3", peers, writer, std::to_string(c.lines), peer_path});
        const double ratio = ours.ok && ours.seconds > 0 ? peer.seconds / ours.seconds : 0.0;
        if (peer.ok) peer_seconds[p].push_back(peer.seconds);
        if (peer.ok && ours.ok) ratios[p].push_back(ratio);
        std::printf("%-6s %9zu %3d  %-18s %9.2f %9.1f %7.1fx%s\n", c.format, c.lines, round, writer,
                    peer.seconds, peer.peak_mib, ratio, peer.ok ? "" : "  FAILED");
        std::fflush(stdout);
      }
    }
    for (std::size_t p = 0; p < c.peer_writers.size(); ++p) {
      std::printf("%-6s %9zu %3s  %-18s best %.2f s vs ours %.2f s = %.1fx; median of the rounds' "
                  "ratios %.1fx\n",
                  c.format, c.lines, "all", c.peer_writers[p], best_of(peer_seconds[p]),
                  best_of(ours_seconds),
                  best_of(ours_seconds) > 0 ? best_of(peer_seconds[p]) / best_of(ours_seconds) : 0.0,
                  median_of(ratios[p]));
    }
    std::fflush(stdout);
  }
  std::printf("ratio: the peer's whole-process time over ours (above 1: we are faster)\n");
  return 0;
}
