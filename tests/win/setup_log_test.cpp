// /LOG=<path>: the plain-text record of a run that an administrator reads after a silent
// setup. The switch's forms are read in-process; the runs are the real installer started
// as a deployment tool starts it, and a person's Retry through the wizard. A drive
// without room is a small tmpfs of the host mapped as a Wine drive (skipped, as the
// full-disk test is, where it cannot be mounted).
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "base/failure.h"
#include "base/setup_state.h"
#include "driver/switches.h"
#include "fault_runs.h"
#include "host_link.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

TEST(LogSwitch, IsTakenInEachFormAndRefusedWhenItCannotBe) {
  const std::string longest(kLogPathCapacity - 1, 'l');
  const struct {
    const char* row;
    std::string tail;
    int logGiven;
    std::string logPath;
    int silent;
    const char* directory;  // nullptr: no /D=
  } rows[] = {
      {"alone", "/LOG=C:\\kq.log", 1, "C:\\kq.log", 0, nullptr},
      {"small letters", "/log=c:\\kq.log", 1, "c:\\kq.log", 0, nullptr},
      {"between /S and /D=", "/S /LOG=C:\\kq.log /D=C:\\App", 1, "C:\\kq.log", 1, "C:\\App"},
      {"first, then /S", "/LOG=C:\\kq.log /S", 1, "C:\\kq.log", 1, nullptr},
      {"quoted after =", "/LOG=\"C:\\KQ Logs\\run.log\" /S", 1, "C:\\KQ Logs\\run.log", 1, nullptr},
      {"the whole word quoted", "\"/LOG=C:\\KQ Logs\\run.log\" /S", 1, "C:\\KQ Logs\\run.log", 1, nullptr},
      {"a relative path, as written", "/LOG=run.log", 1, "run.log", 0, nullptr},
      {"the longest path", "/LOG=" + longest, 1, longest, 0, nullptr},
      {"after /D= it is part of the directory", "/D=C:\\App /LOG=C:\\kq.log", 0, "", 0, "C:\\App /LOG=C:\\kq.log"},
      {"only at the start of a word", "x/LOG=C:\\kq.log", 0, "", 0, nullptr},
      {"/LOG without =", "/LOG C:\\kq.log", 0, "", 0, nullptr},
      {"empty", "/S /LOG=", -1, "", 1, nullptr},
      {"empty quotes", "/LOG=\"\" /S", -1, "", 1, nullptr},
      {"one character too long", "/LOG=" + longest + "l", -1, "", 0, nullptr},
      {"no closing quote", "/LOG=\"C:\\KQ Logs\\run.log /S", -1, "", 0, nullptr},
      {"text right after the closing quote", "/LOG=\"C:\\kq.log\"x /S", -1, "", 1, nullptr},
      {"a quote inside the path", "/LOG=C:\\k\"q.log", -1, "", 0, nullptr},
  };
  for (const auto& row : rows) {
    SetupSwitches switches;
    std::memset(&switches, 0x55, sizeof switches);
    ParseSetupSwitches(row.tail.c_str(), &switches);
    EXPECT_EQ(row.logGiven, switches.logGiven) << row.row;
    if (row.logGiven == 1) EXPECT_EQ(row.logPath, std::string(switches.logPath)) << row.row;
    EXPECT_EQ(row.silent, switches.silent) << row.row;
    if (row.directory == nullptr)
      EXPECT_EQ(nullptr, switches.directory) << row.row;
    else if (switches.directory != nullptr)
      EXPECT_EQ(row.directory, std::string(switches.directory, switches.directoryLength)) << row.row;
    else
      ADD_FAILURE() << row.row << ": no /D=";
  }
}

// The log's lines, without their line ends; empty when there is no log.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = kqtest::ReadText(path);
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start != text.size()) lines.push_back("(no line end) " + text.substr(start));
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char kLogHeader[] = "KQSetup log";

// Wine gives no handle to wait on for a host program: its link is there a moment later.
bool WaitExists(const std::string& path) {
  for (int i = 0; i < 100 && !kqtest::Exists(path); ++i) Sleep(50);
  return kqtest::Exists(path);
}

// The log's own first line, then every line one of the log's few forms.
void ExpectOnlyKnownForms(const std::vector<std::string>& lines) {
  const char* forms[] = {"placed ", "kept ", "value ", "shortcut ", "failed ", "exit "};
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(kLogHeader, lines.front());
  for (const std::string& line : std::vector<std::string>(lines.begin() + 1, lines.end())) {
    bool known = false;
    for (const char* form : forms) known = known || line.compare(0, std::strlen(form), form) == 0;
    EXPECT_TRUE(known) << line;
  }
}

