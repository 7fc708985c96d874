// End to end: the packed installer started as a user starts it, driven from this
// process with the autopilot (the wizard's buttons, the license dialog, the message
// boxes), and what it leaves checked on the disk, in the log, in the registry and
// through the shell's link object; then the uninstall command that Add/Remove Programs
// holds, run the same way. Each test runs as a CTest test of its own, in its own prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "host_link.h"
#include "kqtest.h"
#include "pilot.h"
#include "setup_image.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char kCleanupTitle[] = "Setup is cleaning up...";
const int kAccept = 101;
const int kExitSetup = 102;
const int kDirectoryEdit = 1024;
const DWORD kSetupEndMs = 40000;  // the cleanup timer alone takes 10 s

enum class Ending { Complete, CancelOnWelcome, ExitSetup, CancelOnDirectory, CancelOnFinish };

// What one run of setup showed and ended with.
struct SetupRun {
  std::string failure;  // the step whose window never came; empty when all came
  DWORD exitCode = 0xFFFF;
  std::vector<std::string> titles;  // the backdrop's titles after "KQSetup"
  std::vector<pilot::Box> boxes;    // the message boxes after Finish, in order
  // While the wizard is up: Uninstal.inf and License.txt in setup's one work folder, and
  // nothing of ours beside the program.
  bool unpackedToWorkFolderAtWizard = false;
  DWORD cleanupToEndMs = 0;  // from the title "Setup is cleaning up..." to the program's end
};

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Runs setup `program` to `ending`. `atWizard` runs while the welcome page is up, `atBox`
// while each message box after Finish is up, before it is answered.
SetupRun RunSetup(const std::string& program, Ending ending,
                  const std::function<void(HWND backdrop)>& atWizard = nullptr,
                  const std::function<void(const pilot::Box&)>& atBox = nullptr) {
  SetupRun run;
  std::string dir = DirectoryOf(program);
  pilot::Process process;
  if (!pilot::Start("\"" + program + "\"", &process, dir)) {
    run.failure = "start";
    return run;
  }
  HWND backdrop = pilot::WaitBackdrop(process.id);
  std::unique_ptr<pilot::TitleWatch> titles;
  if (backdrop != nullptr) titles.reset(new pilot::TitleWatch(backdrop));
  auto cancel = [](HWND sheet) {
    pilot::PressButton(sheet, PSBTN_CANCEL);
    return std::string();
  };
  auto step = [&]() -> std::string {
    if (backdrop == nullptr) return "backdrop";
    HWND sheet = pilot::WaitSheet(process.id);
    if (sheet == nullptr || !pilot::WaitPage(sheet, pilot::Page::Welcome)) return "welcome page";
    const std::vector<std::string> folders = kqtest::WorkFolders();
    run.unpackedToWorkFolderAtWizard = folders.size() == 1 && kqtest::Exists(folders[0] + "\\Uninstal.inf") &&
                                       kqtest::Exists(folders[0] + "\\License.txt") &&
                                       !kqtest::Exists(dir + "\\Uninstal.inf") && !kqtest::Exists(dir + "\\License.txt");
    if (atWizard) atWizard(backdrop);
    if (ending == Ending::CancelOnWelcome) return cancel(sheet);
    pilot::PressButton(sheet, PSBTN_NEXT);
    HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
    if (license == nullptr) return "license dialog";
    pilot::Click(license, ending == Ending::ExitSetup ? kExitSetup : kAccept);
    if (ending == Ending::ExitSetup) return "";
    if (!pilot::WaitPage(sheet, pilot::Page::Directory)) return "directory page";
    if (ending == Ending::CancelOnDirectory) return cancel(sheet);
    pilot::PressButton(sheet, PSBTN_NEXT);
    if (!pilot::WaitPage(sheet, pilot::Page::Finish)) return "finish page";
    if (ending == Ending::CancelOnFinish) return cancel(sheet);
    pilot::PressButton(sheet, PSBTN_FINISH);
    // Every box until the program ends: Yes to a question, OK to the rest.
    DWORD start = GetTickCount();
    while (WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT && GetTickCount() - start < kSetupEndMs) {
      pilot::Box box = pilot::WaitMessageBox(process.id, "", 100);
      if (box.window == nullptr) continue;
      run.boxes.push_back(box);
      if (atBox) atBox(box);
      pilot::Click(box.window, box.hasYesNo ? IDYES : IDOK);
      pilot::WaitGone(box.window);
    }
    return "";
  };
  run.failure = step();
  pilot::WaitExit(process, kSetupEndMs, &run.exitCode);
  DWORD ended = GetTickCount();
  pilot::Close(process);
  if (titles) {
    DWORD cleanup = titles->FirstSeen(kCleanupTitle);
    if (cleanup != 0) run.cleanupToEndMs = ended - cleanup;
    run.titles = titles->Titles();
    titles.reset();
    // The creation title lasts only until the start command runs; it may not be seen.
    if (!run.titles.empty() && run.titles.front() == "KQSetup") run.titles.erase(run.titles.begin());
    if (!run.titles.empty() && run.titles.back().empty()) run.titles.pop_back();  // the window gone
  }
  return run;
}

// Runs the uninstall command line and answers its question with `answer`.
struct UninstallRun {
  std::string failure;
  DWORD exitCode = 0xFFFF;
  std::vector<pilot::Box> boxes;
};

UninstallRun RunUninstallCommand(const std::string& commandLine, int answer) {
  UninstallRun run;
  pilot::Process process;
  if (!pilot::Start(commandLine, &process)) {
    run.failure = "start";
    return run;
  }
  DWORD start = GetTickCount();
  while (WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT && GetTickCount() - start < pilot::kWaitMs) {
    pilot::Box box = pilot::WaitMessageBox(process.id, "", 100);
    if (box.window == nullptr) continue;
    run.boxes.push_back(box);
    pilot::Click(box.window, box.hasYesNo ? answer : IDOK);
    pilot::WaitGone(box.window);
  }
  pilot::WaitExit(process, pilot::kWaitMs, &run.exitCode);
  pilot::Close(process);
  return run;
}

// A run without the wizard: setup with switches in its tail, or (with no program) a
// whole command line such as QuietUninstallString. Every visible top-level window the
// process shows is noted (and a message box answered OK, so that the run ends).
struct QuietRun {
  std::string failure;
  DWORD exitCode = 0xFFFF;
  std::vector<std::string> windows;  // "class 'caption'" of each visible window seen
  DWORD elapsedMs = 0;
};

QuietRun RunWithSwitches(const std::string& program, const std::string& tail) {
  QuietRun run;
  pilot::Process process;
  DWORD start = GetTickCount();
  // No program: the tail is a whole command line.
  std::string commandLine = program.empty() ? tail : "\"" + program + "\" " + tail;
  if (!pilot::Start(commandLine, &process, program.empty() ? "" : DirectoryOf(program))) {
    run.failure = "start";
    return run;
  }
  while (WaitForSingleObject(process.handle, 5) == WAIT_TIMEOUT && GetTickCount() - start < kSetupEndMs) {
    for (HWND window : pilot::TopWindows(process.id)) {
      std::string seen = pilot::ClassName(window) + " '" + pilot::WindowText(window) + "'";
      if (std::find(run.windows.begin(), run.windows.end(), seen) == run.windows.end()) run.windows.push_back(seen);
      if (GetDlgItem(window, IDOK) != nullptr) pilot::Click(window, IDOK);
    }
  }
  pilot::WaitExit(process, kSetupEndMs, &run.exitCode);
  run.elapsedMs = GetTickCount() - start;
  pilot::Close(process);
  return run;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  for (std::string& name : names) CharLowerA(&name[0]);
  std::sort(names.begin(), names.end());
  return names;
}


