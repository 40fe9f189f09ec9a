// A stand-in for netsh, started by the Windows runner's tests under the name netsh.exe. It appends
// what reached it to the file named by KAVRELO_FAKE_TOOL_RECORD, one "key<TAB>value" line each
// (in values, a backslash is written "\\\\", a line break "\\n", a carriage return "\\r"):
//   pid, line (the raw command line), crt (one per argument as the C runtime split it),
//   shell (one per argument as CommandLineToArgvW split it), stdin/stdout/stderr (what each
//   standard handle is), stdin_read (bytes read from standard input), probe (whether the
//   handle whose value KAVRELO_FAKE_TOOL_PROBE holds could be written).
// Each run's lines begin with its pid line. Then, like netsh, "advfirewall firewall show rule
// name=all" prints KAVRELO_FAKE_TOOL_LISTING when that is set, other "show" commands end with
// status 1 (no such rule), and anything else does what KAVRELO_FAKE_TOOL_MODE says:
// "exit:N" ends with status N, "hang" never ends, "crash" dies of an access violation,
// "print:N" writes N bytes to standard output and one line to standard error.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "defence/windows_text.h"

namespace {

using kavrelo::to_utf8;

std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::string describe(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return "console";
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return "nul";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "other";
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string record;
  const auto add = [&record](const char* key, const std::string& value) {
    record += key;
    record += '\t';
    for (char c : value) {
      if (c == '\\') {
        record += "\\\\";
      } else if (c == '\n') {
        record += "\\n";
      } else if (c == '\r') {
        record += "\\r";
      } else {
        record += c;
      }
    }
    record += '\n';
  };
  add("pid", std::to_string(GetCurrentProcessId()));
  add("line", to_utf8(GetCommandLineW()));
  for (int i = 0; i < argc; ++i) add("crt", to_utf8(argv[i]));
  int shell_argc = 0;
  if (LPWSTR* shell_argv = CommandLineToArgvW(GetCommandLineW(), &shell_argc)) {
    for (int i = 0; i < shell_argc; ++i) add("shell", to_utf8(shell_argv[i]));
    LocalFree(shell_argv);
  }
  add("stdin", describe(GetStdHandle(STD_INPUT_HANDLE)));
  add("stdout", describe(GetStdHandle(STD_OUTPUT_HANDLE)));
  add("stderr", describe(GetStdHandle(STD_ERROR_HANDLE)));
  char byte = 0;
  DWORD got = 0;
  const BOOL read_ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
  add("stdin_read", read_ok ? std::to_string(got) : "error");
  // Like a real tool, it prints; the runner must discard it.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "Aceptar.\r\n", 10, &written, nullptr);

  const std::wstring probe = env(L"KAVRELO_FAKE_TOOL_PROBE");
  if (!probe.empty()) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(probe.c_str(), nullptr, 10));
    const HANDLE h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    const bool open = GetHandleInformation(h, &flags) != FALSE;
    add("probe", open && WriteFile(h, "leak", 4, &written, nullptr) ? "written" : "closed");
  }

  const std::wstring record_path = env(L"KAVRELO_FAKE_TOOL_RECORD");
  if (!record_path.empty()) {
    const HANDLE file = CreateFileW(record_path.c_str(), FILE_APPEND_DATA, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
      CloseHandle(file);
    }
  }

  const std::wstring listing = env(L"KAVRELO_FAKE_TOOL_LISTING");
  if (argc > 5 && std::wstring(argv[3]) == L"show" && std::wstring(argv[5]) == L"name=all" &&
      !listing.empty()) {
    const std::string text = to_utf8(listing);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
    return 0;
  }
  if (argc > 3 && std::wstring(argv[3]) == L"show") {
    const char kNone[] = "No rules match the specified criteria.\r\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kNone, sizeof kNone - 1, &written, nullptr);
    return 1;
  }
  const std::wstring mode = env(L"KAVRELO_FAKE_TOOL_MODE");
  if (mode == L"hang") {
    for (;;) Sleep(1000);
  }
  if (mode == L"crash") {
    // No error dialog and no debugger: the process just dies with the exception's status.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
  if (mode.rfind(L"print:", 0) == 0) {
    const std::string bytes(std::wcstoul(mode.c_str() + 6, nullptr, 10), 'x');
    for (std::size_t at = 0; at < bytes.size(); at += written) {
      if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data() + at,
                     static_cast<DWORD>(bytes.size() - at), &written, nullptr)) {
        return 3;
      }
    }
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "listo\r\n", 7, &written, nullptr);
    return 0;
  }
  if (mode.rfind(L"exit:", 0) == 0) {
    return static_cast<int>(std::wcstol(mode.c_str() + 5, nullptr, 10));
  }
  return 0;
}
