// The example product in a 64-bit prefix, where setup runs as a 32-bit program under
// WOW64, and for comparison in a 32-bit one: installed through the wizard (driven with
// the autopilot) or silently with /S, then removed through Wine's own Add/Remove Programs
// (`uninstaller.exe --remove`, the 64-bit one in the 64-bit prefix, which must find an
// entry that only the 32-bit registry view holds). Checked: where the files, the
// registry entry, the uninstaller copy and the Start-menu group land, and that nothing
// of them is left afterwards. KQ_WINEARCH names the prefix the test was started in.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "kqtest.h"
#include "pilot.h"
#include "setup_image.h"
#include "stub_scope.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kRedirectedParent[] = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kAppName[] = "KQ Hello";
const int kAccept = 101;
const int kDirectoryEdit = 1024;
const DWORD kSetupEndMs = 40000;  // the cleanup timer alone takes 10 s

// What a prefix is expected to make of the example.
struct PrefixFacts {
  const char* arch;
  bool wow64;                   // setup runs under WOW64
  const char* installDir;       // %ProgramFiles%\KQ Hello as a 32-bit program expands it
  const char* otherInstallDir;  // where it must not land
  const char* hostTail;         // the install directory's host path ends so
  // The entry's key as the 64-bit view (64-bit reg.exe, regedit, appwiz.cpl) names it; in
  // a 32-bit prefix there is only the one view.
  const char* nativeKeyParent;
  const char* addRemovePrograms;  // Wine's uninstaller as Add/Remove Programs runs it
  std::vector<const char*> noUninstallerIn;  // the uninstaller copy is not here
};

const PrefixFacts& Facts() {
  static const PrefixFacts win64 = {
      "win64", true, "C:\\Program Files (x86)\\KQ Hello", "C:\\Program Files\\KQ Hello",
      "c:/Program Files (x86)/KQ Hello", kRedirectedParent,
      // sysnative: the real system32 for a 32-bit program, which sees syswow64 there.
      "C:\\windows\\sysnative\\uninstaller.exe",
      {"C:\\windows\\syswow64\\Kquninst.exe", "C:\\windows\\sysnative\\Kquninst.exe"}};
  static const PrefixFacts win32 = {
      "win32", false, "C:\\Program Files\\KQ Hello", "C:\\Program Files (x86)\\KQ Hello",
      "c:/Program Files/KQ Hello", kUninstallParent,
      "C:\\windows\\system32\\uninstaller.exe", {"C:\\windows\\system32\\Kquninst.exe"}};
  const char* arch = std::getenv("KQ_WINEARCH");
  return arch != nullptr && std::string(arch) == "win64" ? win64 : win32;
}

bool IsWow64(HANDLE process) {
  BOOL wow64 = FALSE;
  return IsWow64Process(process, &wow64) && wow64;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

std::vector<std::string> Sorted(std::vector<std::string> names) {
  for (std::string& name : names) CharLowerA(&name[0]);
  std::sort(names.begin(), names.end());
  return names;
}

// A value read through a chosen registry view; "(missing)" when it is not there.
std::string ReadView(REGSAM view, const std::string& key, const char* name) {
  HKEY opened;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
    return "(missing)";
  char data[1024];
  DWORD size = sizeof data - 1, type = 0;
  LONG read = RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(opened);
  if (read != ERROR_SUCCESS) return "(missing)";
  if (type == REG_DWORD) return "dword " + std::to_string(*reinterpret_cast<DWORD*>(data));
  data[size] = '\0';
  return data;
}

bool KeyInView(REGSAM view, const std::string& key) {
  HKEY opened;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(opened);
  return true;
}

// The host path of a Windows path (Wine's kernel32 export), "" when there is none.
std::string HostPath(const std::string& path) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  auto unixName = reinterpret_cast<UnixName>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
  if (unixName == nullptr) return "";
  std::wstring wide(path.begin(), path.end());
  char* name = unixName(wide.c_str());
  std::string host = name != nullptr ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return host;
}

// Runs a command line and returns its exit code; 255 when it did not start or end.
DWORD RunToEnd(const std::string& commandLine) {
  pilot::Process process;
  DWORD code = 255;
  if (!pilot::Start(commandLine, &process)) return code;
  if (!pilot::WaitExit(process, pilot::kWaitMs, &code)) code = 255;
  pilot::Close(process);
  return code;
}

