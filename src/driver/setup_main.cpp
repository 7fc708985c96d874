#include "driver/setup_main.h"

#include "archive/extract.h"
#include "archive/format.h"
#include "driver/setup_state.h"
#include "driver/text.h"
#include "ui/backdrop.h"
#include "uninstall/uninstall.h"

const char kUninstallerName[] = "Kquninst.exe";

int IsUninstallerPath(const char* modulePath) {
  const unsigned nameLength = sizeof kUninstallerName - 1;
  unsigned length = TextLength(modulePath);
  return length >= nameLength && lstrcmpiA(modulePath + length - nameLength, kUninstallerName) == 0;
}

namespace {

int RunSetup(HINSTANCE moduleHandle, char* modulePath) {
  SetupState& state = g_setup;
  state.moduleHandle = moduleHandle;
  unsigned cut = TextLength(modulePath);
  while (cut > 0 && modulePath[cut - 1] != '\\') --cut;
  modulePath[cut] = '\0';  // the program directory, its last backslash kept
  if (!ComposeText(state.scriptPath, kTextCapacity, modulePath, "Uninstal.inf") ||
      !ComposeText(state.licensePath, kTextCapacity, modulePath, "License.txt"))
    return 0;
  if (!ExtractEntry(moduleHandle, state.scriptPath, kq::FirstEntry, state.scriptPath)) return 0;
  if (!ExtractEntry(moduleHandle, state.licensePath, kq::Overwrite, state.scriptPath)) return 0;
  if (!RegisterBackdropClass(moduleHandle) || !CreateBackdropWindow(moduleHandle)) return 0;
  MSG message;
  BOOL got;
  while ((got = GetMessageA(&message, NULL, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 0;  // every quit request carries 0
}

}  // namespace

int SetupMain(HINSTANCE moduleHandle, const char* commandTail, int /*showCommand*/) {
  char modulePath[kTextCapacity];
  DWORD length = GetModuleFileNameA(moduleHandle, modulePath, kTextCapacity);
  if (length == 0 || length >= kTextCapacity) return 0;  // a cut path is not our own
  if (!IsUninstallerPath(modulePath)) return RunSetup(moduleHandle, modulePath);
  // A command tail that does not fit is not cut into another path: the log then reads
  // as missing, and nothing is removed.
  if (!ComposeText(g_setup.scriptPath, kTextCapacity, commandTail)) g_setup.scriptPath[0] = '\0';
  return RunUninstall();
}
