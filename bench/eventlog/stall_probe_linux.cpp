/*
 * A watchdog thread polls the time of the last tick about once a millisecond, opens a Stall record
 * when that tick is overdue, and signals the watched thread every few milliseconds until a newer
 * tick closes the record. The signal handler gets its destination through one atomic pointer and
 * takes no lock. Samples share one array allocated up front, in which each stall owns a contiguous
 * range. The constructor prepares all of this before it starts the watchdog. stop() joins the
 * watchdog, and only then can report() read the records without locks and name the addresses
 * through addr2line.
 */
#include "stall_probe.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrames = 40;
// Shared by all stalls: once used up, later stalls are still timed but get no samples. At one per
// 4 ms this covers at least 16 s of stalled time.
constexpr std::size_t kSamples = 4096;
constexpr std::size_t kKernelStackBytes = 640;
constexpr std::int64_t kSampleEveryNs = 4'000'000;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Only the first depth entries of frames are set; depth stays 0 when the handler did not answer.
struct Sample {
  int stall = 0;
  std::int64_t after_ns = 0;  // since the last tick before the stall
  int depth = 0;
  void* frames[kFrames];
  char kernel[kKernelStackBytes];
};

// length_ns stays 0 until a newer tick closes the stall. Its samples are first_sample up to, not
// including, first_sample + samples.
struct Stall {
  std::int64_t last_tick_ns = 0;  // the tick before it
  std::int64_t length_ns = 0;     // to the tick after it
  std::int64_t watched_ns = 0;    // from its detection to its end
  std::int64_t run_ns = 0;        // of the watched time: on a CPU
  std::int64_t queue_ns = 0;      // waiting for a CPU
  std::size_t first_sample = 0;
  std::size_t samples = 0;
};

// Run and run-queue times of a thread, from the scheduler's own account.
bool read_schedstat(const char* path, std::int64_t& run, std::int64_t& queue) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 && std::sscanf(text, "%" SCNd64 " %" SCNd64, &run, &queue) == 2;
}

// A file that cannot be opened or read gives an empty string, an ordinary result for a kernel
// stack, which usually needs privilege to read.
void read_text(const char* path, char* out, std::size_t size) {
  out[0] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, out, size - 1);
  close(fd);
  out[n > 0 ? n : 0] = '\0';
}

}  // namespace

// The watched thread writes last_tick and, in the handler, the targeted sample; samples, used and
// stalls otherwise belong to the watchdog until it is joined.
struct StallProbe::State {
  std::int64_t threshold_ns = 0;
  pthread_t thread{};
  std::string schedstat_path;
  std::string stack_path;
  std::atomic<std::int64_t> last_tick{0};
  std::atomic<bool> stopping{false};
  std::atomic<Sample*> target{nullptr};  // the sample the handler fills
  std::atomic<bool> filled{false};
  std::vector<Sample> samples;
  std::size_t used = 0;
  std::vector<Stall> stalls;
  std::int64_t started_ns = 0;
  struct sigaction previous{};
  std::thread watchdog;

  void watch();
};

namespace {
// A signal handler gets no context argument, so it finds its state here; this limits the process
// to one active probe at a time.
std::atomic<StallProbe::State*> g_probe{nullptr};

void on_sample_signal(int) {
  // The signal can land between a failed call and the code that reads its errno.
  const int saved = errno;
  StallProbe::State* state = g_probe.load();
  if (state != nullptr) {
    // Taking the pointer out lets one request be filled once at most; a SIGPROF from elsewhere
    // finds null and does nothing.
    if (Sample* sample = state->target.exchange(nullptr)) {
      sample->depth = backtrace(sample->frames, kFrames);
      // Set last, so that a watchdog that sees true also sees the depth and frames.
      state->filled.store(true);
    }
  }
  errno = saved;
}
}  // namespace