std::string ReadString(HKEY root, const std::string& key, const std::string& name) {
  std::string value;
  return pilot::ReadString(root, key, name, &value) ? value : std::string("(missing)");
}

// A REG_DWORD value as text, "(missing)" or "(not a number)".
std::string ReadNumber(HKEY root, const std::string& key, const std::string& name) {
  DWORD type = 0, value = 0, size = sizeof value;
  HKEY opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return "(missing)";
  LONG read = RegQueryValueExA(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(opened);
  if (read != ERROR_SUCCESS) return "(missing)";
  return type == REG_DWORD && size == 4 ? std::to_string(value) : "(not a number)";
}

// The details beside an entry's name, "name=value" each, in a fixed order.
const char* const kDetailTexts[] = {"DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation", "InstallDate",
                                    "URLInfoAbout"};
const char* const kDetailNumbers[] = {"EstimatedSize", "NoModify", "NoRepair"};

// InstallDate is the day the run wrote it: the day it began on (`since`, what Today()
// said then), or today when midnight came meanwhile. Either is shown as kRunDay, any
// other value as it is.
const char kRunDay[] = "<the day of the run>";

std::vector<std::string> EntryDetails(const std::string& appName, const std::string& since) {
  const std::string key = kUninstallParent + appName;
  std::vector<std::string> seen;
  for (const char* name : kDetailTexts) {
    std::string value = ReadString(HKEY_LOCAL_MACHINE, key, name);
    if (std::string(name) == "InstallDate" && (value == since || value == kqtest::Today())) value = kRunDay;
    seen.push_back(std::string(name) + "=" + value);
  }
  for (const char* name : kDetailNumbers) seen.push_back(std::string(name) + "=" + ReadNumber(HKEY_LOCAL_MACHINE, key, name));
  return seen;
}

std::string Windows() { return pilot::WindowsDirectory(); }
std::string UninstallerPath() { return Windows() + "\\Kquninst.exe"; }

// The entries of a setup image, decoded by the stub's own decoder.
struct StoredFile {
  kqpack::EntryMeta meta;
  kqtest::Bytes data;
};

std::vector<StoredFile> StoredFiles(const kqtest::Bytes& image) {
  std::vector<StoredFile> files;
  kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
  for (const kqpack::EntryView& entry : layout.entries)
    files.push_back({entry.meta, kqpack::DecodeWithStubDecoder(image, entry).data});
  return files;
}

// A file as the tests compare it: its bytes, its DOS date and time, and its attributes
// with the archive bit set (the file system may set that one of its own accord).
struct FileFacts {
  kqtest::Bytes data;
  uint16_t date = 0, time = 0;
  DWORD attributes = 0;
};

FileFacts InstalledFacts(const std::string& path) {
  FileFacts facts;
  facts.data = kqtest::ReadBytes(path);
  kqtest::LastWriteDos(path, &facts.date, &facts.time);
  facts.attributes = kqtest::Attributes(path) | FILE_ATTRIBUTE_ARCHIVE;
  return facts;
}

// What placement makes of a stored file.
FileFacts StoredFacts(const StoredFile& stored) {
  FileFacts facts;
  facts.data = stored.data;
  facts.date = stored.meta.stamp.date;
  facts.time = stored.meta.stamp.time;
  kq::AdjustDosTime(&facts.date, &facts.time);
  facts.attributes = kq::MapAttributes(stored.meta.attributes) | FILE_ATTRIBUTE_ARCHIVE;
  return facts;
}

void ExpectSameFile(const FileFacts& expected, const FileFacts& seen, const std::string& row) {
  EXPECT_EQ(expected.data, seen.data) << row;
  EXPECT_EQ(expected.date, seen.date) << row;
  EXPECT_EQ(expected.time, seen.time) << row;
  EXPECT_EQ(expected.attributes, seen.attributes) << row;
}

// An installed file is the stored one: its bytes, its date and time, its attributes.
void ExpectInstalled(const StoredFile& stored, const std::string& path) {
  ExpectSameFile(StoredFacts(stored), InstalledFacts(path), path);
}

// A fixture installer: the real stub, a script, a license and payload files.
std::string WriteInstaller(const std::string& path, const std::string& script, const std::string& license,
                           const std::vector<kqtest::Entry>& payload) {
  std::vector<kqtest::Entry> entries = {{"setup.inf", script}, {"License.txt", license}};
  entries.insert(entries.end(), payload.begin(), payload.end());
  kqtest::WriteBytes(path, kqtest::ProgramImage(kqtest::RealStub(), entries));
  return path;
}

// Nothing of an installation is left: no install directory, no registry entry, no group.
void ExpectNothingInstalled(const std::string& row, const std::string& appName, const std::string& installDir) {
  EXPECT_FALSE(kqtest::Exists(installDir)) << row;
  EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << row;
  EXPECT_FALSE(kqtest::Exists(pilot::CommonProgramsFolder() + "\\" + appName)) << row;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    kqtest::RemoveTree(UninstallerPath());
  }
  void TearDown() override { kqtest::RemoveTree(UninstallerPath()); }
};