const std::string kAppName = "KQ Log";
const std::string kLinks = "[Links]\r\nlinka=a.txt\r\nlinkfilea=KQ Log A.lnk\r\n[Copymode]\r\nfileb=3\r\n";
const std::vector<kqtest::Entry> kPayload = {{"a.txt", "a, placed\r\n"}, {"b.txt", "b, kept if there\r\n"},
                                             {"sub\\c.txt", "c, in a folder\r\n"}};

class SetupLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    dir_ = kqtest::ScratchDir("setup-log");
    setup_ = faults::WriteInstaller(dir_ + "\\setup.exe", faults::Script(kAppName, kPayload.size(), kLinks), kPayload);
    installDir_ = dir_ + "\\App";
    logPath_ = dir_ + "\\setup.log";
  }
  void TearDown() override { faults::RunToEnd(faults::QuietUninstall(kAppName)); }
  std::string dir_, setup_, installDir_, logPath_;
};

// Each file placed or kept, each value, each shortcut, and the exit code last.
TEST_F(SetupLog, ASilentRunLogsEachFileValueAndShortcutAndTheExitCode) {
  ASSERT_TRUE(CreateDirectoryA(installDir_.c_str(), nullptr));
  kqtest::WriteText(installDir_ + "\\b.txt", "an earlier b\r\n");
  ASSERT_EQ(0u, faults::RunToEnd("\"" + setup_ + "\" /S /LOG=\"" + logPath_ + "\" /D=" + installDir_, nullptr, dir_));
  const std::vector<std::string> lines = LogLines(logPath_);
  std::printf("the log:%s\n", faults::Join(lines).c_str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("exit 0", lines.back());
  ExpectOnlyKnownForms(lines);
  const std::string group = pilot::CommonProgramsFolder() + "\\" + kAppName;
  for (const std::string& line :
       {"placed " + installDir_ + "\\a.txt", "kept " + installDir_ + "\\b.txt", "placed " + installDir_ + "\\sub\\c.txt",
        "placed " + installDir_ + "\\License.txt", "placed " + installDir_ + "\\Uninstal.inf",
        "placed " + faults::UninstallerPath(), std::string("value DisplayName = KQ Log - 2"),
        "value InstallLocation = " + installDir_, std::string("value NoModify = 1"), "shortcut " + group + "\\KQ Log A.lnk"})
    EXPECT_TRUE(Has(lines, line)) << line << "\nin:" << faults::Join(lines);
  for (const std::string& line : lines) EXPECT_NE(0, line.compare(0, 7, "failed ")) << line;
  EXPECT_EQ("an earlier b\r\n", kqtest::ReadText(installDir_ + "\\b.txt"));
}

// A file held by another program: the run ends with 2, and the log names the file, the
// system's reason and the exit code.
TEST_F(SetupLog, AFailureIsLoggedWithItsReason) {
  ASSERT_TRUE(CreateDirectoryA(installDir_.c_str(), nullptr));
  const std::string held = installDir_ + "\\a.txt";
  kqtest::WriteText(held, "held\r\n");
  HANDLE handle = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  const DWORD exitCode = faults::RunToEnd("\"" + setup_ + "\" /LOG=" + logPath_ + " /S /D=" + installDir_, nullptr, dir_);
  CloseHandle(handle);
  EXPECT_EQ(2u, exitCode);
  const std::vector<std::string> lines = LogLines(logPath_);
  std::printf("the log:%s\n", faults::Join(lines).c_str());
  ASSERT_GE(lines.size(), 2u);
  ExpectOnlyKnownForms(lines);
  EXPECT_EQ("exit 2", lines.back());
  const std::string failed = "failed " + held + ": ";
  const std::string& last = lines[lines.size() - 2];
  EXPECT_EQ(failed, last.substr(0, failed.size())) << faults::Join(lines);
  EXPECT_EQ(" (error 32)", last.substr(last.size() < 11 ? 0 : last.size() - 11)) << last;
  EXPECT_FALSE(Has(lines, "placed " + held));
  EXPECT_EQ("held\r\n", kqtest::ReadText(held));
}

// A log that cannot be written ends setup with 2 before anything is unpacked.
TEST_F(SetupLog, ALogThatCannotBeWrittenEndsSetupBeforeAnything) {
  const struct {
    const char* row;
    std::string switchText;
  } rows[] = {
      {"a folder that is not there", "/LOG=" + dir_ + "\\missing-folder\\setup.log"},
      {"a drive that is not there", "/LOG=Q:\\setup.log"},
      {"too long", "/LOG=" + dir_ + "\\" + std::string(kLogPathCapacity, 'l')},
      {"no closing quote", "\"/LOG=" + dir_ + "\\setup.log"},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> before = kqtest::WorkFolders();
    EXPECT_EQ(2u, faults::RunToEnd("\"" + setup_ + "\" /S " + row.switchText + " /D=" + installDir_, nullptr, dir_))
        << row.row;
    EXPECT_FALSE(kqtest::Exists(installDir_)) << row.row;
    EXPECT_EQ(before, kqtest::WorkFolders()) << row.row << ": nothing unpacked";
  }
}

// The elevated setup writes where the command line says, and whoever started it may have
// chosen the path: only a new file, an empty one or an earlier log becomes the log. Any
// other file, a file with a second name (a hard link), one reached through a link (which
// Wine shows only by its content) or through a linked folder, is left as it was, and
// setup ends with 2 before anything is unpacked.
TEST_F(SetupLog, OnlyANewOrEmptyFileOrAnEarlierLogBecomesTheLog) {
  enum Kind { kOtherFile, kHardLinkToALog, kLinkToAFile, kInALinkedFolder, kDirectory, kNew, kEmpty, kEarlierLog };
  const struct {
    const char* row;
    Kind kind;
    DWORD exitCode;
  } rows[] = {
      {"a file that is not a log", kOtherFile, 2},
      {"a second name of a log elsewhere", kHardLinkToALog, 2},
      {"a host link to another file", kLinkToAFile, 2},
      {"in a folder that is a host link", kInALinkedFolder, 2},
      {"a directory", kDirectory, 2},
      {"a new file", kNew, 0},
      {"an empty file", kEmpty, 0},
      {"an earlier log", kEarlierLog, 0},
  };
  const std::string earlier = std::string(kLogHeader) + "\r\nplaced C:\\earlier.txt\r\nexit 0\r\n";
  const std::string hosts = "127.0.0.1 localhost\r\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string dir = kqtest::ScratchDir("log-target");
    const std::string other = dir + "\\other.txt";  // what a link leads to
    std::string log = dir + "\\setup.log";
    std::string kept;  // the file that must stay as it was, and its bytes
    switch (row.kind) {
      case kOtherFile:
        kqtest::WriteText(kept = log, hosts);
        break;
      case kHardLinkToALog:
        kqtest::WriteText(kept = other, earlier);
        ASSERT_TRUE(kqtest::RunHostTool("ln", "", {other, log}) && WaitExists(log));
        ASSERT_EQ(earlier, kqtest::ReadText(log)) << "the second name";
        break;
      case kLinkToAFile:
        kqtest::WriteText(kept = other, hosts);
        ASSERT_TRUE(kqtest::RunHostTool("ln", "-s", {other, log}) && WaitExists(log));
        ASSERT_EQ(hosts, kqtest::ReadText(log)) << "the link";
        break;
      case kInALinkedFolder:
        ASSERT_TRUE(CreateDirectoryA((dir + "\\real").c_str(), nullptr));
        ASSERT_TRUE(kqtest::MakeHostLink(dir + "\\real", dir + "\\linked"));
        log = dir + "\\linked\\setup.log";
        break;
      case kDirectory:
        ASSERT_TRUE(CreateDirectoryA(log.c_str(), nullptr));
        break;
      case kNew:
        break;
      case kEmpty:
        kqtest::WriteText(log, "");
        break;
      case kEarlierLog:
        kqtest::WriteText(log, earlier);
        break;
    }
    const std::string keptBytes = kept.empty() ? "" : kqtest::ReadText(kept);
    const std::vector<std::string> before = kqtest::WorkFolders();
    EXPECT_EQ(row.exitCode, faults::RunToEnd("\"" + setup_ + "\" /S \"/LOG=" + log + "\" /D=" + installDir_, nullptr, dir_));
    if (row.exitCode != 0) {
      if (!kept.empty()) EXPECT_EQ(keptBytes, kqtest::ReadText(kept)) << "left as it was";
      if (row.kind == kInALinkedFolder) EXPECT_FALSE(kqtest::Exists(dir + "\\real\\setup.log"));
      EXPECT_EQ(before, kqtest::WorkFolders()) << "nothing unpacked";
      continue;
    }
    const std::vector<std::string> lines = LogLines(log);
    ExpectOnlyKnownForms(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("exit 0", lines.back());
    EXPECT_FALSE(Has(lines, "placed C:\\earlier.txt")) << "the earlier log is replaced";
    EXPECT_TRUE(Has(lines, "placed " + installDir_ + "\\a.txt")) << faults::Join(lines);
  }
}

// The steps that do not end setup when they fail, as the uninstaller's copy, are named in
// the log with the system's reason (here a directory stands where the uninstaller goes).
TEST_F(SetupLog, AnUninstallerThatCannotBeCopiedIsNamed) {
  const std::string uninstaller = faults::UninstallerPath();
  // An earlier test's uninstaller stays aside meanwhile.
  const std::string aside = dir_ + "\\Kquninst.aside";
  const bool had = MoveFileA(uninstaller.c_str(), aside.c_str()) != 0;
  ASSERT_TRUE(CreateDirectoryA(uninstaller.c_str(), nullptr));
  const DWORD exitCode = faults::RunToEnd("\"" + setup_ + "\" /S /LOG=" + logPath_ + " /D=" + installDir_, nullptr, dir_);
  RemoveDirectoryA(uninstaller.c_str());
  if (had) MoveFileA(aside.c_str(), uninstaller.c_str());
  EXPECT_EQ(0u, exitCode) << "the files are placed all the same";
  const std::vector<std::string> lines = LogLines(logPath_);
  ExpectOnlyKnownForms(lines);
  const std::string failed = "failed " + uninstaller + ": ";
  auto named = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.compare(0, failed.size(), failed) == 0; });
  ASSERT_NE(lines.end(), named) << faults::Join(lines);
  EXPECT_EQ(" (error 5)", named->substr(named->size() < 10 ? 0 : named->size() - 10)) << *named;
  // Installed again with its uninstaller, for the uninstall that ends the test.
  EXPECT_EQ(0u, faults::RunToEnd("\"" + setup_ + "\" /S /D=" + installDir_, nullptr, dir_));
}

