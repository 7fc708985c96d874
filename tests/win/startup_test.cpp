// Start-up and mode selection: the command tail, the uninstaller's name, and the real
// stub started under different names.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/setup_main.h"
#include "driver/startup.h"
#include "driver/work_folder.h"
#include "codec/format.h"
#include "import_hook.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

struct TailCase {
  const char* name;
  const char* line;
  const char* tail;
  UINT codePage;
};

TEST(CommandTail, SkipsTheProgramNameAndTheBlanksAfterIt) {
  const TailCase cases[] = {
      {"plain name", "setup.exe", "", 1252},
      {"plain name and word", "setup.exe log.inf", "log.inf", 1252},
      {"blanks kept inside the tail", "Kquninst.exe C:\\Program Files\\App\\uninstal.inf",
       "C:\\Program Files\\App\\uninstal.inf", 1252},
      {"trailing blanks stay", "a.exe x  ", "x  ", 1252},
      {"tabs and control characters skipped", "a.exe\t\x01 x", "x", 1252},
      {"quoted name", "\"C:\\My Apps\\setup.exe\" tail", "tail", 1252},
      {"quoted name runs to the end", "\"C:\\no close", "", 1252},
      {"quotes in the tail stay", "a.exe \"C:\\x y\\u.inf\"", "\"C:\\x y\\u.inf\"", 1252},
      {"quote right after the name", "\"a.exe\"tail", "tail", 1252},
      {"empty line", "", "", 1252},
      {"only blanks after the name", "a.exe   ", "", 1252},
      // 0x81 is a lead byte in code page 932; its trail byte 0x22 is not a quote there.
      {"trail byte is not a quote", "\"\x81\x22name\" t", "t", 932},
      {"same bytes without double-byte characters", "\"\x81\x22name\" t", "name\" t", 1252},
      // A plain name is cut at the first character at or below the space; no lead-byte rule.
      {"unquoted name with a high byte", "se\x81tup.exe t", "t", 932},
  };
  for (const TailCase& c : cases) {
    EXPECT_STREQ(c.tail, CommandTailOf(c.line, c.codePage)) << c.name;
  }
}

TEST(ModeSelection, TheLastTwelveCharactersDecide) {
  const struct {
    const char* path;
    int uninstall;
  } cases[] = {
      {"C:\\windows\\Kquninst.exe", 1},
      {"C:\\windows\\kquninst.exe", 1},
      {"C:\\windows\\KQUNINST.EXE", 1},
      {"C:\\old\\OldKquninst.exe", 1},
      {"Kquninst.exe", 1},
      {"C:\\Kquninst.exe.bak", 0},
      {"C:\\Kquninst.com", 0},
      {"C:\\setup.exe", 0},
      {"Kquninst.ex", 0},  // shorter than twelve characters
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.uninstall, IsUninstallerPath(c.path)) << c.path;
}

// The real stub with a script and a license behind it, started under several names.
class StubByName : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = kqtest::RealStub();
    ASSERT_EQ(kq::kStubLength, stub_.size()) << "KQ_STUB must name the built stub";
  }
  std::string Place(const std::string& dir, const std::string& name) {
    std::string path = dir + "\\" + name;
    kqtest::WriteBytes(path, kqtest::ProgramImage(stub_, {{"setup.inf", "[Install]\r\nAppName=Named\r\n"},
                                                          {"License.txt", "terms\r\n"}}));
    return path;
  }
  kqtest::Bytes stub_;
};