TEST_F(EndToEnd, TheExampleInstallsCompletelyAndUninstallsCompletely) {
  const std::string example = kqtest::WinePathFromEnv("KQ_EXAMPLE");
  ASSERT_FALSE(example.empty()) << "KQ_EXAMPLE must name example-setup.exe";
  const std::string dir = kqtest::ScratchDir("example");
  const std::string setup = dir + "\\setup.exe";
  ASSERT_TRUE(CopyFileA(example.c_str(), setup.c_str(), FALSE));
  const kqtest::Bytes image = kqtest::ReadBytes(setup);
  const std::vector<StoredFile> stored = StoredFiles(image);
  ASSERT_EQ(5u, stored.size());
  // Its DefDir is %ProgramFiles%\KQ Hello, the 32-bit prefix's Program Files.
  const std::string installDir = "C:\\Program Files\\KQ Hello";
  const std::string group = pilot::CommonProgramsFolder() + "\\KQ Hello";
  kqtest::RemoveTree(installDir);
  const std::string since = kqtest::Today();
  uint64_t payloadBytes = 0;
  for (size_t i = 2; i < stored.size(); ++i) payloadBytes += stored[i].data.size();

  std::string placeWhileShown;
  bool logInWorkFolderAtCompletion = false, logInstalledAtCompletion = true;
  auto atBox = [&](const pilot::Box& box) {
    if (box.caption != "Setup Complete") return;
    const std::vector<std::string> folders = kqtest::WorkFolders();
    logInWorkFolderAtCompletion = folders.size() == 1 && kqtest::Exists(folders[0] + "\\Uninstal.inf");
    logInstalledAtCompletion = kqtest::Exists(installDir + "\\Uninstal.inf");
  };
  SetupRun run = RunSetup(setup, Ending::Complete, [&](HWND backdrop) {
    // Asked to move, resize or maximise after it was shown, it stays where it is.
    SetWindowPos(backdrop, nullptr, 40, 30, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(backdrop, SW_RESTORE);
    MoveWindow(backdrop, 10, 10, 300, 300, TRUE);
    Sleep(200);
    RECT r;
    GetWindowRect(backdrop, &r);
    placeWhileShown = std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                      std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
  }, atBox);
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ("0,0 " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                std::to_string(GetSystemMetrics(SM_CYSCREEN)),
            placeWhileShown);
  EXPECT_EQ((std::vector<std::string>{"KQ Hello Setup", kCleanupTitle}), run.titles);
  EXPECT_TRUE(run.unpackedToWorkFolderAtWizard);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("Setup Complete", run.boxes[0].caption);
  EXPECT_EQ("KQ Hello Setup is complete.\nTo run KQ Hello,\nClick its icon on the Start Menu", run.boxes[0].text);
  EXPECT_TRUE(run.boxes[0].hasOk && !run.boxes[0].hasYesNo);
  // The log stays in the work folder until the cleanup timer, which waits 10 s (a timer
  // never fires early).
  EXPECT_TRUE(logInWorkFolderAtCompletion) << "the log in the work folder at the completion message";
  EXPECT_FALSE(logInstalledAtCompletion) << "the log not yet in the install directory";
  EXPECT_GE(run.cleanupToEndMs, 9000u) << "from the cleanup title to the end";
  std::printf("from the cleanup title to the end: %lu ms\n", static_cast<unsigned long>(run.cleanupToEndMs));

  // The payload files, the license and the log, nothing of ours beside setup.exe, and
  // no work folder left.
  EXPECT_EQ(Sorted({"setup.exe"}), Sorted(kqtest::ListDir(dir)));
  EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders());
  EXPECT_EQ(Sorted({"hello.exe", "readme.txt", "docs", "License.txt", "Uninstal.inf"}),
            Sorted(kqtest::ListDir(installDir)));
  ExpectInstalled(stored[2], installDir + "\\hello.exe");
  ExpectInstalled(stored[3], installDir + "\\readme.txt");
  ExpectInstalled(stored[4], installDir + "\\docs\\guide.txt");
  EXPECT_EQ(stored[1].data, kqtest::ReadBytes(installDir + "\\License.txt"));
  const std::string log = installDir + "\\Uninstal.inf";
  EXPECT_EQ((std::vector<std::string>{
                "filea=" + installDir + "\\hello.exe", "fileb=" + installDir + "\\readme.txt",
                "filec=" + installDir + "\\docs\\guide.txt", "filed=" + installDir + "\\License.txt",
                "filee=" + installDir + "\\Uninstal.inf", "linkdir=" + group,
                "filef=" + group + "\\KQ Hello.lnk", "fileg=" + group + "\\KQ Hello Read Me.txt.lnk",
                "dir=" + installDir}),
            kqtest::UninstallLines(log));

  // The uninstaller: the program's first 38,400 bytes.
  EXPECT_EQ(kqtest::Bytes(image.begin(), image.begin() + kq::kStubLength), kqtest::ReadBytes(UninstallerPath()));
  const std::string key = kUninstallParent + std::string("KQ Hello");
  EXPECT_EQ("KQ Hello - 1.0", ReadString(HKEY_LOCAL_MACHINE, key, "DisplayName"));
  // What Apps & features shows beside the name; the size is what kqpack counted.
  EXPECT_EQ((std::vector<std::string>{"DisplayVersion=1.0", "Publisher=KQSetup Examples",
                                      "DisplayIcon=" + installDir + "\\hello.exe,0", "InstallLocation=" + installDir,
                                      "InstallDate=" + std::string(kRunDay), "URLInfoAbout=(missing)",
                                      "EstimatedSize=" + std::to_string((payloadBytes + 1023) / 1024), "NoModify=1",
                                      "NoRepair=1"}),
            EntryDetails("KQ Hello", since));
  const std::string uninstallString = Windows() + "\\Kquninst.exe " + installDir + "\\uninstal.inf";
  EXPECT_EQ(uninstallString, ReadString(HKEY_LOCAL_MACHINE, key, "UninstallString"));
  EXPECT_EQ("grpconv -o", ReadString(HKEY_LOCAL_MACHINE, kRunOnceKey, "GrpConv"));
  EXPECT_EQ(pilot::KeyExists(HKEY_LOCAL_MACHINE, std::string(kRunOnceKey) + "\\Setup") ? "runonce" : "(missing)",
            ReadString(HKEY_LOCAL_MACHINE, kRunOnceKey, "Wrapper"));
  const struct {
    const char* link;
    const char* target;
  } links[] = {{"KQ Hello.lnk", "hello.exe"}, {"KQ Hello Read Me.txt.lnk", "readme.txt"}};
  for (const auto& link : links) {
    std::string target;
    ASSERT_TRUE(pilot::LinkTarget(group + "\\" + link.link, &target)) << link.link;
    EXPECT_STRCASEEQ((installDir + "\\" + link.target).c_str(), target.c_str()) << link.link;
  }
  EXPECT_EQ(Sorted({"KQ Hello.lnk", "KQ Hello Read Me.txt.lnk"}), Sorted(kqtest::ListDir(group)));

  // Out again through the command Add/Remove Programs runs: No leaves everything (exit
  // code 1), Yes removes it (exit code 0).
  UninstallRun declined = RunUninstallCommand(uninstallString, IDNO);
  ASSERT_EQ("", declined.failure);
  EXPECT_EQ(1u, declined.exitCode);
  ASSERT_EQ(1u, declined.boxes.size());
  EXPECT_EQ(Sorted({"hello.exe", "readme.txt", "docs", "License.txt", "Uninstal.inf"}),
            Sorted(kqtest::ListDir(installDir)));
  EXPECT_TRUE(pilot::KeyExists(HKEY_LOCAL_MACHINE, key));
  UninstallRun removal = RunUninstallCommand(uninstallString, IDYES);
  ASSERT_EQ("", removal.failure);
  EXPECT_EQ(0u, removal.exitCode);
  ASSERT_EQ(2u, removal.boxes.size());
  EXPECT_EQ("Are you sure you want to completely\nremove KQ Hello from your computer?", removal.boxes[0].text);
  EXPECT_EQ("KQ Hello has been uninstalled.", removal.boxes[1].text);
  ExpectNothingInstalled("after the uninstall", "KQ Hello", installDir);
}

// Cancel on each page, or Exit Setup in the license dialog: nothing is installed, the
// work folder with the two files goes again, and the program ends at once, with exit
// code 1.
TEST_F(EndToEnd, CancelOrExitSetupInstallsNothing) {
  const struct {
    const char* row;
    Ending ending;
  } rows[] = {
      {"Cancel on the welcome page", Ending::CancelOnWelcome},
      {"Exit Setup in the license dialog", Ending::ExitSetup},
      {"Cancel on the directory page", Ending::CancelOnDirectory},
      {"Cancel on the finish page", Ending::CancelOnFinish},
  };
  for (const auto& row : rows) {
    const std::string dir = kqtest::ScratchDir("cancel");
    const std::string installDir = dir + "\\App";
    const std::string appName = "KQ Cancel";
    const std::string setup = WriteInstaller(dir + "\\setup.exe",
                                             "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName +
                                                 "\r\nFileNum=1\r\n[Links]\r\nlinka=a.txt\r\nlinkfilea=A.lnk\r\n",
                                             "terms\r\n", {{"a.txt", "payload"}});
    SetupRun run = RunSetup(setup, row.ending);
    ASSERT_EQ("", run.failure) << row.row;
    EXPECT_EQ(1u, run.exitCode) << row.row;
    EXPECT_TRUE(run.unpackedToWorkFolderAtWizard) << row.row;
    EXPECT_TRUE(run.boxes.empty()) << row.row;
    EXPECT_EQ(std::vector<std::string>{"KQ Cancel Setup"}, run.titles) << row.row << ": no cleanup title";
    EXPECT_EQ(Sorted({"setup.exe"}), Sorted(kqtest::ListDir(dir))) << row.row;
    EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << row.row;
    ExpectNothingInstalled(row.row, appName, installDir);
    EXPECT_FALSE(kqtest::Exists(UninstallerPath())) << row.row;
  }
}

