#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "app/session_end.h"

namespace kavrelo {

namespace {

// The write end of the pipe, for the signal handler, which may do nothing but write().
volatile sig_atomic_t g_signal_fd = -1;

void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  const int fd = g_signal_fd;
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
    // A full pipe already holds a wake-up; nothing else can be done in a handler.
  }
  errno = saved;
}

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

constexpr int kSignals[] = {SIGTERM, SIGHUP};

}  // namespace

// A self-pipe: the handler writes a byte, the GUI thread's event loop reads it.
struct SessionEnd::Watch {
  Watch(int read_fd, int write_fd) : read_end(read_fd), write_end(write_fd) {}
  Fd read_end, write_end;
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[std::size(kSignals)] = {};
};

namespace {

std::unique_ptr<SessionEnd::Watch> make_watch() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("pipe2 failed for the session end watch");
  }
  return std::make_unique<SessionEnd::Watch>(fds[0], fds[1]);
}

}  // namespace

SessionEnd::SessionEnd(std::function<void()> on_end) : watch_(make_watch()) {
  Watch& watch = *watch_;
  const int fd = watch.read_end.get();
  watch.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(watch.notifier.get(), &QSocketNotifier::activated,
                   [fd, on_end = std::move(on_end)] {
                     char bytes[16];
                     while (::read(fd, bytes, sizeof bytes) > 0) {
                     }
                     on_end();
                   });
  g_signal_fd = watch.write_end.get();
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &watch.previous[i]);
  }
}

SessionEnd::~SessionEnd() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &watch_->previous[i], nullptr);
  }
  g_signal_fd = -1;
}

}  // namespace kavrelo