// While the wizard is up, the script and the license lie in setup's one work folder and
// nothing beside the program; Cancel removes the folder and ends setup with exit code 1.
TEST_F(StubByName, SetupNamesUnpackTheScriptAndTheLicense) {
  for (const char* name : {"setup.exe", "Kquninst.exe.bak", "Kquninst.com", "a.exe"}) {
    std::string dir = kqtest::ScratchDir("setup-name");
    std::string script, license;
    std::vector<std::string> folders, beside;
    DWORD exitCode = 0xFFFF;
    ASSERT_TRUE(pilot::CancelAtWelcome(Place(dir, name), [&] {
      folders = kqtest::WorkFolders();
      beside = kqtest::ListDir(dir);
      if (folders.size() != 1) return;
      script = kqtest::ReadText(folders[0] + "\\Uninstal.inf");
      license = kqtest::ReadText(folders[0] + "\\License.txt");
    }, &exitCode)) << name;
    EXPECT_EQ(1u, exitCode) << name;
    ASSERT_EQ(1u, folders.size()) << name;
    EXPECT_EQ(std::vector<std::string>{name}, beside) << name;
    EXPECT_EQ("[Install]\r\nAppName=Named\r\n", script) << name;
    EXPECT_EQ("terms\r\n", license) << name;
    EXPECT_EQ(std::vector<std::string>{}, kqtest::WorkFolders()) << name;
    EXPECT_EQ(std::vector<std::string>{name}, kqtest::ListDir(dir)) << name;
  }
}

TEST_F(StubByName, UninstallerNamesAskAndUnpackNothing) {
  for (const char* name : {"Kquninst.exe", "kquninst.exe", "OldKquninst.exe"}) {
    std::string dir = kqtest::ScratchDir("uninstall-name");
    kqtest::WriteText(dir + "\\u.inf", "[Install]\r\nAppName=Logged App\r\n");
    kqtest::ProcessResult run = kqtest::RunProcess(Place(dir, name), dir + "\\u.inf", {IDNO});
    EXPECT_EQ(1, run.exitCode) << name << ": the exit code of a No";
    ASSERT_EQ(1u, run.boxes.size()) << name;
    EXPECT_EQ("Uninstall", run.boxes[0].caption) << name;
    EXPECT_TRUE(run.boxes[0].hasYesNo) << name;
    EXPECT_NE(nullptr, run.boxes[0].icon) << name;  // another process's icon is not identified
    EXPECT_EQ("Are you sure you want to completely\nremove Logged App from your computer?",
              run.boxes[0].text)
        << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf")) << name;
    EXPECT_FALSE(kqtest::Exists(dir + "\\License.txt")) << name;
  }
}

// Files beside setup.exe under the script's and the license's names (a user's, or one
// planted there) are neither read nor changed, nor asked about: each run unpacks into a
// work folder of its own.
TEST_F(StubByName, FilesBesideTheProgramPlayNoPart) {
  std::string dir = kqtest::ScratchDir("twice");
  std::string program = Place(dir, "setup.exe");
  kqtest::WriteText(dir + "\\Uninstal.inf", "[Install]\r\nAppName=Planted\r\n");
  kqtest::WriteText(dir + "\\License.txt", "old license, longer than the new one");
  std::vector<std::string> seen;
  for (int run = 0; run < 2; ++run) {
    std::string script, license, folder;
    DWORD exitCode = 0xFFFF;
    // A question would keep the wizard from coming.
    ASSERT_TRUE(pilot::CancelAtWelcome(program, [&] {
      std::vector<std::string> folders = kqtest::WorkFolders();
      if (folders.size() != 1) return;
      folder = folders[0];
      script = kqtest::ReadText(folder + "\\Uninstal.inf");
      license = kqtest::ReadText(folder + "\\License.txt");
    }, &exitCode)) << "run " << run;
    EXPECT_EQ("[Install]\r\nAppName=Named\r\n", script) << "run " << run;
    EXPECT_EQ("terms\r\n", license) << "run " << run;
    EXPECT_EQ("[Install]\r\nAppName=Planted\r\n", kqtest::ReadText(dir + "\\Uninstal.inf")) << "run " << run;
    EXPECT_EQ("old license, longer than the new one", kqtest::ReadText(dir + "\\License.txt")) << "run " << run;
    seen.push_back(folder);
  }
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(seen[0], seen[1]) << "each run makes its folder afresh";
}