// While setup runs, its own file is held open for reading with writers shut out: no
// other program can change, rename or replace it (Wine refuses these for a running
// program's image anyway; Windows lets a running program be renamed). And every entry
// is read through the one handle opened before the check: the host's mv, which no
// sharing rule stops, swapping another installer in at its path changes nothing of what
// is installed.
TEST_F(EndToEnd, TheProgramFileCannotBeReplacedWhileSetupRuns) {
  const std::string dir = kqtest::ScratchDir("held");
  const std::string installDir = dir + "\\App";
  const std::string appName = "KQ Held";
  const std::string setup = WriteInstaller(dir + "\\setup.exe",
                                           "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName +
                                               "\r\nFileNum=1\r\n",
                                           "terms\r\n", {{"a.txt", "the checked installer's"}});
  const std::string other = WriteInstaller(dir + "\\other.exe",
                                           "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName +
                                               "\r\nFileNum=1\r\n",
                                           "terms\r\n", {{"a.txt", "another installer's"}});
  bool renamed = true, written = true, deleted = true, replaced = true;
  SetupRun run = RunSetup(setup, Ending::Complete, [&](HWND) {
    renamed = MoveFileA(setup.c_str(), (dir + "\\moved.exe").c_str()) != 0;
    HANDLE writer = CreateFileA(setup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    written = writer != INVALID_HANDLE_VALUE;
    if (written) CloseHandle(writer);
    deleted = DeleteFileA(setup.c_str()) != 0;
    replaced = MoveFileExA(other.c_str(), setup.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    kqtest::RunHostTool("mv", "", {setup, dir + "\\moved.exe"});
    kqtest::RunHostTool("mv", "", {other, setup});
  });
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_FALSE(renamed);
  EXPECT_FALSE(written);
  EXPECT_FALSE(deleted);
  EXPECT_FALSE(replaced);
  ASSERT_TRUE(kqtest::Exists(dir + "\\moved.exe")) << "the host moved the running program away";
  EXPECT_EQ("the checked installer's", kqtest::ReadText(installDir + "\\a.txt"));
  RunUninstallCommand(ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "UninstallString"), IDYES);
}

// A payload target that cannot be written (a directory of that name): "Setup Error!",
// the end with exit code 2. While the message is up, the work folder holds the license
// and the log of what was placed; then it goes, and nothing is left beside the program.
TEST_F(EndToEnd, APlacementFailureShowsSetupErrorAndEnds) {
  const std::string dir = kqtest::ScratchDir("failure");
  const std::string installDir = dir + "\\App";
  const std::string appName = "KQ Failure";
  ASSERT_TRUE(CreateDirectoryA(installDir.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((installDir + "\\blocked.txt").c_str(), nullptr));
  const std::string setup =
      WriteInstaller(dir + "\\setup.exe",
                     "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName + "\r\nFileNum=3\r\n",
                     "terms\r\n", {{"good.txt", "good"}, {"blocked.txt", "blocked"}, {"never.txt", "never"}});
  std::string licenseAtError;
  std::vector<std::string> logAtError;
  SetupRun run = RunSetup(setup, Ending::Complete, nullptr, [&](const pilot::Box&) {
    const std::vector<std::string> folders = kqtest::WorkFolders();
    if (folders.size() != 1) return;
    licenseAtError = kqtest::ReadText(folders[0] + "\\License.txt");
    logAtError = kqtest::UninstallLines(folders[0] + "\\Uninstal.inf");
  });
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(2u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("Setup Error", run.boxes[0].caption);
  // The file that could not be written and the system's reason (access denied) below.
  const std::string named = "Setup Error!\n\n" + installDir + "\\blocked.txt\n";
  EXPECT_EQ(named, run.boxes[0].text.substr(0, named.size()));
  EXPECT_EQ(" (error 5)", run.boxes[0].text.substr(run.boxes[0].text.size() - 10));
  EXPECT_TRUE(run.boxes[0].hasOk && !run.boxes[0].hasYesNo);
  EXPECT_EQ(std::vector<std::string>{"KQ Failure Setup"}, run.titles) << "no cleanup title";
  EXPECT_EQ("terms\r\n", licenseAtError);
  EXPECT_EQ((std::vector<std::string>{"filea=" + installDir + "\\good.txt", "fileb=" + installDir + "\\blocked.txt"}),
            logAtError);
  EXPECT_EQ(Sorted({"setup.exe", "App"}), Sorted(kqtest::ListDir(dir)));
  EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders());
  EXPECT_EQ("good", kqtest::ReadText(installDir + "\\good.txt"));
  EXPECT_FALSE(kqtest::Exists(installDir + "\\never.txt"));
  EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName));
  EXPECT_FALSE(kqtest::Exists(UninstallerPath()));
  EXPECT_FALSE(kqtest::Exists(pilot::CommonProgramsFolder() + "\\" + appName));
}

// Eight payload files and two links take the keys filea to fileh, filei (the license),
// filej (the log), dir, linkdir, filek and filel. A Kquninst.exe larger than the stub,
// already in the Windows directory, stays as it was.
TEST_F(EndToEnd, EightFilesAndTwoLinksTakeTheirKeysAndALargerUninstallerStays) {
  const std::string dir = kqtest::ScratchDir("eight");
  const std::string installDir = dir + "\\Eight Files";
  const std::string appName = "KQ Eight";
  const std::string group = pilot::CommonProgramsFolder() + "\\" + appName;
  std::vector<kqtest::Entry> payload;
  for (char n = '1'; n <= '8'; ++n) payload.push_back({std::string("f") + n + ".txt", std::string("file ") + n});
  const std::string setup = WriteInstaller(
      dir + "\\setup.exe",
      "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName +
          "\r\nVerNum=8\r\nFileNum=8\r\n[Links]\r\nlinka=f1.txt\r\nlinkfilea=One.lnk\r\nlinkb=f2.txt\r\n"
          "linkfileb=Two.lnk\r\n",
      "terms\r\n", payload);
  const kqtest::Bytes newer(kq::kStubLength + 1600, 0x5A);
  kqtest::WriteBytes(UninstallerPath(), newer);

  SetupRun run = RunSetup(setup, Ending::Complete);
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ((std::vector<std::string>{"KQ Eight Setup", kCleanupTitle}), run.titles);
  std::vector<std::string> expected;
  char letter = 'a';
  for (char n = '1'; n <= '8'; ++n) expected.push_back(std::string("file") + letter++ + "=" + installDir + "\\f" + n + ".txt");
  expected.push_back("filei=" + installDir + "\\License.txt");
  expected.push_back("filej=" + installDir + "\\Uninstal.inf");
  expected.push_back("linkdir=" + group);
  expected.push_back("filek=" + group + "\\One.lnk");
  expected.push_back("filel=" + group + "\\Two.lnk");
  expected.push_back("dir=" + installDir);
  EXPECT_EQ(expected, kqtest::UninstallLines(installDir + "\\Uninstal.inf"));
  for (const char* link : {"One.lnk", "Two.lnk"}) {
    std::string target;
    EXPECT_TRUE(pilot::LinkTarget(group + "\\" + link, &target)) << link;
  }
  EXPECT_EQ(newer, kqtest::ReadBytes(UninstallerPath()));
}