// Runs a host shell script and waits for it: Wine gives no handle to wait on for a host
// program, so the script's last step leaves its status in a file. -1 when it did not end.
int RunHostScript(const std::string& script) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return -1;
  const std::string done = "C:\\kq-log-host.done";
  DeleteFileA(done.c_str());
  faults::Started run =
      faults::Start("Z:\\bin\\sh -c \"" + script + " ; echo $? > " + prefix + "/drive_c/kq-log-host.done\"");
  faults::Finish(run, 1000);
  for (int i = 0; i < 3000; ++i, Sleep(10)) {
    const std::string status = kqtest::ReadText(done);
    if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
  }
  return -1;
}

// A small tmpfs of the host as a Wine drive, for as long as the object lives.
struct SmallDrive {
  std::string mount, link;
  bool ok = false;
  SmallDrive(char letter, unsigned bytes) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) return;
    mount = std::string(prefix) + "/kq-small-" + letter;
    link = std::string(prefix) + "/dosdevices/" + static_cast<char>(letter + 'a' - 'A') + ":";
    ok = RunHostScript("mkdir -p " + mount + " && mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " + mount +
                       " && ln -sfn " + mount + " " + link) == 0;
    // Wine sees a drive letter made meanwhile a moment later.
    const std::string root = std::string(1, letter) + ":\\";
    ULARGE_INTEGER available = {};
    for (int i = 0; ok && i < 100 && !GetDiskFreeSpaceExA(root.c_str(), &available, nullptr, nullptr); ++i) Sleep(50);
    if (ok) std::printf("%s (a tmpfs of %u bytes) has %llu bytes free, as Wine reports it\n", root.c_str(), bytes,
                        available.QuadPart);
  }
  ~SmallDrive() {
    if (!mount.empty()) RunHostScript("rm -f " + link + " ; umount -l " + mount);
  }
};

