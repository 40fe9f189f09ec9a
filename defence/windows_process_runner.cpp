#include "defence/windows_process_runner.h"

// STARTUPINFOEXW and the inherited-handle list need Windows 7 or later.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "defence/windows_command_line.h"
#include "defence/windows_text.h"

namespace kavrelo {

namespace {

// Owns a kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Owns a process-thread attribute list.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    // Held in pointer-sized words so that the list is suitably aligned.
    buffer_.resize((size + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t));
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    ok_ = size != 0 && InitializeProcThreadAttributeList(list_, count, 0, &size) != FALSE;
  }
  ~AttributeList() {
    if (ok_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<std::uintptr_t> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// The system's own text for a Win32 error code, without the trailing line break.
std::string error_text(DWORD code) {
  LPWSTR buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return to_utf8(text);
}

std::wstring system_folder(UINT (WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  const UINT n = get(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// True for a folder that names no current folder: "X:\" or "X:/" and what follows, or a UNC
// path. "C:dir" is relative to drive C's current folder, "\dir" to the current drive's root.
bool is_absolute_folder(std::wstring_view dir) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (dir.size() >= 3 && dir[1] == L':' && separator(dir[2])) {
    const wchar_t drive = dir[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  return dir.size() >= 3 && separator(dir[0]) && separator(dir[1]) && !separator(dir[2]);
}

// The folders searched by default: the system folder, the Windows folder, then PATH.
std::wstring default_search_path() {
  std::wstring dirs = system_folder(&GetSystemDirectoryW);
  dirs += L';';
  dirs += system_folder(&GetWindowsDirectoryW);
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n != 0) {
    std::wstring path(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(got < n ? got : 0);
    dirs += L';';
    dirs += path;
  }
  return dirs;
}

// The full path of the program: a name with a folder part is taken as it is; a bare name is
// looked up with and without ".exe" in the absolute folders of dirs (separated by ';').
std::optional<std::wstring> find_program(const std::wstring& program, const std::wstring& dirs) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) {
    if (is_file(program)) return program;
    return std::nullopt;
  }
  const bool has_extension = program.find(L'.') != std::wstring::npos;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(L';', start);
    if (end == std::wstring::npos) end = dirs.size();
    std::wstring dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!is_absolute_folder(dir)) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (!has_extension && is_file(dir + program + L".exe")) return dir + program + L".exe";
    if (is_file(dir + program)) return dir + program;
  }
  return std::nullopt;
}

// An exit code that is an NTSTATUS of error or warning severity from Microsoft's range, such
// as 0xC0000005 (access violation) or 0x80000003 (breakpoint): the child died of an exception.
// Ordinary statuses, exit(-1)'s 0xFFFFFFFF among them, fall outside.
bool is_exception_status(DWORD code) {
  const DWORD top = code & 0xF0000000u;
  return top == 0xC0000000u || top == 0x80000000u;
}

std::string hex_status(DWORD code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
  return text;
}

// Moves what the pipe holds now into output, keeping at most `limit` bytes; never blocks.
void drain(HANDLE pipe, std::string& output, std::size_t limit) {
  char buffer[16384];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return;
    if (output.size() < limit) {
      output.append(buffer, std::min<std::size_t>(got, limit - output.size()));
    }
  }
}

}  // namespace

ToolOutcome WindowsProcessRunner::run(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout) {
  return run_child(argv, timeout, nullptr);
}

ToolOutcome WindowsProcessRunner::run_for_output(const std::vector<std::string>& argv,
                                                 std::chrono::milliseconds timeout,
                                                 std::string& output) {
  output.clear();
  return run_child(argv, timeout, &output);
}

ToolOutcome WindowsProcessRunner::run_child(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds timeout,
                                            std::string* output) {
  if (argv.empty() || argv.front().empty()) return {false, -1, "no se indicó ningún programa"};
  const std::string& program = argv.front();

  const std::optional<std::wstring> path = find_program(
      to_wide(program), search_path_ ? to_wide(*search_path_) : default_search_path());
  if (!path) return {false, -1, program + ": " + error_text(ERROR_FILE_NOT_FOUND)};

  // Standard input on NUL; output on NUL, or into a pipe that only the child's end of is
  // inheritable. Inheritable so that the child may use them.
  SECURITY_ATTRIBUTES inheritable{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
  Handle nul_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, 0, nullptr));
  if (!nul_in.valid()) return {false, -1, "NUL: " + error_text(GetLastError())};
  Handle child_out;
  Handle pipe_read;
  if (output != nullptr) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 64 * 1024)) {
      return {false, -1, program + ": " + error_text(GetLastError())};
    }
    pipe_read.reset(read_end);
    child_out.reset(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  } else {
    child_out.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!child_out.valid()) return {false, -1, "NUL: " + error_text(GetLastError())};
  }

  // Inherit these two handles and no others.
  AttributeList attributes(1);
  HANDLE inherited[2] = {nul_in.get(), child_out.get()};
  if (!attributes.ok() ||
      !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof(inherited), nullptr, nullptr)) {
    return {false, -1, program + ": " + error_text(GetLastError())};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = static_cast<DWORD>(sizeof(startup));
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = child_out.get();
  startup.lpAttributeList = attributes.get();

  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring command_line = to_wide(windows_command_line(argv));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return {false, -1, program + ": " + error_text(GetLastError())};
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  nul_in.reset();
  child_out.reset();

  // Without output the wait is one call; with it, the pipe is emptied every few milliseconds
  // so that a child printing more than the pipe holds is never stuck.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  DWORD pause = output != nullptr ? 1 : 0;
  DWORD waited = WAIT_TIMEOUT;
  for (;;) {
    if (output != nullptr) drain(pipe_read.get(), *output, kMaxOutput);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const long long left_ms = left.count() < 0 ? 0 : static_cast<long long>(left.count());
    // INFINITE itself would mean no bound at all.
    DWORD wait_ms = left_ms >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                                : static_cast<DWORD>(left_ms);
    if (pause != 0 && wait_ms > pause) wait_ms = pause;
    waited = WaitForSingleObject(process.get(), wait_ms);
    if (waited != WAIT_TIMEOUT || left_ms == 0) break;
    if (pause != 0) pause = pause * 2 > 10 ? 10 : pause * 2;
  }
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return {false, -1, timeout_error_text(program, timeout)};
  }
  if (waited != WAIT_OBJECT_0) {
    const DWORD err = GetLastError();
    TerminateProcess(process.get(), 1);
    return {false, -1, program + ": " + error_text(err)};
  }
  // What the child wrote just before it ended.
  if (output != nullptr) drain(pipe_read.get(), *output, kMaxOutput);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) {
    return {false, -1, program + ": " + error_text(GetLastError())};
  }
  if (is_exception_status(exit_code)) {
    return {false, -1, program + " terminó por la excepción " + hex_status(exit_code)};
  }
  return {true, static_cast<int>(exit_code), {}};
}

WindowsProcessRunner::WindowsProcessRunner(std::string search_path)
    : search_path_(std::move(search_path)) {}

std::unique_ptr<ProcessRunner> make_platform_process_runner() {
  return std::make_unique<WindowsProcessRunner>();
}

}  // namespace kavrelo
