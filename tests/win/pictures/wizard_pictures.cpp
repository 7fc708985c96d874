// Shows the example product's wizard, license dialog and directory browser one after
// another for scripts/wizard-pictures.sh, which takes a screenshot at each step.
// Usage: wizard_pictures.exe SETUP.EXE SIGNAL-DIR. At each step the program creates
// SIGNAL-DIR\<step>.ready and waits for SIGNAL-DIR\<step>.done.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "extract_call.h"
#include "codec/format.h"
#include "base/script.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "kqtest.h"
#include "ui/wizard.h"
#include "wizard_driver.h"

namespace {

std::string g_signals;

// Hands the screen to the script and waits until it has taken its picture.
void Shot(const char* step) {
  Sleep(300);  // let the last paint reach the screen
  std::string ready = g_signals + "\\" + step + ".ready", done = g_signals + "\\" + step + ".done";
  kqtest::WriteText(ready, step);
  for (int i = 0; i < 600 && !kqtest::Exists(done); ++i) Sleep(50);
  std::printf("wizard-pictures: %s\n", step);
}

void Tour(kqtest::Driver& d) {
  d.WaitPage(kqtest::kWelcome);
  Shot("welcome");
  d.Next();
  HWND license = d.WaitDialog("Software License Agreement");
  Shot("license");
  d.Click(license, 101);
  d.WaitGone(license);
  d.WaitPage(kqtest::kDirectory);
  Shot("directory");
  d.Click(d.Page(), 1007);
  HWND browser = d.WaitDialog("Select directory");
  d.WaitUntil([&] { return d.Focus() == GetDlgItem(browser, 1121); }, "the browser's reshape");
  Shot("browser");
  d.Command(browser, IDCANCEL);
  d.WaitGone(browser);
  d.Next();
  d.WaitPage(kqtest::kFinish);
  Shot("finish");
  d.Cancel();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wizard_pictures SETUP.EXE SIGNAL-DIR\n");
    return 2;
  }
  g_signals = argv[2];
  std::string work = kqtest::ScratchDir("pictures");
  SetupState& s = g_setup;
  s.moduleHandle = GetModuleHandleA(nullptr);  // carries the stub's resources
  ComposeText(s.scriptPath, kTextCapacity, work.c_str(), "\\Uninstal.inf");
  ComposeText(s.licensePath, kTextCapacity, work.c_str(), "\\License.txt");
  if (!kqtest::ExtractFrom(argv[1], s.scriptPath, kqtest::kFirstEntry, s.scriptPath) ||
      !kqtest::ExtractFrom(argv[1], s.licensePath, Overwrite, s.scriptPath)) {
    std::fprintf(stderr, "wizard_pictures: cannot unpack %s\n", argv[1]);
    return 1;
  }
  ReadScriptText(s.scriptPath, kSectionInstall, "DefDir", s.defaultDir);
  ReadScriptText(s.scriptPath, kSectionInstall, "AppName", s.appName);
  ComposeText(s.installDir, kInstallDirCapacity, s.defaultDir);
  wsprintfA(s.titleText, "%s %s", s.appName, "Setup");
  SetCurrentDirectoryA("C:\\windows");
  kqtest::RunWithDriver(Tour, [] { return RunSetupWizard(nullptr); });
  kqtest::RemoveTree(work);
  return 0;
}