// A running process with this image name, 0 when there is none.
DWORD ProcessNamed(const char* imageName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && found == 0; more = Process32Next(snapshot, &entry))
    if (lstrcmpiA(entry.szExeFile, imageName) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

// The same, waited for while `whileAlive` runs; 0 when none shows up in time.
DWORD WaitProcessNamed(const char* imageName, HANDLE whileAlive, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    if (DWORD found = ProcessNamed(imageName)) return found;
    if (WaitForSingleObject(whileAlive, 50) == WAIT_OBJECT_0) return 0;
  } while (GetTickCount() - start < timeoutMs);
  return 0;
}

// What one setup run showed.
struct SetupRun {
  std::string failure;  // the step whose window never came
  DWORD exitCode = 0xFFFF;
  std::string directoryShown;  // the directory page's edit
  std::vector<pilot::Box> boxes;
};

// Through the wizard as a person would: Next, Accept, the directory as offered, Finish,
// OK to the completion message; then the wait for the cleanup.
SetupRun RunWizard(const std::string& program) {
  SetupRun run;
  pilot::Process process;
  if (!pilot::Start("\"" + program + "\"", &process, DirectoryOf(program))) {
    run.failure = "start";
    return run;
  }
  auto steps = [&]() -> std::string {
    HWND sheet = pilot::WaitSheet(process.id);
    if (sheet == nullptr || !pilot::WaitPage(sheet, pilot::Page::Welcome)) return "welcome page";
    pilot::PressButton(sheet, PSBTN_NEXT);
    HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
    if (license == nullptr) return "license dialog";
    pilot::Click(license, kAccept);
    if (!pilot::WaitPage(sheet, pilot::Page::Directory)) return "directory page";
    HWND page = nullptr;
    pilot::CurrentPage(sheet, &page);
    run.directoryShown = pilot::WaitText(GetDlgItem(page, kDirectoryEdit));
    pilot::PressButton(sheet, PSBTN_NEXT);
    if (!pilot::WaitPage(sheet, pilot::Page::Finish)) return "finish page";
    pilot::PressButton(sheet, PSBTN_FINISH);
    pilot::Box done = pilot::WaitMessageBox(process.id, "");
    if (done.window == nullptr) return "completion message";
    run.boxes.push_back(done);
    pilot::Click(done.window, IDOK);
    return "";
  };
  run.failure = steps();
  pilot::WaitExit(process, kSetupEndMs, &run.exitCode);
  pilot::Close(process);
  return run;
}

SetupRun RunSilent(const std::string& program) {
  SetupRun run;
  kqtest::ProcessResult result = kqtest::RunProcess(program, "/S", {}, kSetupEndMs);
  run.exitCode = static_cast<DWORD>(result.exitCode);
  for (const kqtest::Box& box : result.boxes) run.boxes.push_back({nullptr, box.caption, box.text});
  return run;
}

// What Wine's Add/Remove Programs did with `--remove KEY`.
struct RemovalRun {
  std::string failure;
  bool addRemoveIsWow64 = true;
  DWORD addRemoveExitCode = 0xFFFF;
  bool uninstallerRunsOn = true;  // Kquninst.exe still runs once uninstaller.exe has ended
  std::vector<kqtest::Box> boxes;  // the uninstaller's, answered Yes and OK
};

RemovalRun RemoveThroughAddRemovePrograms(const std::string& program, const std::string& key) {
  RemovalRun run;
  pilot::Process process;
  if (!pilot::Start("\"" + program + "\" --remove \"" + key + "\"", &process)) {
    run.failure = "start " + program;
    return run;
  }
  run.addRemoveIsWow64 = IsWow64(process.handle);
  DWORD uninstaller = WaitProcessNamed("Kquninst.exe", process.handle, pilot::kWaitMs);
  if (uninstaller == 0) {
    run.failure = "Kquninst.exe never started";
  } else {
    kqtest::BoxAnswerer answerer({IDYES, IDOK}, uninstaller);
    if (!pilot::WaitExit(process, kSetupEndMs, &run.addRemoveExitCode)) run.failure = "uninstaller.exe did not end";
    run.uninstallerRunsOn = ProcessNamed("Kquninst.exe") != 0;
    run.boxes = answerer.Boxes();
  }
  pilot::Close(process);
  return run;
}

