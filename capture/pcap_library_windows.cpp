#include <windows.h>

#include <mutex>
#include <string>

#include "capture/pcap_library.h"

namespace kavrelo {

namespace {

std::string utf8(const wchar_t* text, int length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  LPWSTR buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  std::string text = n > 0 ? utf8(buffer, static_cast<int>(n)) : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

std::mutex load_mutex;
bool loaded = false;  // under load_mutex

}  // namespace

std::string load_pcap_library() {
  std::lock_guard lock(load_mutex);
  if (loaded) return {};
  // Npcap keeps wpcap.dll and Packet.dll in System32\Npcap, on the DLL search path only in its
  // WinPcap-compatible mode. Adding that folder also keeps the current folder out of the search.
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return "No se encuentra la carpeta del sistema: " + error_text(GetLastError());
  }
  const std::wstring npcap = std::wstring(system, n) + L"\\Npcap";
  SetDllDirectoryW(npcap.c_str());
  // Kept loaded for the life of the process: the delay-load stubs of every libpcap call bind
  // to this module on first use, so it is never freed.
  if (LoadLibraryW(L"wpcap.dll") == nullptr) {
    return "Npcap no está instalado (no se puede cargar wpcap.dll: " + error_text(GetLastError()) +
           ")";
  }
  loaded = true;
  return {};
}

}  // namespace kavrelo
