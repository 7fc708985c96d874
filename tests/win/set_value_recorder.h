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
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  IMAGE_DOS_HEADER* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (IMAGE_IMPORT_DESCRIPTOR* dll =
           reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + dll->Name), "advapi32.dll") != 0 ||
        dll->OriginalFirstThunk == 0)
      continue;
    IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      IMAGE_IMPORT_BY_NAME* byName =
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), "RegSetValueExA") != 0) continue;
      DWORD old;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
        return false;
      Original() = reinterpret_cast<SetValueFunction>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<DWORD_PTR>(&Record);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

}  // namespace setvalue

#endif