// The install directory from the command line the entry holds:
// "<Windows directory>\Kquninst.exe <install directory>\uninstal.inf".
std::string InstallDirOf(const std::string& uninstallString) {
  const std::string program = pilot::WindowsDirectory() + "\\Kquninst.exe ";
  const std::string tail = "\\uninstal.inf";
  if (uninstallString.compare(0, program.size(), program) != 0 || uninstallString.size() < program.size() + tail.size())
    return "";
  return uninstallString.substr(program.size(), uninstallString.size() - program.size() - tail.size());
}

class Prefix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    const std::string example = kqtest::WinePathFromEnv("KQ_EXAMPLE");
    ASSERT_FALSE(example.empty()) << "KQ_EXAMPLE must name example-setup.exe";
    // The prefix is the one asked for: a 32-bit program runs under WOW64 in a 64-bit one.
    ASSERT_EQ(Facts().wow64, IsWow64(GetCurrentProcess())) << "prefix " << Facts().arch;
    dir_ = kqtest::ScratchDir("win64");
    setup_ = dir_ + "\\setup.exe";
    ASSERT_TRUE(CopyFileA(example.c_str(), setup_.c_str(), FALSE));
    image_ = kqtest::ReadBytes(setup_);
  }

  // Everything one run of setup left, checked where the prefix puts it; then removal
  // through Add/Remove Programs, and nothing left.
  void CheckInstalledThenRemove() {
    const PrefixFacts& facts = Facts();
    const std::string redirectedKey = kRedirectedParent + std::string(kAppName);
    const std::string plainKey = kUninstallParent + std::string(kAppName);
    const std::string nativeKey = facts.nativeKeyParent + std::string(kAppName);

    // The entry, seen as this 32-bit program sees it (the plain path).
    const std::string uninstallString = ReadView(0, plainKey, "UninstallString");
    const std::string installDir = InstallDirOf(uninstallString);
    EXPECT_EQ(facts.installDir, installDir) << "UninstallString: " << uninstallString;
    ASSERT_FALSE(installDir.empty()) << "UninstallString: " << uninstallString;
    EXPECT_FALSE(kqtest::Exists(facts.otherInstallDir));
    EXPECT_EQ("C:\\windows", pilot::WindowsDirectory());

    // The files, as stored, and where the host holds them.
    EXPECT_EQ(Sorted({"hello.exe", "readme.txt", "docs", "License.txt", "Uninstal.inf"}),
              Sorted(kqtest::ListDir(installDir)));
    const kqpack::ArchiveLayout layout = kqpack::ReadArchive(image_);
    ASSERT_EQ(5u, layout.entries.size());
    for (size_t i = 2; i < layout.entries.size(); ++i) {
      const kqpack::EntryView& entry = layout.entries[i];
      EXPECT_EQ(kqpack::DecodeWithStubDecoder(image_, entry).data, kqtest::ReadBytes(installDir + "\\" + entry.meta.name))
          << entry.meta.name;
    }
    EXPECT_TRUE(EndsWith(HostPath(installDir), facts.hostTail)) << HostPath(installDir);

    // The registry entry: the 32-bit view has it under the plain path; the 64-bit view,
    // which Wine's own tools show, under WOW6432Node in a 64-bit prefix, and nowhere else.
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)}) {
      const std::string key = view == 0 ? plainKey : nativeKey;
      const std::string row = std::string(view == 0 ? "32-bit view " : "64-bit view ") + key;
      EXPECT_EQ("KQ Hello - 1.0", ReadView(view, key, "DisplayName")) << row;
      EXPECT_EQ(uninstallString, ReadView(view, key, "UninstallString")) << row;
      EXPECT_EQ("1.0", ReadView(view, key, "DisplayVersion")) << row;
      EXPECT_EQ("KQSetup Examples", ReadView(view, key, "Publisher")) << row;
      EXPECT_EQ(installDir, ReadView(view, key, "InstallLocation")) << row;
    }
    EXPECT_EQ(!facts.wow64, KeyInView(KEY_WOW64_64KEY, plainKey)) << "the plain path in the 64-bit view";
    // The 64-bit reg.exe finds the entry where appwiz.cpl looks for it (exit code 0:
    // found, 1: not found).
    if (facts.wow64) {
      const std::string reg = "C:\\windows\\sysnative\\reg.exe query \"HKLM\\";
      EXPECT_EQ(0u, RunToEnd(reg + redirectedKey + "\""));
      EXPECT_EQ(1u, RunToEnd(reg + plainKey + "\""));
    }

    // The uninstaller copy: the setup image's first 38,400 bytes, in the Windows
    // directory itself, which WOW64 does not redirect.
    const std::string uninstaller = "C:\\windows\\Kquninst.exe";
    EXPECT_EQ(kqtest::Bytes(image_.begin(), image_.begin() + kq::kStubLength), kqtest::ReadBytes(uninstaller));
    EXPECT_TRUE(EndsWith(HostPath(uninstaller), "c:/windows/Kquninst.exe")) << HostPath(uninstaller);
    for (const char* elsewhere : facts.noUninstallerIn) EXPECT_FALSE(kqtest::Exists(elsewhere)) << elsewhere;

    // The Start-menu group: the common Programs folder, the same in both prefixes.
    const std::string group = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\KQ Hello";
    EXPECT_EQ(group, pilot::CommonProgramsFolder() + "\\" + kAppName);
    EXPECT_EQ(Sorted({"KQ Hello.lnk", "KQ Hello Read Me.txt.lnk"}), Sorted(kqtest::ListDir(group)));
    const struct {
      const char* link;
      const char* target;
    } links[] = {{"KQ Hello.lnk", "hello.exe"}, {"KQ Hello Read Me.txt.lnk", "readme.txt"}};
    for (const auto& link : links) {
      std::string target;
      EXPECT_TRUE(pilot::LinkTarget(group + "\\" + link.link, &target)) << link.link;
      EXPECT_STRCASEEQ((installDir + "\\" + link.target).c_str(), target.c_str()) << link.link;
    }

    // Out again through Wine's Add/Remove Programs: the 64-bit one in a 64-bit prefix.
    RemovalRun removal = RemoveThroughAddRemovePrograms(facts.addRemovePrograms, kAppName);
    ASSERT_EQ("", removal.failure);
    EXPECT_FALSE(removal.addRemoveIsWow64) << facts.addRemovePrograms << " runs natively";
    EXPECT_EQ(0u, removal.addRemoveExitCode);
    EXPECT_FALSE(removal.uninstallerRunsOn) << "Add/Remove Programs waits for the uninstaller";
    ASSERT_EQ(2u, removal.boxes.size());
    EXPECT_EQ("Are you sure you want to completely\nremove KQ Hello from your computer?", removal.boxes[0].text);
    EXPECT_EQ("KQ Hello has been uninstalled.", removal.boxes[1].text);

    // Nothing is left but the uninstaller copy, which every installed product shares.
    EXPECT_FALSE(kqtest::Exists(installDir));
    EXPECT_FALSE(kqtest::Exists(facts.otherInstallDir));
    EXPECT_FALSE(kqtest::Exists(group));
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)})
      for (const std::string& key : {plainKey, redirectedKey})
        EXPECT_FALSE(KeyInView(view, key)) << (view == 0 ? "32-bit view " : "64-bit view ") << key;
    EXPECT_EQ(std::vector<std::string>{"setup.exe"}, kqtest::ListDir(dir_));
    EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders());
    EXPECT_TRUE(kqtest::Exists(uninstaller));
  }

  std::string dir_, setup_;
  kqtest::Bytes image_;
};