// The security descriptor of each CreateDirectoryA call, as SDDL ("" for none): Wine
// keeps no access list of its own on a folder (it answers with a default one), so the
// test looks at what setup hands over.
typedef BOOL(WINAPI* CreateDirectoryFunction)(LPCSTR, LPSECURITY_ATTRIBUTES);
CreateDirectoryFunction g_createDirectory = nullptr;
std::vector<std::string> g_folderAccess;
unsigned g_takenNames = 0;  // the next calls answer that the folder exists

BOOL WINAPI RecordCreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes) {
  std::string sddl;
  LPSTR text = nullptr;
  if (attributes != nullptr &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  g_folderAccess.push_back(sddl);
  if (g_takenNames > 0) {  // a folder of that name is there already
    --g_takenNames;
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return g_createDirectory(path, attributes);
}

// The work folder: below the Windows directory's Temp, made afresh for each run with a
// protected access list of SYSTEM and the administrators alone, never a folder that was
// there before, and gone with what it holds.
TEST(WorkFolder, IsMadeAfreshForSystemAndTheAdministratorsAlone) {
  g_createDirectory = reinterpret_cast<CreateDirectoryFunction>(kqtest::RedirectImport(
      "kernel32.dll", "CreateDirectoryA", reinterpret_cast<void*>(&RecordCreateDirectory)));
  ASSERT_NE(nullptr, g_createDirectory);
  SetupState first = SetupState(), second = SetupState();
  const int madeFirst = MakeWorkFolder(first);
  const int madeSecond = MakeWorkFolder(second);
  kqtest::RedirectImport("kernel32.dll", "CreateDirectoryA", reinterpret_cast<void*>(g_createDirectory));
  ASSERT_EQ(1, madeFirst);
  ASSERT_EQ(1, madeSecond);
  // Two runs in the same millisecond try the same first name: the second takes the next.
  ASSERT_GE(g_folderAccess.size(), 2u);
  for (const std::string& access : g_folderAccess) EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", access);
  EXPECT_NE(std::string(first.workDir), std::string(second.workDir));
  char windowsDir[MAX_PATH];
  GetWindowsDirectoryA(windowsDir, MAX_PATH);
  EXPECT_EQ(0, _strnicmp(first.workDir, (std::string(windowsDir) + "\\Temp\\KQSetup-").c_str(),
                         std::strlen(windowsDir) + 14))
      << first.workDir;
  EXPECT_EQ(std::string(first.workDir) + "\\Uninstal.inf", first.scriptPath);
  EXPECT_EQ(std::string(first.workDir) + "\\License.txt", first.licensePath);

  // Names that are taken are passed over; when every name tried is taken, none is used.
  g_createDirectory = reinterpret_cast<CreateDirectoryFunction>(kqtest::RedirectImport(
      "kernel32.dll", "CreateDirectoryA", reinterpret_cast<void*>(&RecordCreateDirectory)));
  g_folderAccess.clear();
  SetupState third = SetupState(), none = SetupState();
  g_takenNames = 5;
  const int madeThird = MakeWorkFolder(third);
  const size_t triesThird = g_folderAccess.size();
  g_takenNames = 1000;
  const int madeNone = MakeWorkFolder(none);
  g_takenNames = 0;
  kqtest::RedirectImport("kernel32.dll", "CreateDirectoryA", reinterpret_cast<void*>(g_createDirectory));
  EXPECT_EQ(1, madeThird);
  EXPECT_EQ(6u, triesThird);
  EXPECT_TRUE(kqtest::Exists(third.workDir));
  EXPECT_EQ(0, madeNone);
  EXPECT_EQ(6u + 64u, g_folderAccess.size()) << "64 names, then setup gives up";
  RemoveWorkFolder(third);

  kqtest::WriteText(first.scriptPath, "script");
  kqtest::WriteText(first.licensePath, "license");
  RemoveWorkFolder(first);
  RemoveWorkFolder(second);
  EXPECT_FALSE(kqtest::Exists(first.workDir));
  EXPECT_FALSE(kqtest::Exists(second.workDir));
}

// The license and the log leave the work folder as a copy and a delete, never as a
// rename out of it: on Windows a renamed file keeps the access list it had (the work
// folder's), where a copy takes that of the install folder it is made in. The copy is
// made beside the target and renamed over it within that folder once whole. Wine keeps
// no access lists, so the test looks at the calls.
typedef BOOL(WINAPI* CopyFunction)(LPCSTR, LPCSTR, BOOL);
typedef BOOL(WINAPI* MoveFunction)(LPCSTR, LPCSTR, DWORD);
CopyFunction g_copyFile = nullptr;
MoveFunction g_moveFile = nullptr;
std::vector<std::string> g_fileCalls;

BOOL WINAPI RecordCopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  g_fileCalls.push_back(std::string("copy ") + (failIfExists ? "keeping" : "replacing"));
  return g_copyFile(from, to, failIfExists);
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

BOOL WINAPI RecordMoveFile(LPCSTR from, LPCSTR to, DWORD flags) {
  g_fileCalls.push_back(FolderOf(from) == FolderOf(to) ? "move within the folder" : "move");
  return g_moveFile(from, to, flags);
}

TEST(WorkFolder, FilesLeaveItAsACopyThatReplacesAnEarlierOne) {
  std::string dir = kqtest::ScratchDir("move-out");
  const std::string from = dir + "\\Uninstal.inf", to = dir + "\\App\\Uninstal.inf";
  CreateDirectoryA((dir + "\\App").c_str(), nullptr);
  kqtest::WriteText(from, "this setup's log");
  kqtest::WriteText(to, "an earlier setup's log, longer");
  g_copyFile = reinterpret_cast<CopyFunction>(
      kqtest::RedirectImport("kernel32.dll", "CopyFileA", reinterpret_cast<void*>(&RecordCopyFile)));
  g_moveFile = reinterpret_cast<MoveFunction>(
      kqtest::RedirectImport("kernel32.dll", "MoveFileExA", reinterpret_cast<void*>(&RecordMoveFile)));
  ASSERT_NE(nullptr, g_copyFile);
  MoveOutOfWorkFolder(from.c_str(), to.c_str());
  kqtest::RedirectImport("kernel32.dll", "CopyFileA", reinterpret_cast<void*>(g_copyFile));
  if (g_moveFile != nullptr) kqtest::RedirectImport("kernel32.dll", "MoveFileExA", reinterpret_cast<void*>(g_moveFile));
  EXPECT_EQ((std::vector<std::string>{"copy replacing", "move within the folder"}), g_fileCalls);
  EXPECT_EQ("this setup's log", kqtest::ReadText(to));
  EXPECT_FALSE(kqtest::Exists(from));
  kqtest::RemoveTree(dir);
}

// A place where nothing can be written beside setup.exe (a CD, an ISO image, a read-only
// share; here the two names are taken by folders) still installs: nothing is written
// there at all.
TEST_F(StubByName, SetupRunsFromAFolderItCannotWriteTo) {
  std::string dir = kqtest::ScratchDir("read-only-place");
  std::string program = Place(dir, "setup.exe");
  ASSERT_TRUE(CreateDirectoryA((dir + "\\Uninstal.inf").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir + "\\License.txt").c_str(), nullptr));
  SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_READONLY);
  std::string script;
  DWORD exitCode = 0xFFFF;
  ASSERT_TRUE(pilot::CancelAtWelcome(program, [&] {
    std::vector<std::string> folders = kqtest::WorkFolders();
    if (folders.size() == 1) script = kqtest::ReadText(folders[0] + "\\Uninstal.inf");
  }, &exitCode)) << "the wizard comes";
  SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(1u, exitCode);
  EXPECT_EQ("[Install]\r\nAppName=Named\r\n", script);
}

TEST_F(StubByName, AProgramWithoutArchiveEndsSilently) {
  std::string dir = kqtest::ScratchDir("bare");
  kqtest::WriteBytes(dir + "\\setup.exe", stub_);
  kqtest::ProcessResult run = kqtest::RunProcess(dir + "\\setup.exe", "", {});
  EXPECT_EQ(2, run.exitCode);  // an installer without its archive is a damaged one
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_FALSE(kqtest::Exists(dir + "\\Uninstal.inf"));
}

}  // namespace
