// The command line on Windows: `argv` holds the arguments in the ANSI code
// page, which cannot name every file; the UTF-16 command line can.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

ByteString Utf8Of(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return ByteString();
  ByteString bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes.data(), size, nullptr, nullptr);
  bytes.pop_back();  // the terminating zero
  return bytes;
}

}  // namespace

const char* const* ProgramArguments(int argc, char** argv) {
  static std::vector<ByteString> arguments;
  static std::vector<const char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The same split as the runtime's, or the runtime's own.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  arguments.clear();
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (const ByteString& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return pointers.data();
}

}  // namespace platform