// A write that fills the drive names the file and the full disk, and leaves no part of
// the file nor its temporary one (the drive has room by the count at the start; the
// file is larger than that room).
TEST(FullDrive, AWriteThatFillsTheDriveNamesTheFileAndTheFullDisk) {
  SmallDrive drive('G', 256 * 1024);
  if (!drive.ok) GTEST_SKIP() << "no tmpfs could be mounted (mount needs root)";
  const std::string program = kqtest::WriteProgram(kqtest::ScratchDir("fills") + "\\setup.exe",
                                                   {{"big.bin", faults::Payload(1 << 20, 9)}});
  g_setup.silent = 1;
  ArchiveReader reader;
  ASSERT_TRUE(OpenArchiveReader(reader, program.c_str()));
  const std::string target = "G:\\App\\big.bin";
  EXPECT_EQ(0, ExtractNextEntry(reader, target.c_str(), Overwrite));
  CloseArchiveReader(reader);
  EXPECT_EQ(target, g_failure.path);
  EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), g_failure.code);
  EXPECT_FALSE(kqtest::Exists(target));
  EXPECT_FALSE(kqtest::Exists(target + ".kq~"));
}

// A drive with less room than the application needs: setup ends with 2 before it writes
// anything there, and the log says why. The drive is a tmpfs of 1 MiB as F:.
TEST_F(SetupLog, ASilentSetupRefusesADriveWithoutRoomBeforeWritingThere) {
  SmallDrive drive('F', 1024 * 1024);
  if (!drive.ok) GTEST_SKIP() << "no tmpfs could be mounted (mount needs root)";
  const std::string big = faults::WriteInstaller(dir_ + "\\big.exe", faults::Script(kAppName, 1),
                                                 {{"big.bin", faults::Payload(2 << 20, 7)}});
  const DWORD exitCode =
      faults::RunToEnd("\"" + big + "\" /S /LOG=" + logPath_ + " \"/D=F:\\KQ Small\"", nullptr, dir_);
  const std::vector<std::string> onDrive = kqtest::ListDir("F:\\");
  EXPECT_EQ(2u, exitCode);
  EXPECT_EQ(std::vector<std::string>{}, onDrive) << "nothing written to F:";
  const std::vector<std::string> lines = LogLines(logPath_);
  ASSERT_EQ(2u, lines.size() >= 2 ? 2u : lines.size()) << faults::Join(lines);
  EXPECT_EQ("exit 2", lines.back());
  const std::string& failed = lines[lines.size() - 2];
  const std::string named = "failed F:\\KQ Small: ";
  EXPECT_EQ(named, failed.substr(0, named.size())) << failed;
  EXPECT_EQ(" (error 112)", failed.substr(failed.size() < 12 ? 0 : failed.size() - 12)) << failed;
}