// Setup run again into the same directory (an upgrade) leaves this setup's log and
// license there, which the uninstall command then reads: the file new in this version
// goes too.
TEST_F(EndToEnd, ReinstallingReplacesTheLogAndTheLicense) {
  const std::string dir = kqtest::ScratchDir("again");
  const std::string installDir = dir + "\\Again";
  const std::string appName = "KQ Again";
  const std::string script = "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName + "\r\nVerNum=";
  CreateDirectoryA((dir + "\\v1").c_str(), nullptr);
  CreateDirectoryA((dir + "\\v2").c_str(), nullptr);
  const std::string first =
      WriteInstaller(dir + "\\v1\\setup.exe", script + "1\r\nFileNum=1\r\n", "license one\r\n", {{"a.txt", "one"}});
  const std::string second = WriteInstaller(dir + "\\v2\\setup.exe", script + "2\r\nFileNum=2\r\n",
                                            "license two\r\n", {{"a.txt", "two"}, {"b.txt", "new in two"}});
  SetupRun one = RunSetup(first, Ending::Complete);
  ASSERT_EQ("", one.failure);
  ASSERT_EQ("license one\r\n", kqtest::ReadText(installDir + "\\License.txt"));
  SetupRun two = RunSetup(second, Ending::Complete);
  ASSERT_EQ("", two.failure);
  EXPECT_EQ(0u, two.exitCode);
  EXPECT_EQ((std::vector<std::string>{"KQ Again Setup", kCleanupTitle}), two.titles);
  EXPECT_EQ(Sorted({"setup.exe"}), Sorted(kqtest::ListDir(dir + "\\v2")));
  EXPECT_EQ("license two\r\n", kqtest::ReadText(installDir + "\\License.txt"));
  EXPECT_EQ("two", kqtest::ReadText(installDir + "\\a.txt"));
  const std::string group = pilot::CommonProgramsFolder() + "\\" + appName;
  EXPECT_EQ((std::vector<std::string>{"filea=" + installDir + "\\a.txt", "fileb=" + installDir + "\\b.txt",
                                      "filec=" + installDir + "\\License.txt", "filed=" + installDir + "\\Uninstal.inf",
                                      "linkdir=" + group, "dir=" + installDir}),
            kqtest::UninstallLines(installDir + "\\Uninstal.inf"));
  const std::string key = kUninstallParent + appName;
  EXPECT_EQ("KQ Again - 2", ReadString(HKEY_LOCAL_MACHINE, key, "DisplayName"));
  UninstallRun removal = RunUninstallCommand(ReadString(HKEY_LOCAL_MACHINE, key, "UninstallString"), IDYES);
  ASSERT_EQ("", removal.failure);
  ASSERT_EQ(2u, removal.boxes.size());
  EXPECT_EQ("KQ Again has been uninstalled.", removal.boxes[1].text);
  ExpectNothingInstalled("after the uninstall", appName, installDir);
}


// What an installation left, with its install directory written as "<dir>", so that two
// installations into different directories can be compared.
struct Installation {
  std::vector<std::string> files;  // every path below the directory ("\\data\\"...), sorted, lower case
  std::map<std::string, FileFacts> facts;  // each file's but the log's
  std::vector<std::string> log;    // the [Uninstall] lines
  std::vector<std::string> values;  // "name=data" of the registry values
  std::vector<std::string> links;   // "name -> target"
  bool uninstallerPresent = false;
};

std::string Generic(std::string text, const std::string& installDir) {
  for (size_t at; (at = text.find(installDir)) != std::string::npos;) text.replace(at, installDir.size(), "<dir>");
  return text;
}

// The files and folders below `root` + `relative`, a folder's path with a backslash last.
void DescribeTree(const std::string& root, const std::string& relative, Installation* seen) {
  for (const std::string& name : Sorted(kqtest::ListDir(root + relative))) {
    const std::string path = relative + "\\" + name;
    if (kqtest::Attributes(root + path) & FILE_ATTRIBUTE_DIRECTORY) {
      seen->files.push_back(path + "\\");
      DescribeTree(root, path, seen);
      continue;
    }
    seen->files.push_back(path);
    // The log names its directory and the DefDir it was packed with; its [Uninstall]
    // section is compared line by line.
    if (path != "\\uninstal.inf") seen->facts[path] = InstalledFacts(root + path);
  }
}

Installation Describe(const std::string& appName, const std::string& installDir) {
  Installation seen;
  DescribeTree(installDir, "", &seen);
  for (const std::string& line : kqtest::UninstallLines(installDir + "\\Uninstal.inf"))
    seen.log.push_back(Generic(line, installDir));
  const std::string key = kUninstallParent + appName;
  for (const char* name : {"DisplayName", "UninstallString", "QuietUninstallString"})
    seen.values.push_back(std::string(name) + "=" + Generic(ReadString(HKEY_LOCAL_MACHINE, key, name), installDir));
  for (const char* name : {"GrpConv", "Wrapper"})
    seen.values.push_back(std::string(name) + "=" + ReadString(HKEY_LOCAL_MACHINE, kRunOnceKey, name));
  const std::string group = pilot::CommonProgramsFolder() + "\\" + appName;
  for (const std::string& name : Sorted(kqtest::ListDir(group))) {
    std::string target;
    pilot::LinkTarget(group + "\\" + name, &target);
    CharLowerA(&target[0]);
    std::string dir = installDir;
    CharLowerA(&dir[0]);
    seen.links.push_back(name + " -> " + Generic(target, dir));
  }
  seen.uninstallerPresent = kqtest::Exists(UninstallerPath());
  return seen;
}

void ExpectSameInstallation(const Installation& expected, const Installation& seen) {
  EXPECT_EQ(expected.files, seen.files);
  for (const auto& file : expected.facts) {
    auto found = seen.facts.find(file.first);
    if (found != seen.facts.end()) ExpectSameFile(file.second, found->second, file.first);
  }
  EXPECT_EQ(expected.log, seen.log);
  EXPECT_EQ(expected.values, seen.values);
  EXPECT_EQ(expected.links, seen.links);
  EXPECT_EQ(expected.uninstallerPresent, seen.uninstallerPresent);
}

std::string SilentScript(const std::string& defaultDir, const std::string& appName, const std::string& more = "") {
  return "[Install]\r\nDefDir=" + defaultDir + "\r\nAppName=" + appName +
         "\r\nVerNum=3.1\r\nFileNum=2\r\n[Links]\r\nlinka=app.exe\r\nlinkfilea=KQ Quiet.lnk\r\n" + more;
}

// The file below a folder is hidden, so that its attributes show.
const std::vector<kqtest::Entry> kQuietPayload = {{"app.exe", "program"},
                                                  {"data\\settings.ini", "[data]", 0x5A6C, 0x8E0F, 0x22}};

