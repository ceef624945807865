#include <cstdio>

#include <io.h>

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/console.h"
#include "platform/win32_text.h"

namespace tolvane {
namespace {

// Hands `size` units from `data` to `write` until all are taken, or none is: nothing else to do.
template <typename Unit, typename Write>
void write_whole(const Unit* data, std::size_t size, Write write) {
  while (size > 0) {
    DWORD put = 0;
    if (!write(data, static_cast<DWORD>(size), &put) || put == 0) {
      return;
    }
    data += put;
    size -= put;
  }
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char* argv[]) {
  // argv spells a name the ANSI code page cannot as '?'; the wide command line has it as typed.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(to_utf8(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}

void print(std::string_view text) {
  // Lines end in CR LF on Windows, in a console window and in a file alike.
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') {
      bytes += '\r';
    }
    bytes += c;
  }
  // Asked every time: the C runtime's standard output can be pointed elsewhere (as tests do).
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) == 0) {
    // A file or a pipe gets the UTF-8 bytes.
    write_whole(bytes.data(), bytes.size(), [out](const char* next, DWORD size, DWORD* put) {
      return WriteFile(out, next, size, put, nullptr) != 0;
    });
    return;
  }
  // The console shows every character whatever its code page, given UTF-16.
  const std::wstring wide = to_wide(bytes);
  write_whole(wide.data(), wide.size(), [out](const wchar_t* next, DWORD size, DWORD* put) {
    return WriteConsoleW(out, next, size, put, nullptr) != 0;
  });
}

void keep_console_open() {
  // Another process on the console, as the shell that started the tool, or a terminal keeps it
  // open; only a console of the tool's own (from Explorer, a shortcut, a dropped folder) closes.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) {
    return;
  }
  // Nobody would read or answer the line where input or output go elsewhere or no window is seen:
  // a hidden or pseudo console (ssh, Wine in a Unix terminal), a service's or task's desktop.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  DWORD mode = 0;
  const HWND window = GetConsoleWindow();
  USEROBJECTFLAGS station{};
  if (GetConsoleMode(in, &mode) == 0 || GetConsoleMode(out, &mode) == 0 || window == nullptr ||
      IsWindowVisible(window) == 0 ||
      GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &station, sizeof station,
                                nullptr) == 0 ||
      (station.dwFlags & WSF_VISIBLE) == 0) {
    return;
  }
  print("Press any key to close this window.\n");
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (ReadConsoleInputW(in, &record, 1, &got) == 0 || got == 0) {
      return;
    }
    // A modifier alone, as in Alt+Tab back to the window, is no answer.
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (record.EventType == KEY_EVENT && key.bKeyDown != 0 && key.wVirtualKeyCode != VK_SHIFT &&
        key.wVirtualKeyCode != VK_CONTROL && key.wVirtualKeyCode != VK_MENU) {
      return;
    }
  }
}

}  // namespace tolvane