// A HWND of the process's message box with Retry; nullptr after the time-out.
pilot::Box WaitRetryBox(DWORD processId) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < pilot::kWaitMs;) {
    pilot::Box box = pilot::WaitMessageBox(processId, "", 50);
    if (box.window != nullptr && GetDlgItem(box.window, IDRETRY) != nullptr) return box;
  }
  return pilot::Box();
}

// Through the wizard, a file in use asks Retry or Cancel, naming it; once the other
// program lets go, Retry places it and setup completes.
TEST_F(SetupLog, RetryThroughTheWizardPlacesTheFileOnceItIsLetGo) {
  const char* shots = std::getenv("KQ_SHOTS");
  if (shots != nullptr) pilot::SetShotDirectory(shots);
  ASSERT_TRUE(CreateDirectoryA(installDir_.c_str(), nullptr));
  const std::string held = installDir_ + "\\sub\\c.txt";
  CreateDirectoryA((installDir_ + "\\sub").c_str(), nullptr);
  kqtest::WriteText(held, "held\r\n");
  HANDLE handle = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  faults::Started run = faults::Start("\"" + setup_ + "\" /LOG=" + logPath_ + " /D=" + installDir_, dir_);
  ASSERT_TRUE(run.ok);
  HWND sheet = pilot::WaitSheet(run.process.id);
  ASSERT_TRUE(sheet != nullptr && pilot::WaitPage(sheet, pilot::Page::Welcome));
  pilot::PressButton(sheet, PSBTN_NEXT);
  HWND license = pilot::WaitWindow(run.process.id, "#32770", "Software License Agreement");
  ASSERT_NE(nullptr, license);
  pilot::Click(license, 101);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Directory));
  pilot::PressButton(sheet, PSBTN_NEXT);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Finish));
  pilot::PressButton(sheet, PSBTN_FINISH);
  pilot::Box box = WaitRetryBox(run.process.id);
  ASSERT_NE(nullptr, box.window) << "no Retry box";
  EXPECT_EQ("Setup Error", box.caption);
  const std::string named = "Setup Error!\n\n" + held + "\n";
  EXPECT_EQ(named, box.text.substr(0, named.size()));
  EXPECT_EQ(" (error 32)", box.text.substr(box.text.size() < 11 ? 0 : box.text.size() - 11));
  pilot::Shot("setup-in-use");
  CloseHandle(handle);
  pilot::Click(box.window, IDRETRY);
  pilot::WaitGone(box.window);
  pilot::Box complete = pilot::WaitMessageBox(run.process.id, "Setup Complete");
  ASSERT_NE(nullptr, complete.window) << "setup did not complete after Retry";
  pilot::Click(complete.window, IDOK);
  EXPECT_EQ(0u, faults::Finish(run));
  EXPECT_EQ("c, in a folder\r\n", kqtest::ReadText(held));
  const std::vector<std::string> lines = LogLines(logPath_);
  EXPECT_TRUE(Has(lines, "placed " + held)) << faults::Join(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("exit 0", lines.back());
}

}  // namespace
