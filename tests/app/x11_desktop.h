#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace kavrelo::test {

// A child process with its own environment changes and working directory, killed and reaped
// by the destructor unless it has ended.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    std::string working_dir;  // empty: the test's own
    int pass_fd = -1;         // kept open in the child (for Xvfb -displayfd)
  };
  explicit Child(const Options& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool ok() const { return pid_ > 0; }
  // The exit status once it has ended within timeout_ms; -1 when it was killed by a signal.
  std::optional<int> wait_exit(int timeout_ms);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// An X server of its own for one test: Xvfb on a display number it chooses itself, so that
// tests and other programs on the machine never share one.
class Xserver {
 public:
  Xserver();
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

// What a test sees of the windows on a display, through its own X connection.
class X11Desktop {
 public:
  struct Window {
    std::uint32_t id = 0;
    bool top_level = false;  // a child of the root window (there is no window manager)
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;  // in root coordinates
    bool tooltip = false;  // of the tooltip window type
  };

  explicit X11Desktop(const std::string& display);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  bool ok() const { return connection_ != nullptr; }

  // Every window of the process, wherever it sits in the tree (an embedded tray icon sits in
  // the tray's window).
  std::vector<Window> windows_of(pid_t pid);
  // Whether some program owns the system tray selection of screen 0.
  bool tray_present();
  // The close request a window manager sends for the title-bar close button.
  bool request_close(std::uint32_t window);
  // Pixels of distinct colour in the window's image (an empty window has one).
  int colours_in(std::uint32_t window);

 private:
  std::uint32_t atom(const char* name);
  void walk(std::uint32_t window, std::uint32_t root, pid_t pid, std::vector<Window>& out);

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

}  // namespace kavrelo::test