TEST_F(Prefix, TheWizardInstallsTheExampleAndAddRemoveProgramsRemovesIt) {
  SetupRun run = RunWizard(setup_);
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(Facts().installDir, run.directoryShown) << "the directory page offers the expanded DefDir";
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ("Setup Complete", run.boxes[0].caption);
  CheckInstalledThenRemove();
}

TEST_F(Prefix, SilentSetupInstallsTheExampleAndAddRemoveProgramsRemovesIt) {
  SetupRun run = RunSilent(setup_);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(0u, run.boxes.size()) << (run.boxes.empty() ? "" : run.boxes[0].text);
  CheckInstalledThenRemove();
}

// ---- an installation for one user ----------------------------------------------------

const char kOwnName[] = "KQ Own";

std::string Env(const char* name) {
  char value[MAX_PATH] = "";
  DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? value : "";
}

// Every path below `root` (folders with a backslash last), for a before-and-after view.
void ListTree(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  for (const std::string& name : kqtest::ListDir(root + relative)) {
    const std::string path = relative + "\\" + name;
    const bool folder = (kqtest::Attributes(root + path) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->push_back(folder ? path + "\\" : path);
    if (folder) ListTree(root, path, out);
  }
}

// What an installation for every user would change: the Windows directory's files,
// ProgramData, the machine's Uninstall and RunOnce keys (both views).
std::vector<std::string> MachinePlaces() {
  std::vector<std::string> seen;
  for (const std::string& name : kqtest::ListDir("C:\\windows"))
    if (!(kqtest::Attributes("C:\\windows\\" + name) & FILE_ATTRIBUTE_DIRECTORY)) seen.push_back("windows\\" + name);
  ListTree("C:\\ProgramData", "", &seen);
  ListTree("C:\\windows\\Temp", "", &seen);
  for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)})
    for (const char* key : {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                            "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"}) {
      HKEY opened;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &opened) != ERROR_SUCCESS) continue;
      char name[256];
      for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        seen.push_back(std::string(key) + "\\" + name);
      }
      for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumValueA(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        seen.push_back(std::string(key) + " value " + name);
      }
      RegCloseKey(opened);
    }
  return Sorted(seen);
}