// A silent install into a /D= path with blanks leaves exactly what an interactive one
// leaves in its directory, and shows no window at all.
TEST_F(EndToEnd, SilentSetupLeavesWhatAnInteractiveOneLeavesAndShowsNoWindow) {
  const std::string dir = kqtest::ScratchDir("quiet");
  const std::string appName = "KQ Quiet";
  const std::string defaultDir = dir + "\\Default";
  const std::string setup = WriteInstaller(dir + "\\setup.exe", SilentScript(defaultDir, appName), "terms\r\n", kQuietPayload);

  SetupRun interactive = RunSetup(setup, Ending::Complete);
  ASSERT_EQ("", interactive.failure);
  ASSERT_EQ(0u, interactive.exitCode);
  Installation expected = Describe(appName, defaultDir);
  ASSERT_FALSE(expected.files.empty());
  UninstallRun removal = RunUninstallCommand(ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "UninstallString"), IDYES);
  ASSERT_FALSE(kqtest::Exists(defaultDir));
  kqtest::RemoveTree(UninstallerPath());

  const std::string chosen = dir + "\\Chosen Place\\KQ Quiet App";
  // The folder above is there as it was for the interactive one, so that the silent one
  // makes (and logs) no folder above its install directory either.
  CreateDirectoryA((dir + "\\Chosen Place").c_str(), nullptr);
  QuietRun quiet = RunWithSwitches(setup, "/S /D=" + chosen);
  ASSERT_EQ("", quiet.failure);
  EXPECT_EQ(0u, quiet.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, quiet.windows);
  std::printf("silent setup ran %lu ms\n", static_cast<unsigned long>(quiet.elapsedMs));
  ExpectSameInstallation(expected, Describe(appName, chosen));
  EXPECT_FALSE(kqtest::Exists(defaultDir));
  // The log is in the install directory when the program ends, nothing beside it.
  EXPECT_EQ(Sorted({"setup.exe", "Chosen Place"}), Sorted(kqtest::ListDir(dir)));

  // Out again without a window through QuietUninstallString.
  QuietRun quietRemoval = RunWithSwitches(
      "", ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "QuietUninstallString"));
  ASSERT_EQ("", quietRemoval.failure);
  EXPECT_EQ(0u, quietRemoval.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, quietRemoval.windows);
  ExpectNothingInstalled("after the silent uninstall", appName, chosen);
}

// Apps & features' details after an interactive and a silent install, for a script
// with every key they come from and one with none, and none of them after the uninstall.
TEST_F(EndToEnd, TheEntryCarriesTheDetailsWindowsShows) {
  const std::string since = kqtest::Today();
  const struct {
    const char* row;
    std::string more;  // [Install] lines beyond SilentScript's
    bool versioned;
    std::vector<std::string> expected;  // <dir> for the install directory
  } rows[] = {
      {"every key", "CompReg=KQ Company\r\nPublisher=KQ Labs Ltd.\r\nURL=https://kq.example/tools\r\nEstimatedSize=7\r\n",
       true,
       {"DisplayVersion=3.1", "Publisher=KQ Labs Ltd.", "DisplayIcon=<dir>\\app.exe,0", "InstallLocation=<dir>",
        "InstallDate=" + std::string(kRunDay), "URLInfoAbout=https://kq.example/tools", "EstimatedSize=7", "NoModify=1",
        "NoRepair=1"}},
      {"no key", "", false,
       {"DisplayVersion=(missing)", "Publisher=(missing)", "DisplayIcon=<dir>\\app.exe,0", "InstallLocation=<dir>",
        "InstallDate=" + std::string(kRunDay), "URLInfoAbout=(missing)", "EstimatedSize=(missing)", "NoModify=1", "NoRepair=1"}},
  };
  for (const auto& row : rows) {
    for (bool silent : {false, true}) {
      const std::string name = std::string(row.row) + (silent ? ", silent" : ", interactive");
      const std::string dir = kqtest::ScratchDir("details");
      const std::string appName = "KQ Details";
      const std::string installDir = dir + "\\App";
      std::string script = SilentScript(installDir, appName, "");
      if (!row.versioned) script.replace(script.find("VerNum=3.1\r\n"), 12, "");
      script.insert(script.find("[Links]"), row.more);
      const std::string setup = WriteInstaller(dir + "\\setup.exe", script, "terms\r\n", kQuietPayload);
      if (silent) {
        QuietRun run = RunWithSwitches(setup, "/S");
        ASSERT_EQ("", run.failure) << name;
        ASSERT_EQ(0u, run.exitCode) << name;
      } else {
        SetupRun run = RunSetup(setup, Ending::Complete);
        ASSERT_EQ("", run.failure) << name;
        ASSERT_EQ(0u, run.exitCode) << name;
      }
      std::vector<std::string> seen;
      for (const std::string& value : EntryDetails(appName, since)) seen.push_back(Generic(value, installDir));
      EXPECT_EQ(row.expected, seen) << name;
      QuietRun removal = RunWithSwitches("", ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "QuietUninstallString"));
      ASSERT_EQ(0u, removal.exitCode) << name;
      EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << name << ": the details go with it";
      kqtest::RemoveTree(UninstallerPath());
    }
  }
}

// DefDir and /D= with environment variables, expanded once by setup.
TEST_F(EndToEnd, VariablesInTheDirectoryAreExpandedOnce) {
  char programFiles[MAX_PATH] = "", localAppData[MAX_PATH] = "";
  ASSERT_NE(0u, GetEnvironmentVariableA("ProgramFiles", programFiles, MAX_PATH));
  ASSERT_NE(0u, GetEnvironmentVariableA("LOCALAPPDATA", localAppData, MAX_PATH));
  // Inherited by setup: one that holds a variable's name, and one too long to fit.
  SetEnvironmentVariableA("KQ_NESTED", "%ProgramFiles%");
  SetEnvironmentVariableA("KQ_LONG", ("C:\\" + std::string(250, 'L')).c_str());
  const std::string pf = programFiles, local = localAppData;
  const struct {
    const char* row;
    std::string defaultDir;
    std::string tail;  // after /S
    std::string installDir;  // "" when nothing may be installed
    DWORD exitCode;
  } rows[] = {
      {"%ProgramFiles% in DefDir", "%ProgramFiles%\\KQ Vars", "", pf + "\\KQ Vars", 0},
      {"%LocalAppData% in DefDir", "%LocalAppData%\\Programs\\KQ Vars", "", local + "\\Programs\\KQ Vars", 0},
      {"a variable in /D=", "C:\\Unused", " /D=%ProgramFiles%\\KQ Vars D", pf + "\\KQ Vars D", 0},
      {"a value without %", pf + "\\KQ Plain", "", pf + "\\KQ Plain", 0},
      {"expanded once, not twice", "C:\\%KQ_NESTED%\\x", "", "C:\\%ProgramFiles%\\x", 0},
      {"a variable that is not set", "%NoSuchVariable%\\x", "", "", 2},
      {"the same in /D=", "C:\\Unused", " /D=%NoSuchVariable%\\x", "", 2},
      {"past 259 characters", "%KQ_LONG%\\" + std::string(10, 'x'), "", "", 2},
      {"past 259 characters in /D=", "C:\\Unused", " /D=%KQ_LONG%\\" + std::string(10, 'x'), "", 2},
  };
  for (const auto& row : rows) {
    const std::string dir = kqtest::ScratchDir("vars");
    const std::string appName = "KQ Vars";
    const std::string setup = WriteInstaller(dir + "\\setup.exe", SilentScript(row.defaultDir, appName), "terms\r\n", kQuietPayload);
    QuietRun run = RunWithSwitches(setup, "/S" + row.tail);
    ASSERT_EQ("", run.failure) << row.row;
    EXPECT_EQ(row.exitCode, run.exitCode) << row.row;
    EXPECT_EQ(!row.installDir.empty(), pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << row.row;
    if (row.installDir.empty()) {
      EXPECT_FALSE(kqtest::Exists("C:\\Unused")) << row.row;
      EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << row.row;
      continue;
    }
    // The expanded directory is the one the files, the log and the entry name.
    EXPECT_EQ("program", kqtest::ReadText(row.installDir + "\\app.exe")) << row.row;
    EXPECT_EQ("dir=" + row.installDir, kqtest::UninstallLines(row.installDir + "\\Uninstal.inf").back()) << row.row;
    EXPECT_EQ(row.installDir, ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "InstallLocation")) << row.row;
    QuietRun removal = RunWithSwitches("", ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "QuietUninstallString"));
    EXPECT_EQ(0u, removal.exitCode) << row.row;
    EXPECT_FALSE(kqtest::Exists(row.installDir)) << row.row;
  }
}

