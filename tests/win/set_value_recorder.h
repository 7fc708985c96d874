// Records the RegSetValueExA calls that the code under test makes, by pointing this
// program's import of the function at a recorder that passes each call on.
//
// Why the call and not only the stored value: the platform stores a terminating NUL
// after a REG_SZ count that stops right before one (NT does so, and Wine with it), so
// a value set with the count strlen reads back with strlen + 1 bytes, exactly like one
// set with the NUL counted. Only the count handed over tells the two apart.
#ifndef KQSETUP_TESTS_WIN_SET_VALUE_RECORDER_H
#define KQSETUP_TESTS_WIN_SET_VALUE_RECORDER_H

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_hook.h"

namespace setvalue {

struct Call {
  std::string name;  // the value name ("" for the default value)
  DWORD type;
  DWORD count;       // the byte count handed over
  std::string data;  // exactly `count` bytes
};

typedef LONG(WINAPI* SetValueFunction)(HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD);

inline std::vector<Call>& Calls() {
  static std::vector<Call> calls;
  return calls;
}

inline SetValueFunction& Original() {
  static SetValueFunction original = nullptr;
  return original;
}

inline LONG WINAPI Record(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD count) {
  Call call;
  call.name = name != nullptr ? name : "";
  call.type = type;
  call.count = count;
  if (data != nullptr) call.data.assign(reinterpret_cast<const char*>(data), count);
  Calls().push_back(call);
  return Original()(key, name, reserved, type, data, count);
}

// Redirects advapi32's RegSetValueExA in this program's import table; true when done
// (once is enough, later calls only report).
inline bool Install() {
  if (Original() != nullptr) return true;
  Original() = reinterpret_cast<SetValueFunction>(
      kqtest::RedirectImport("advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(&Record)));
  return Original() != nullptr;
}

}  // namespace setvalue

#endif