std::string ReadUserValue(const std::string& key, const char* name) {
  std::string value;
  return pilot::ReadString(HKEY_CURRENT_USER, key, name, &value) ? value : std::string("(missing)");
}

class PerUser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    local_ = Env("LOCALAPPDATA");
    ASSERT_FALSE(local_.empty());
    dir_ = kqtest::ScratchDir("own");
    setup_ = dir_ + "\\setup.exe";
    // kqpack writes a per-user installer's stub so: the manifest asks for asInvoker.
    const kqtest::Bytes stub = kqpack::StubForScope(kqtest::RealStub(), kqpack::InstallerScope::User, "stub");
    ASSERT_EQ(kqpack::InstallerScope::User, kqpack::ScopeOfStub(stub, "stub"));
    const std::string script =
        "[Install]\r\nDefDir=%LocalAppData%\\Programs\\KQ Own\r\nAppName=KQ Own\r\nVerNum=1.2\r\nCompReg=KQ Own Co\r\n"
        "FileNum=2\r\nScope=user\r\nEstimatedSize=1\r\n[Links]\r\nlinka=own.exe\r\nlinkfilea=KQ Own.lnk\r\n";
    kqtest::WriteBytes(setup_, kqtest::ProgramImage(stub, {{"setup.inf", script}, {"License.txt", "terms\r\n"},
                                                          {"own.exe", "program"}, {"docs\\own.txt", "notes"}}));
    image_ = kqtest::ReadBytes(setup_);
    before_ = MachinePlaces();
  }

  // Everything where it is the user's own, nothing of the machine's changed; then
  // removal through Wine's Add/Remove Programs.
  void CheckInstalledThenRemove() {
    const std::string installDir = local_ + "\\Programs\\KQ Own";
    const std::string uninstaller = local_ + "\\Programs\\KQSetup\\Kquninst.exe";
    const std::string key = kUninstallParent + std::string(kOwnName);
    EXPECT_EQ(Sorted({"own.exe", "docs", "License.txt", "Uninstal.inf"}), Sorted(kqtest::ListDir(installDir)));
    EXPECT_EQ("program", kqtest::ReadText(installDir + "\\own.exe"));
    EXPECT_EQ("notes", kqtest::ReadText(installDir + "\\docs\\own.txt"));
    EXPECT_EQ("scope=user", kqtest::UninstallLines(installDir + "\\Uninstal.inf").end()[-2]);
    // The entry under HKEY_CURRENT_USER, with everything a machine-wide one has.
    EXPECT_EQ("KQ Own - 1.2", ReadUserValue(key, "DisplayName"));
    EXPECT_EQ(uninstaller + " " + installDir + "\\uninstal.inf", ReadUserValue(key, "UninstallString"));
    EXPECT_EQ(uninstaller + " /S " + installDir + "\\uninstal.inf", ReadUserValue(key, "QuietUninstallString"));
    EXPECT_EQ("1.2", ReadUserValue(key, "DisplayVersion"));
    EXPECT_EQ("KQ Own Co", ReadUserValue(key, "Publisher"));
    EXPECT_EQ(installDir, ReadUserValue(key, "InstallLocation"));
    EXPECT_EQ(installDir + "\\own.exe,0", ReadUserValue(key, "DisplayIcon"));
    EXPECT_EQ("grpconv -o", ReadUserValue("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "GrpConv"));
    // The uninstaller in the user's own folder; the group in the user's Programs folder.
    EXPECT_EQ(kqtest::Bytes(image_.begin(), image_.begin() + kq::kStubLength), kqtest::ReadBytes(uninstaller));
    char programs[MAX_PATH] = "";
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs)));
    const std::string group = std::string(programs) + "\\" + kOwnName;
    std::string target;
    EXPECT_TRUE(pilot::LinkTarget(group + "\\KQ Own.lnk", &target));
    EXPECT_STRCASEEQ((installDir + "\\own.exe").c_str(), target.c_str());
    EXPECT_FALSE(kqtest::Exists(pilot::CommonProgramsFolder() + "\\" + kOwnName));
    // Nothing of the machine's: the Windows directory, ProgramData, its Temp folder, the
    // machine's Uninstall and RunOnce keys are as they were.
    EXPECT_EQ(before_, MachinePlaces());

    RemovalRun removal = RemoveThroughAddRemovePrograms(Facts().addRemovePrograms, kOwnName);
    ASSERT_EQ("", removal.failure);
    EXPECT_EQ(0u, removal.addRemoveExitCode);
    ASSERT_EQ(2u, removal.boxes.size());
    EXPECT_EQ("KQ Own has been uninstalled.", removal.boxes[1].text);
    EXPECT_FALSE(kqtest::Exists(installDir));
    EXPECT_FALSE(kqtest::Exists(group));
    EXPECT_EQ("(missing)", ReadUserValue(key, "DisplayName"));
    EXPECT_TRUE(kqtest::Exists(uninstaller)) << "stays, as the machine's in the Windows directory does";
    EXPECT_EQ(before_, MachinePlaces());
    EXPECT_EQ(Sorted({"setup.exe"}), Sorted(kqtest::ListDir(dir_)));
  }

  std::string local_, dir_, setup_;
  kqtest::Bytes image_;
  std::vector<std::string> before_;
};