// The uninstaller in the Windows directory is the last setup's: an earlier one may meet a
// log with more file keys than its single letters. The fixture is the stub of commit
// e6c9129, the last before the longer keys (its build is reproducible).
TEST_F(EndToEnd, AnEarlierUninstallerRemovesASmallLogAndLeavesALargerOneWhole) {
  const std::string earlier = kqtest::WinePathFromEnv("KQ_EARLIER_STUB");
  ASSERT_FALSE(earlier.empty()) << "KQ_EARLIER_STUB must name the earlier stub";
  const struct {
    const char* row;
    unsigned files;
    bool removedByEarlier;
  } rows[] = {{"28 files: 30 keys, as before", 28, true}, {"40 files", 40, false}};
  for (const auto& row : rows) {
    const std::string dir = kqtest::ScratchDir("earlier");
    const std::string appName = "KQ Earlier";
    const std::string installDir = dir + "\\App";
    std::vector<kqtest::Entry> payload;
    for (unsigned i = 0; i < row.files; ++i) payload.push_back({"f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
    const std::string setup = WriteInstaller(
        dir + "\\setup.exe", "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName + "\r\nFileNum=" +
                                 std::to_string(row.files) + "\r\n", "terms\r\n", payload);
    QuietRun install = RunWithSwitches(setup, "/S");
    ASSERT_EQ(0u, install.exitCode) << row.row;
    // An older setup run since put its uninstaller there.
    ASSERT_TRUE(CopyFileA(earlier.c_str(), UninstallerPath().c_str(), FALSE)) << row.row;
    const std::string command = ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "UninstallString");
    UninstallRun removal = RunUninstallCommand(command, IDYES);
    ASSERT_EQ("", removal.failure) << row.row;
    if (row.removedByEarlier) {
      EXPECT_EQ(0u, removal.exitCode) << row.row;
      ExpectNothingInstalled(row.row, appName, installDir);
      continue;
    }
    // Nothing removed, the entry kept: a newer uninstaller then removes it all.
    EXPECT_EQ(2u, removal.exitCode) << row.row;
    ASSERT_EQ(2u, removal.boxes.size()) << row.row;
    EXPECT_EQ("This uninstall log does not match its folder. Nothing was removed.", removal.boxes[1].text) << row.row;
    EXPECT_EQ(row.files + 2, kqtest::ListDir(installDir).size()) << row.row;
    EXPECT_TRUE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << row.row;
    kqtest::WriteBytes(UninstallerPath(), kqtest::RealStub());
    UninstallRun again = RunUninstallCommand(command, IDYES);
    EXPECT_EQ(0u, again.exitCode) << row.row;
    ExpectNothingInstalled(row.row, appName, installDir);
  }
}

// With /D= and no /S the wizard opens with that directory in its edit.
TEST_F(EndToEnd, TheDirectorySwitchFillsTheWizardsEdit) {
  const std::string dir = kqtest::ScratchDir("chosen");
  const std::string setup = WriteInstaller(dir + "\\setup.exe", SilentScript(dir + "\\Default", "KQ Chosen"), "terms\r\n", kQuietPayload);
  const std::string chosen = dir + "\\Somewhere Else\\App";
  pilot::Process process;
  ASSERT_TRUE(pilot::Start("\"" + setup + "\" /D=" + chosen, &process, dir));
  HWND sheet = pilot::WaitSheet(process.id);
  ASSERT_NE(nullptr, sheet);
  pilot::PressButton(sheet, PSBTN_NEXT);
  HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
  ASSERT_NE(nullptr, license);
  pilot::Click(license, kAccept);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Directory));
  HWND page = nullptr;
  pilot::CurrentPage(sheet, &page);
  EXPECT_EQ(chosen, pilot::WaitText(GetDlgItem(page, kDirectoryEdit)));
  pilot::PressButton(sheet, PSBTN_CANCEL);
  DWORD code = 0xFFFF;
  EXPECT_TRUE(pilot::WaitExit(process, kSetupEndMs, &code));
  pilot::Close(process);
  EXPECT_EQ(1u, code);
}

// Copy mode 2 asks before it replaces a file; a silent setup answers Yes.
TEST_F(EndToEnd, SilentSetupReplacesAFileOfCopyModeTwo) {
  const std::string dir = kqtest::ScratchDir("ask");
  const std::string installDir = dir + "\\App";
  ASSERT_TRUE(CreateDirectoryA(installDir.c_str(), nullptr));
  kqtest::WriteText(installDir + "\\app.exe", "an earlier program");
  const std::string setup = WriteInstaller(dir + "\\setup.exe", SilentScript(installDir, "KQ Ask", "[Copymode]\r\nfilea=2\r\n"),
                                           "terms\r\n", kQuietPayload);
  QuietRun quiet = RunWithSwitches(setup, "/S");
  ASSERT_EQ("", quiet.failure);
  EXPECT_EQ(0u, quiet.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, quiet.windows);
  EXPECT_EQ("program", kqtest::ReadText(installDir + "\\app.exe"));
}

