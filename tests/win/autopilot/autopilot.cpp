// The autopilot: installs a packed product with setup.exe as a person would (welcome,
// license Accept, directory, Finish, the completion message), waits for the cleanup,
// prints what was installed, then runs the uninstall command from Add/Remove Programs,
// answers Yes and prints that everything is gone.
// Usage: autopilot [--shots DIR] SETUP.EXE
// With --shots it asks the calling script for a screenshot at each step (pilot::Shot).
// Exit code 0 when every step went as expected, 1 otherwise.
#include <windows.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pilot.h"

namespace {

// Ends in a backslash because the product's AppName is appended directly to form its own key,
// while kRunOnceKey below is used whole.
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const int kAccept = 101;
const DWORD kCleanupWaitMs = 30000;  // the cleanup timer runs 10 s

// Raised by Check alone and read by main at the end, so one failed check makes the exit code 1
// even when the run went on after it.
int g_failures = 0;

void Step(const char* text) {
  // The flush after each line keeps the output up to date when stdout is a pipe or a file, so the
  // last line shows where a stuck run stopped.
  std::printf("autopilot: %s\n", text);
  std::fflush(stdout);
}

// Hands ok back so that a caller can stop where the next step depends on this one, or ignore the
// result and go on with the failure counted.
bool Check(bool ok, const std::string& what) {
  std::printf("autopilot: %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
  return ok;
}

// A missing file, section or key gives an empty string, which Install relies on to tell that there
// is no log. Values are cut at 1023 characters.
std::string Value(const std::string& ini, const std::string& section, const std::string& key) {
  char value[1024] = "";
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value, sizeof value, ini.c_str());
  return value;
}

void PrintFile(const std::string& path) {
  std::string text = pilot::ReadTextFile(path);
  std::string shown;
  // Carriage returns are dropped because stdout is in text mode and writes its own before each
  // newline.
  for (char c : text)
    if (c != '\r') shown += c;
  std::printf("---- %s\n%s----\n", path.c_str(), shown.c_str());
}

// Depth first: a directory's contents follow its name, indented two more spaces. An entry whose
// attributes can't be read is left out without counting as a failure.
void PrintTree(const std::string& dir, const std::string& indent) {
  for (const std::string& name : pilot::ListDir(dir)) {
    std::string path = dir + "\\" + name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      std::printf("%s%s\\\n", indent.c_str(), name.c_str());
      PrintTree(path, indent + "  ");
    } else {
      SYSTEMTIME t;
      FileTimeToSystemTime(&data.ftLastWriteTime, &t);
      std::printf("%s%-16s %8lu bytes  %04u-%02u-%02u %02u:%02u:%02u UTC\n", indent.c_str(),
                  name.c_str(), static_cast<unsigned long>(data.nFileSizeLow), t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    }
  }
}

// Returns true once AppName has been read from the log; installDir is filled earlier, at the
// directory page. A page or dialog that doesn't appear ends the run at once, since the next click
// would have no target, while a wrong title or exit code is just counted.
bool Install(const std::string& setup, std::string* appName, std::string* installDir) {
  std::string dir = setup.substr(0, setup.find_last_of('\\'));
  pilot::Process process;
  Step(("starting " + setup).c_str());
  // The quotes keep a path with spaces together as one program name on the command line.
  if (!Check(pilot::Start("\"" + setup + "\"", &process, dir), "setup.exe started")) return false;
  HWND backdrop = pilot::WaitBackdrop(process.id);
  if (!Check(backdrop != nullptr, "the backdrop window is there")) return false;
  pilot::TitleWatch titles(backdrop);
  HWND sheet = pilot::WaitSheet(process.id);
  if (!Check(sheet != nullptr && pilot::WaitPage(sheet, pilot::Page::Welcome), "the welcome page"))
    return false;
  pilot::Shot("1-welcome");
  pilot::PressButton(sheet, PSBTN_NEXT);
  // The license is a dialog of its own (#32770 is the system's dialog class), not a page of the
  // sheet, so it is found by its title. The sheet is expected to reach the directory page after
  // Accept.
  HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
  if (!Check(license != nullptr, "the license dialog")) return false;
  pilot::Shot("2-license");
  pilot::Click(license, kAccept);
  if (!Check(pilot::WaitPage(sheet, pilot::Page::Directory), "the directory page")) return false;
  HWND page = nullptr;
  // GetDlgItem finds direct children only, so the field must be looked up in the page rather than
  // the sheet. It is read before Next is pressed, while this page is still the current one.
  pilot::CurrentPage(sheet, &page);
  *installDir = pilot::WaitText(GetDlgItem(page, 1024));
  pilot::Shot("3-directory");
  pilot::PressButton(sheet, PSBTN_NEXT);
  if (!Check(pilot::WaitPage(sheet, pilot::Page::Finish), "the finish page")) return false;
  pilot::Shot("4-finish");
  pilot::PressButton(sheet, PSBTN_FINISH);
  pilot::Box done = pilot::WaitMessageBox(process.id, "Setup Complete");
  if (!Check(done.window != nullptr, "the completion message")) return false;
  std::printf("autopilot: \"%s\"\n", done.text.c_str());
  pilot::Shot("5-complete");
  pilot::Click(done.window, IDOK);
  Check(titles.WaitFor("Setup is cleaning up..."), "the title \"Setup is cleaning up...\"");
  pilot::Shot("6-cleaning-up");
  DWORD code = 255;
  bool ended = pilot::WaitExit(process, kCleanupWaitMs, &code);
  pilot::Close(process);
  Check(ended && code == 0, "setup.exe ended with exit code " + std::to_string(code));
  std::string seen;
  for (const std::string& title : titles.Titles()) seen += " \"" + title + "\"";
  std::printf("autopilot: titles seen:%s\n", seen.c_str());
  // The log is read after the wait for setup.exe to end. Its AppName completes the uninstall key
  // used by the functions below.
  std::string log = *installDir + "\\Uninstal.inf";
  *appName = Value(log, "Install", "AppName");
  return Check(!appName->empty(), "the log is in the install directory");
}

void PrintInstallation(const std::string& appName, const std::string& installDir) {
  std::printf("autopilot: the install directory %s holds:\n", installDir.c_str());
  PrintTree(installDir, "  ");
  PrintFile(installDir + "\\Uninstal.inf");
  const struct {
    HKEY root;
    std::string key;
    const char* name;
  } values[] = {{HKEY_LOCAL_MACHINE, kUninstallKey + appName, "DisplayName"},
                {HKEY_LOCAL_MACHINE, kUninstallKey + appName, "UninstallString"},
                {HKEY_LOCAL_MACHINE, kRunOnceKey, "GrpConv"}};
  // Checks that each value can be read; the data itself is printed for the reader and not compared
  // with anything.
  for (const auto& value : values) {
    std::string data;
    bool found = pilot::ReadString(value.root, value.key, value.name, &data);
    Check(found, "HKLM\\" + value.key + " " + value.name + " = \"" + data + "\"");
  }
  std::string group = Value(installDir + "\\Uninstal.inf", "Uninstall", "linkdir");
  std::printf("autopilot: the Start-menu group %s holds:\n", group.c_str());
  for (const std::string& name : pilot::ListDir(group)) {
    std::string target;
    bool loaded = pilot::LinkTarget(group + "\\" + name, &target);
    Check(loaded, "  " + name + " -> " + target);
  }
  std::string uninstaller = pilot::WindowsDirectory() + "\\Kquninst.exe";
  Check(GetFileAttributesA(uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES, uninstaller + " is there");
}

void Uninstall(const std::string& appName, const std::string& installDir) {
  std::string key = kUninstallKey + appName;
  std::string command;
  // Read before the uninstaller starts, because the log lies in the install directory, which
  // should be gone when the group is checked at the end.
  std::string group = Value(installDir + "\\Uninstal.inf", "Uninstall", "linkdir");
  // Returning without a Check loses nothing: PrintInstallation has already tested this same value
  // and counted its absence.
  if (!pilot::ReadString(HKEY_LOCAL_MACHINE, key, "UninstallString", &command)) return;
  Step(("running the UninstallString: " + command).c_str());
  pilot::Process process;
  if (!Check(pilot::Start(command, &process), "the uninstaller started")) return;
  pilot::Box question = pilot::WaitMessageBox(process.id, "Uninstall");
  if (Check(question.window != nullptr && question.hasYesNo, "the uninstaller asks")) {
    std::printf("autopilot: \"%s\"\n", question.text.c_str());
    pilot::Shot("7-uninstall-question");
    pilot::Click(question.window, IDYES);
    // The question and the report share the title "Uninstall", so without this wait the next
    // WaitMessageBox could find the question again.
    pilot::WaitGone(question.window);
    pilot::Box outcome = pilot::WaitMessageBox(process.id, "Uninstall");
    if (Check(outcome.window != nullptr, "the uninstaller reports")) {
      std::printf("autopilot: \"%s\"\n", outcome.text.c_str());
      pilot::Shot("8-uninstalled");
      pilot::Click(outcome.window, IDOK);
    }
  }
  // Reached even if a box was missing, so the exit code and the leftovers are still checked. The
  // wait result is tested along with the code, so a timeout fails too.
  DWORD code = 255;
  bool ended = pilot::WaitExit(process, pilot::kWaitMs, &code);
  pilot::Close(process);
  Check(ended && code == 0, "Kquninst.exe ended with exit code " + std::to_string(code));
  // Here INVALID_FILE_ATTRIBUTES is the wanted answer, the reverse of the test for Kquninst.exe
  // above.
  Check(GetFileAttributesA(installDir.c_str()) == INVALID_FILE_ATTRIBUTES,
        "the install directory is gone");
  Check(GetFileAttributesA(group.c_str()) == INVALID_FILE_ATTRIBUTES, "the Start-menu group is gone");
  Check(!pilot::KeyExists(HKEY_LOCAL_MACHINE, key), "the Add/Remove Programs entry is gone");
}

}  // namespace

int main(int argc, char** argv) {
  std::string setup;
  // The last argument that isn't an option wins as the setup path. A --shots with nothing after it
  // is itself taken as that path.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc)
      pilot::SetShotDirectory(argv[++i]);
    else
      setup = argv[i];
  }
  if (setup.empty()) {
    std::fprintf(stderr, "usage: autopilot [--shots DIR] SETUP.EXE\n");
    // 2 marks a wrong command line, apart from the 1 of a failed step.
    return 2;
  }
  char full[MAX_PATH];
  // Install cuts the directory off at the last backslash, so a bare setup.exe is first made a full
  // path. If that fails, the path stays as given.
  if (GetFullPathNameA(setup.c_str(), MAX_PATH, full, nullptr) != 0) setup = full;
  std::string appName, installDir;
  // The later two steps need the AppName and directory that Install fills in, so they are skipped
  // when it fails.
  if (Install(setup, &appName, &installDir)) {
    PrintInstallation(appName, installDir);
    Uninstall(appName, installDir);
  }
  std::printf("autopilot: %s\n", g_failures == 0 ? "everything as expected" : "FAILED");
  return g_failures == 0 ? 0 : 1;
}