// With a 50 ms threshold and a last tick at 1000 ms, a poll at 1051 opens the stall. If the thread
// ticks at 1200 and the poll at 1201 sees it, the length is 200 ms and the watched time 150 ms.
void StallProbe::State::watch() {
  bool in_stall = false;
  std::int64_t stall_tick = 0, detected = 0, next_sample = 0;
  std::int64_t run0 = 0, queue0 = 0;
  while (!stopping.load()) {
    const timespec pause{0, 1'000'000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    const std::int64_t now = now_ns();
    // Read after now, so a tick in between makes the difference negative, which the signed
    // comparison takes as no stall.
    const std::int64_t tick = last_tick.load();
    if (!in_stall && now - tick > threshold_ns) {
      in_stall = true;
      stall_tick = tick;
      detected = now;
      next_sample = now;
      read_schedstat(schedstat_path.c_str(), run0, queue0);
      // At capacity the oldest stall makes room. The remaining ranges stay valid, since
      // first_sample indexes samples, not stalls.
      if (stalls.size() == stalls.capacity()) stalls.erase(stalls.begin());
      stalls.push_back(Stall{tick, 0, 0, 0, 0, used, 0});
    }
    if (!in_stall) continue;
    if (tick != stall_tick) {
      // Starting from the baseline makes both times zero if the file can no longer be opened.
      std::int64_t run = run0, queue = queue0;
      read_schedstat(schedstat_path.c_str(), run, queue);
      Stall& stall = stalls.back();
      stall.length_ns = tick - stall_tick;
      stall.watched_ns = now - detected;
      stall.run_ns = run - run0;
      stall.queue_ns = queue - queue0;
      in_stall = false;
      continue;
    }
    if (now < next_sample || used >= samples.size()) continue;
    next_sample = now + kSampleEveryNs;
    Sample& sample = samples[used];
    sample.stall = static_cast<int>(stalls.size() - 1);
    sample.after_ns = now - stall_tick;
    sample.depth = 0;
    // Read before the signal is sent, because the signal would disturb the very sleep or system
    // call this is meant to show.
    read_text(stack_path.c_str(), sample.kernel, sizeof sample.kernel);
    // Cleared before the target is published, or the handler's true could be overwritten; the
    // target in turn must be there before the signal arrives.
    filled.store(false);
    target.store(&sample);
    pthread_kill(thread, SIGPROF);
    // Waits about 10 ms at most (200 times 50 µs), so a thread that cannot take the signal does
    // not hold up the watchdog for long.
    for (int spin = 0; spin < 200 && !filled.load(); ++spin) {
      const timespec wait{0, 50'000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    }
    // Not taken in time: the sample keeps its kernel stack only (a late handler finds no target).
    if (!filled.load()) target.store(nullptr);
    ++used;
    ++stalls.back().samples;
  }
}

StallProbe::StallProbe(std::chrono::milliseconds threshold) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.threshold_ns = std::chrono::nanoseconds(threshold).count();
  // The constructing thread is the one watched: this handle addresses the signal, the kernel's
  // thread id below the files in /proc.
  s.thread = pthread_self();
  const long tid = syscall(SYS_gettid);
  // Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::to_string(n).
  std::string task = "/proc/self/task/";
  task += std::to_string(tid);
  s.schedstat_path = task + "/schedstat";
  s.stack_path = task + "/stack";
  // Sized once and never resized, so the pointer handed to the handler stays valid.
  s.samples.resize(kSamples);
  s.stalls.reserve(4096);
  s.started_ns = now_ns();
  // Counts as the first tick; from zero, the first poll would see a huge stall.
  s.last_tick = s.started_ns;
  // backtrace loads its unwinder on first use, which may allocate: not inside the handler.
  void* warm[4];
  backtrace(warm, 4);
  g_probe = &s;
  struct sigaction action{};
  action.sa_handler = on_sample_signal;
  // Lets restartable system calls of the watched thread resume after a sample instead of failing
  // with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPROF, &action, &s.previous);
  // Started last, since watch() uses the fields set above.
  s.watchdog = std::thread([&s] { s.watch(); });
}

StallProbe::~StallProbe() { stop(); }

void StallProbe::tick() noexcept { state_->last_tick.store(now_ns()); }

void StallProbe::stop() {
  State& s = *state_;
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!s.watchdog.joinable()) return;
  s.stopping = true;
  // The last signal must be sent before the old handler returns: SIGPROF's default action ends the
  // process.
  s.watchdog.join();
  sigaction(SIGPROF, &s.previous, nullptr);
  g_probe = nullptr;
}

namespace {

// "function (file:line)" for each code address, by addr2line over each module's addresses.
std::map<void*, std::string> symbolise(const std::set<void*>& addresses) {
  // Grouped so that addr2line runs once per module; its output is matched to the list by order.
  std::map<std::string, std::vector<std::pair<void*, std::uintptr_t>>> by_module;
  std::map<void*, std::string> names;
  for (void* address : addresses) {
    Dl_info info{};
    // A return address: the call is the byte before it.
    if (dladdr(static_cast<char*>(address) - 1, &info) == 0 || info.dli_fname == nullptr) {
      names[address].assign(1, '?');  // not = "?": GCC 12 at -O3 misreads that as overlapping
      continue;
    }
    // With a base of 0x7f0000000000, return address 0x7f0000001235 gives offset 0x1234.
    const auto offset = reinterpret_cast<std::uintptr_t>(address) - 1 -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    by_module[info.dli_fname].emplace_back(address, offset);
  }
  for (const auto& [module, list] : by_module) {
    std::string module_path = module;
    if (module_path.find('/') == std::string::npos) module_path = "/proc/self/exe";
    char list_path[] = "/tmp/stall-probe-XXXXXX";
    const int fd = mkstemp(list_path);
    if (fd < 0) continue;
    std::string text;
    for (const auto& entry : list) {
      char line[32];
      std::snprintf(line, sizeof line, "0x%" PRIxPTR "\n", entry.second);
      text += line;
    }
    if (write(fd, text.data(), text.size()) < 0) text.clear();
    close(fd);
    const std::string command =
        "addr2line -C -f -e '" + module_path + "' < " + list_path + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    const std::string short_module = module_path.substr(module_path.rfind('/') + 1);
    for (const auto& entry : list) {
      char function[4096] = "?", where[4096] = "?";
      if (pipe != nullptr && std::fgets(function, sizeof function, pipe) != nullptr) {
        // addr2line prints two lines per address, the function and then its file and line.
        if (std::fgets(where, sizeof where, pipe) == nullptr) where[0] = '\0';
      }
      function[std::strcspn(function, "\n")] = '\0';
      where[std::strcspn(where, "\n")] = '\0';
      std::string name = function;
      // Without a symbol the module and decimal offset stand in: 0x1234 in libfoo.so becomes
      // "libfoo.so+4660".
      if (name == "??") {
        name = short_module;
        name += '+';
        name += std::to_string(entry.second);
      }
      std::string place = where;
      // An unknown place is dropped; a known one loses its folders, so "/src/a.cpp:12" becomes
      // "a.cpp:12".
      if (place.rfind("??", 0) == 0) place.clear();
      const auto slash = place.rfind('/');
      if (slash != std::string::npos) place = place.substr(slash + 1);
      names[entry.first] = place.empty() ? name : name + " (" + place + ")";
    }
    if (pipe != nullptr) pclose(pipe);
    // Only after pclose, since the command reads its input from this file.
    unlink(list_path);
  }
  return names;
}

// The frames below the signal handler's own two (the handler and the kernel's trampoline).
constexpr int kHandlerFrames = 2;

// Joins the innermost lines with " < " and drops the address before "] ", so "[<0>]
// do_poll+0x1/0x2" becomes "do_poll+0x1/0x2".
std::string first_kernel_lines(const char* kernel, int lines) {
  std::string out;
  const char* p = kernel;
  for (int n = 0; n < lines && *p != '\0'; ++n) {
    const char* end = std::strchr(p, '\n');
    std::string line(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
    const auto bracket = line.find("] ");
    if (bracket != std::string::npos) line = line.substr(bracket + 2);
    if (!out.empty()) out += " < ";
    out += line;
    if (end == nullptr) break;
    p = end + 1;
  }
  return out;
}

}  // namespace

void StallProbe::report(std::FILE* out, int longest) const {
  const State& s = *state_;
  std::vector<const Stall*> done;
  for (const Stall& stall : s.stalls) {
    // A stall still open when the watchdog stopped has length 0 and is left out.
    if (stall.length_ns > 0) done.push_back(&stall);
  }
  std::fprintf(out, "  stall probe: %zu stalls over %.0f ms, %zu samples\n", done.size(),
               double(s.threshold_ns) / 1e6, s.used);
  if (done.empty()) return;
  std::set<void*> addresses;
  for (std::size_t i = 0; i < s.used; ++i) {
    for (int f = kHandlerFrames; f < s.samples[i].depth; ++f) addresses.insert(s.samples[i].frames[f]);
  }
  const std::map<void*, std::string> names = symbolise(addresses);

  // Over every sample: the innermost frame, and the innermost frame of this program's code.
  std::map<std::string, int> leaves, ours, kernel_tops;
  for (std::size_t i = 0; i < s.used; ++i) {
    const Sample& sample = s.samples[i];
    kernel_tops[first_kernel_lines(sample.kernel, 1)]++;
    // Without user frames a sample counts only towards the kernel table.
    if (sample.depth <= kHandlerFrames) continue;
    leaves[names.at(sample.frames[kHandlerFrames])]++;
    // Goes outwards and stops at the first match, so a sample counts once, or not at all if no
    // frame matches.
    for (int f = kHandlerFrames; f < sample.depth; ++f) {
      const std::string& name = names.at(sample.frames[f]);
      if (name.find("kavrelo::") != std::string::npos) {
        ours[name]++;
        break;
      }
    }
  }
  const auto print_counts = [out](const char* title, const std::map<std::string, int>& counts) {
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [name, count] : counts) sorted.emplace_back(count, name);
    // Reversed order puts the highest counts first; only the first twelve are printed.
    std::sort(sorted.rbegin(), sorted.rend());
    std::fprintf(out, "  %s:\n", title);
    for (std::size_t i = 0; i < sorted.size() && i < 12; ++i) {
      std::fprintf(out, "    %5d  %s\n", sorted[i].first, sorted[i].second.c_str());
    }
  };
  print_counts("samples by innermost frame", leaves);
  print_counts("samples by innermost frame of our code", ours);
  print_counts("samples by the kernel stack's top", kernel_tops);

  std::sort(done.begin(), done.end(),
            [](const Stall* a, const Stall* b) { return a->length_ns > b->length_ns; });
  for (int n = 0; n < longest && n < static_cast<int>(done.size()); ++n) {
    const Stall& stall = *done[static_cast<std::size_t>(n)];
    const double watched = double(stall.watched_ns) / 1e6;
    const double run = double(stall.run_ns) / 1e6;
    const double queue = double(stall.queue_ns) / 1e6;
    // Sleep is what remains: 150 ms watched, 20 run and 30 queued leave 100. The clamp covers
    // clocks read at slightly different moments.
    std::fprintf(out,
                 "  stall %.1f ms at %.1f s; of its last %.1f ms the thread ran %.1f ms, waited"
                 " for a CPU %.1f ms, slept or blocked %.1f ms\n",
                 double(stall.length_ns) / 1e6, double(stall.last_tick_ns - s.started_ns) / 1e9,
                 watched, run, queue, std::max(0.0, watched - run - queue));
    for (std::size_t i = stall.first_sample; i < stall.first_sample + stall.samples; ++i) {
      const Sample& sample = s.samples[i];
      std::fprintf(out, "    +%.0f ms  kernel: %s\n", double(sample.after_ns) / 1e6,
                   first_kernel_lines(sample.kernel, 3).c_str());
      for (int f = kHandlerFrames; f < sample.depth && f < kHandlerFrames + 14; ++f) {
        std::fprintf(out, "      %s\n", names.at(sample.frames[f]).c_str());
      }
    }
  }
}