// The exit code of each path that needs no wizard.
TEST_F(EndToEnd, ExitCodesOfSwitchedRuns) {
  const struct {
    const char* row;
    const char* tail;
    const char* defaultDir;  // DefDir; nullptr for <dir>\App
    bool damaged;        // the installer's license entry cut short
    bool blockPayload;   // a directory where the first payload file goes
    DWORD exitCode;
    bool installed;
    const char* window;  // the one window expected, or nullptr for none
  } rows[] = {
      {"/S installs", "/S", nullptr, false, false, 0, true, nullptr},
      {"/S with a placement failure", "/S", nullptr, false, true, 2, false, nullptr},
      {"/S with a damaged installer", "/S", nullptr, true, false, 2, false, nullptr},
      {"a damaged installer", "", nullptr, true, false, 2, false, "#32770 'KQSetup'"},
      {"/D= with a relative path", "/S /D=Program Files\\App", nullptr, false, false, 2, false, nullptr},
      {"/D= naming the current drive's root", "/S /D=\\App", nullptr, false, false, 2, false, nullptr},
      {"an empty /D=", "/S /D=", nullptr, false, false, 2, false, nullptr},
      {"/D= longer than a directory may be", "/S /D=C:\\-259", nullptr, false, false, 2, false, nullptr},
      {"/? lists the switches", "/?", nullptr, false, false, 0, false, "#32770 'KQSetup'"},
      {"/? with /S", "/S /?", nullptr, false, false, 0, false, "#32770 'KQSetup'"},
      // No one to ask for another directory: refused as the wizard refuses it.
      {"/S with an empty DefDir", "/S", "", false, false, 2, false, nullptr},
      {"/S with a relative DefDir", "/S", "Rel Dir", false, false, 2, false, nullptr},
      // The log's dir would not name the directory written to: C:\R\.. is C:\.
      {"/D= with a .. step", "/S /D=C:\\R\\..", nullptr, false, false, 2, false, nullptr},
      {"/D= with a . step", "/S /D=C:\\R\\.\\App", nullptr, false, false, 2, false, nullptr},
      {"/D= with a slash", "/S /D=C:/R/App", nullptr, false, false, 2, false, nullptr},
      {"/S with a DefDir of a .. step", "/S", "C:\\R\\..", false, false, 2, false, nullptr},
  };
  for (const auto& row : rows) {
    const std::string dir = kqtest::ScratchDir("codes");
    const std::string installDir = dir + "\\App";
    const std::string appName = "KQ Codes";
    if (row.blockPayload) {
      CreateDirectoryA(installDir.c_str(), nullptr);
      CreateDirectoryA((installDir + "\\app.exe").c_str(), nullptr);
    }
    std::string setup = WriteInstaller(dir + "\\setup.exe", SilentScript(row.defaultDir ? row.defaultDir : installDir, appName),
                                       "terms\r\n", kQuietPayload);
    if (row.damaged) {
      kqtest::Bytes image = kqtest::ReadBytes(setup);
      kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
      ASSERT_GE(layout.entries.size(), 2u) << row.row;
      image.resize(layout.entries[1].offset + layout.entries[1].totalLength - 1);
      kqtest::WriteBytes(setup, image);
    }
    std::string tail = row.tail;
    size_t cut = tail.find("-259");
    if (cut != std::string::npos) tail.replace(cut, 4, std::string(257, 'd'));
    QuietRun run = RunWithSwitches(setup, tail);
    ASSERT_EQ("", run.failure) << row.row;
    EXPECT_EQ(row.exitCode, run.exitCode) << row.row;
    if (row.window == nullptr)
      EXPECT_EQ(std::vector<std::string>{}, run.windows) << row.row;
    else
      EXPECT_EQ(std::vector<std::string>{row.window}, run.windows) << row.row;
    // Nothing of ours beside the program, whatever the outcome, and no work folder left.
    EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf")) << row.row;
    EXPECT_FALSE(kqtest::Exists(dir + "\\License.txt")) << row.row;
    EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << row.row;
    EXPECT_EQ(row.installed, pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << row.row;
    EXPECT_EQ(row.installed, kqtest::Exists(installDir + "\\Uninstal.inf")) << row.row;
    // Nothing where a DefDir taken unchecked puts it: the drive's root, the current directory.
    EXPECT_FALSE(kqtest::Exists(dir.substr(0, 3) + "app.exe")) << row.row;
    EXPECT_FALSE(kqtest::Exists(dir + "\\Rel Dir")) << row.row;
    if (row.installed) {
      UninstallRun removal =
          RunUninstallCommand(ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "UninstallString"), IDYES);
      EXPECT_FALSE(kqtest::Exists(installDir)) << row.row;
    }
  }
}


// The log gives back 254 characters: an install directory whose log entries would be
// longer (the log's own path, <dir>\\Uninstal.inf, needs a directory of at most 241
// characters) is refused as placement refuses a path, before any file is placed.
TEST_F(EndToEnd, AnInstallDirectoryWhoseLogPathsWouldNotComeBackWholeIsRefused) {
  const struct {
    size_t length;
    DWORD exitCode;
    bool installed;
  } rows[] = {{241, 0, true}, {242, 2, false}, {250, 2, false}};
  for (const auto& row : rows) {
    const std::string dir = kqtest::ScratchDir("long");
    std::string installDir = dir + "\\";
    installDir += std::string(row.length - installDir.size(), 'd');
    ASSERT_EQ(row.length, installDir.size());
    const std::string appName = "KQ Long";
    const std::string setup = WriteInstaller(dir + "\\setup.exe",
                                             "[Install]\r\nAppName=" + appName + "\r\nFileNum=1\r\n", "terms\r\n",
                                             {{"a", "payload"}});
    QuietRun run = RunWithSwitches(setup, "/S /D=" + installDir);
    ASSERT_EQ("", run.failure) << row.length;
    EXPECT_EQ(row.exitCode, run.exitCode) << row.length;
    EXPECT_EQ(row.installed, kqtest::Exists(installDir + "\\a")) << row.length;
    EXPECT_EQ(row.installed, kqtest::Exists(installDir + "\\Uninstal.inf")) << row.length;
    EXPECT_EQ(row.installed, pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) << row.length;
    if (row.installed) {
      EXPECT_EQ((std::vector<std::string>{"filea=" + installDir + "\\a", "fileb=" + installDir + "\\License.txt",
                                          "filec=" + installDir + "\\Uninstal.inf",
                                          "linkdir=" + pilot::CommonProgramsFolder() + "\\" + appName,
                                          "dir=" + installDir}),
                kqtest::UninstallLines(installDir + "\\Uninstal.inf"))
          << row.length;
      RunUninstallCommand(ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, "UninstallString"), IDYES);
      EXPECT_FALSE(kqtest::Exists(installDir)) << row.length;
    } else {
      // Nothing installed, nothing left beside the program or in a work folder.
      EXPECT_FALSE(kqtest::Exists(installDir)) << row.length;
      EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf")) << row.length;
      EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << row.length;
    }
  }
}

// The completion message names the application twice; with a long name it is still
// shown whole.
TEST_F(EndToEnd, TheCompletionMessageHoldsALongNameWhole) {
  const std::string dir = kqtest::ScratchDir("name");
  const std::string appName = "KQ " + std::string(150, 'n');
  const std::string setup = WriteInstaller(
      dir + "\\setup.exe", "[Install]\r\nDefDir=" + dir + "\\App\r\nAppName=" + appName + "\r\nFileNum=0\r\n",
      "terms\r\n", {});
  SetupRun run = RunSetup(setup, Ending::Complete);
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(appName + " Setup is complete.\nTo run " + appName + ",\nClick its icon on the Start Menu",
            run.boxes[0].text);
}

// Runs `commandLine` with its standard output and error going to `outputPath`, and
// returns what it wrote there.
std::string RunCapturing(const std::string& commandLine, const std::string& outputPath, DWORD* exitCode) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return "(" + outputPath + " could not be created)";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  PROCESS_INFORMATION info = {};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    pilot::Process process;
    process.handle = info.hProcess;
    process.id = info.dwProcessId;
    pilot::WaitExit(process, 2 * kSetupEndMs, exitCode);
    pilot::Close(process);
  }
  CloseHandle(output);
  return kqtest::ReadText(outputPath);
}

// The autopilot (scripts/build.sh runs it on the example) takes an uninstall that ends
// with another exit code than 0 for a failure: here a file of the user's keeps the
// install directory, and the uninstaller ends with 2.
TEST_F(EndToEnd, TheAutopilotFailsAnUninstallThatEndsWithAnError) {
  const std::string autopilot = kqtest::WinePathFromEnv("KQ_AUTOPILOT");
  ASSERT_FALSE(autopilot.empty()) << "KQ_AUTOPILOT must name autopilot.exe";
  const std::string dir = kqtest::ScratchDir("pilot");
  const std::string installDir = dir + "\\App";
  ASSERT_TRUE(CreateDirectoryA(installDir.c_str(), nullptr));
  kqtest::WriteText(installDir + "\\notes.txt", "the user's own");
  const std::string setup = WriteInstaller(
      dir + "\\setup.exe", "[Install]\r\nDefDir=" + installDir + "\r\nAppName=KQ Pilot\r\nFileNum=1\r\n",
      "terms\r\n", {{"a.txt", "payload"}});
  DWORD code = 0xFFFF;
  const std::string output = RunCapturing("\"" + autopilot + "\" \"" + setup + "\"", dir + "\\autopilot.txt", &code);
  EXPECT_EQ(1u, code) << output;
  EXPECT_NE(std::string::npos, output.find("ok   setup.exe ended with exit code 0")) << output;
  EXPECT_NE(std::string::npos, output.find("FAIL Kquninst.exe ended with exit code 2")) << output;
}

}  // namespace
