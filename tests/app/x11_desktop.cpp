/*
 * Launches child processes, brings up a private Xvfb and inspects its windows over xcb. Xserver
 * starts Xvfb through Child and reads the display number back over a pipe; the resulting ":N"
 * string is what X11Desktop connects to. Each X query waits for its reply before the next is sent,
 * and a missing reply becomes a false, zero or skipped result. Apart from windows_of, the queries
 * use connection_ unchecked, so ok() must hold first.
 */
#include "tests/app/x11_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace kavrelo::test {

namespace {

template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
// xcb replies are allocated with malloc and owned by the caller, so they need free rather than
// delete.
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

}  // namespace

Child::Child(const Options& options) {
  std::vector<char*> argv;
  // These pointers borrow the strings in options, which stay alive until the exec replaces the
  // child's copy of memory.
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The environment is made here: after fork only async-signal-safe calls are allowed.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    // Overridden names are left out here so that none appears twice. A name in both set_env and
    // unset_env ends up set, because set_env is appended afterwards.
    if (options.set_env.count(name) == 0 &&
        std::find(options.unset_env.begin(), options.unset_env.end(), name) ==
            options.unset_env.end()) {
      env.push_back(text);
    }
  }
  for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a later push_back could move the strings and
  // leave them dangling.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  // The parent leaves here, also when fork failed with -1, which ok() reports as false. Everything
  // below runs in the child.
  if (pid_ != 0) return;
  // Setup failures show up as exit statuses in wait_exit: 126 for the working directory, 127 for a
  // program that could not be run.
  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
  // Clears close-on-exec in the child alone, so the parent's descriptor keeps its flag.
  if (options.pass_fd >= 0) ::fcntl(options.pass_fd, F_SETFD, 0);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

Child::~Child() {
  // kill with -1 would signal every process we may signal, and a reaped pid may already belong to
  // another process.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Polls every 10 ms without blocking. The check comes before the deadline test, so even a timeout
// of 0 looks once.
std::optional<int> Child::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Xserver::Xserver() {
  int fds[2];
  // Both ends are close-on-exec; Child reopens the way for the write end only, through pass_fd.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  xvfb_ = std::make_unique<Child>(Child::Options{
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x1000x24", "-nolisten",
       "tcp"},
      {},
      {},
      "",
      fds[1]});
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  // The parent's write end must be closed by now: if Xvfb dies, read then returns 0 and the loop
  // ends at once instead of waiting out the 20 seconds allowed per byte. Reading "99" and a
  // newline gives ":99".
  while (::poll(&pfd, 1, 20000) == 1) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

X11Desktop::X11Desktop(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even on failure, and it must still be disconnected. connection_
  // stays null, so ok() is false.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  connection_ = c;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

X11Desktop::~X11Desktop() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// The 0 lets the server create a name it does not know yet, so NONE means that the request itself
// failed.
std::uint32_t X11Desktop::atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// Visits the tree depth first, adding a match before its descendants. Children are searched even
// when the window itself does not match, since a process's window may sit inside another's.
void X11Desktop::walk(std::uint32_t window, std::uint32_t parent, pid_t pid,
                      std::vector<Window>& out) {
  Reply<xcb_get_property_reply_t> pid_reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  // Four bytes are exactly one 32-bit value; an absent property or one of another type has length
  // 0 and does not match.
  if (pid_reply && xcb_get_property_value_length(pid_reply.get()) == 4 &&
      *static_cast<std::uint32_t*>(xcb_get_property_value(pid_reply.get())) ==
          static_cast<std::uint32_t>(pid)) {
    Window w;
    w.id = window;
    w.top_level = parent == root_;
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // Viewable needs the window and all its ancestors mapped, so a mapped window in a hidden
    // parent is false.
    w.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    // Geometry gives a position relative to the parent, so the window's origin is translated to
    // the root instead.
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (geometry && at) {
      w.x = at->dst_x;
      w.y = at->dst_y;
      w.width = geometry->width;
      w.height = geometry->height;
    }
    Reply<xcb_get_property_reply_t> types(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16),
        nullptr));
    if (types) {
      const auto* values = static_cast<std::uint32_t*>(xcb_get_property_value(types.get()));
      // The length is in bytes: 8 bytes hold two atoms.
      const int n = xcb_get_property_value_length(types.get()) / 4;
      for (int i = 0; i < n; ++i) {
        w.tooltip = w.tooltip || values[i] == atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
      }
    }
    out.push_back(w);
  }
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  // The window may have been destroyed during the walk; its subtree is then skipped.
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) walk(children[i], window, pid, out);
}

std::vector<X11Desktop::Window> X11Desktop::windows_of(pid_t pid) {
  std::vector<Window> out;
  if (connection_ != nullptr) walk(root_, XCB_WINDOW_NONE, pid, out);
  return out;
}

bool X11Desktop::tray_present() {
  Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, atom("_NET_SYSTEM_TRAY_S0")), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

// With an empty event mask the server delivers the event to the client that created the window.
// True means only that the request was written out, not that the window closed.
bool X11Desktop::request_close(std::uint32_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  return xcb_flush(connection_) > 0;
}

int X11Desktop::colours_in(std::uint32_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  if (!geometry) return 0;
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                    geometry->height, ~0u),
      nullptr));
  // 0 means the image could not be read, as for an unmapped window, or has a depth below 24.
  if (!image || image->depth < 24) return 0;
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
  const int n = xcb_get_image_data_length(image.get()) / 4;
  std::set<std::uint32_t> colours;
  // The top byte carries no colour at depth 24, so 0xff102030 and 0x00102030 count once.
  for (int i = 0; i < n; ++i) colours.insert(pixels[i] & 0xffffff);
  return static_cast<int>(colours.size());
}

}  // namespace kavrelo::test
