// A stand-in for a program that is started by another (the installer the updater starts, msiexec,
// the program the installer starts): writes its command line as the system gave it
// (GetCommandLineW), then each argument of the system's split, one a line, in UTF-8, to the file
// that KV_COMMAND_LINE_RECORD names. Written to a temporary name and renamed, so that a reader
// never sees half a record.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/windows/system.h"

int main() {
  namespace sys = kv::platform::windows_desktop;
  const wchar_t* target = _wgetenv(L"KV_COMMAND_LINE_RECORD");
  if (!target) return 2;
  const std::wstring final_name = target;
  const std::wstring partial = final_name + L".partial";
  {
    std::ofstream out(partial.c_str(), std::ios::binary | std::ios::trunc);
    out << sys::to_utf8(GetCommandLineW()) << "\n";
    for (const std::string& argument : sys::command_line_arguments()) out << argument << "\n";
    if (!out) return 1;
  }
  return MoveFileExW(partial.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