TEST_F(PerUser, TheWizardInstallsForTheUserAndAddRemoveProgramsRemovesIt) {
  SetupRun run = RunWizard(setup_);
  ASSERT_EQ("", run.failure);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(local_ + "\\Programs\\KQ Own", run.directoryShown);
  CheckInstalledThenRemove();
}

TEST_F(PerUser, SilentSetupInstallsForTheUserAndAddRemoveProgramsRemovesIt) {
  SetupRun run = RunSilent(setup_);
  EXPECT_EQ(0u, run.exitCode);
  EXPECT_EQ(0u, run.boxes.size()) << (run.boxes.empty() ? "" : run.boxes[0].text);
  CheckInstalledThenRemove();
}

// Each uninstaller takes only its own scope's logs: nothing is removed from the other's.
TEST_F(PerUser, NeitherUninstallerTakesTheOtherScopesLog) {
  const std::string example = kqtest::WinePathFromEnv("KQ_EXAMPLE");
  ASSERT_FALSE(example.empty());
  ASSERT_EQ(0u, RunSilent(setup_).exitCode);
  ASSERT_EQ(0u, RunSilent(example).exitCode);
  const std::string userLog = local_ + "\\Programs\\KQ Own\\uninstal.inf";
  const std::string machineLog = std::string(Facts().installDir) + "\\uninstal.inf";
  const std::string userUninstaller = local_ + "\\Programs\\KQSetup\\Kquninst.exe";
  const struct {
    const char* row;
    std::string command;
    std::string left;
  } rows[] = {{"the user's uninstaller, the machine's log", userUninstaller + " /S " + machineLog, machineLog},
              {"the machine's uninstaller, the user's log", "C:\\windows\\Kquninst.exe /S " + userLog, userLog}};
  for (const auto& row : rows) {
    EXPECT_EQ(2u, RunToEnd(row.command)) << row.row;
    EXPECT_TRUE(kqtest::Exists(row.left)) << row.row << ": nothing removed";
  }
  EXPECT_EQ("KQ Own - 1.2", ReadUserValue(kUninstallParent + std::string(kOwnName), "DisplayName"));
  EXPECT_EQ(0u, RunToEnd(userUninstaller + " /S " + userLog));
  EXPECT_EQ(0u, RunToEnd("C:\\windows\\Kquninst.exe /S " + machineLog));
  EXPECT_FALSE(kqtest::Exists(userLog));
  EXPECT_FALSE(kqtest::Exists(machineLog));
}

}  // namespace
