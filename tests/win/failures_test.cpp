// Failures that say what failed: a target that cannot be written is named with the
// system's reason below "Setup Error!", one held by another program asks Retry or
// Cancel, and the directory page shows the room the application needs and the room its
// drive has, refusing a drive without room. The code under test is the stub's own; the
// dialogs are the real ones, driven from a second thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <cstdio>
#include <string>

#include "archive/reader.h"
#include "base/disk_space.h"
#include "base/failure.h"
#include "base/names.h"
#include "base/run_log.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "pilot.h"
#include "ui/wizard.h"
#include "wizard_driver.h"

namespace {

const char kOldBytes[] = "the version that is there\r\n";
const char kNewBytes[] = "the version setup places, longer than the old one\r\n";

// A program whose entry 0 is the one file to place.
std::string WriteOneFileProgram(const std::string& dir) {
  return kqtest::WriteProgram(dir + "\\setup.exe", {{"app.txt", kNewBytes}});
}

// Extracts entry 0 of `program` to `target` as a payload file is written (Overwrite);
// -1 when the program cannot be opened.
int PlaceInto(const std::string& program, const std::string& target) {
  ArchiveReader reader;
  if (!OpenArchiveReader(reader, program.c_str())) return -1;
  const int result = ExtractNextEntry(reader, target.c_str(), Overwrite);
  CloseArchiveReader(reader);
  return result;
}

void ForgetFailure() {
  g_failure.path[0] = '\0';
  g_failure.code = 0xDEADBEEF;
  g_failure.shown = 0;
}

// What the system itself says for `code`, on one line.
std::string SystemText(DWORD code) {
  char text[512] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, 0, text, sizeof text, nullptr);
  std::string line(text, length);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
  return line;
}

std::string FailureText(const char* firstLine) {
  char text[kFailureTextCapacity];
  ComposeFailureText(text, firstLine);
  return text;
}

// A file held by the test as another program would hold it.
struct Held {
  HANDLE handle = INVALID_HANDLE_VALUE;
  void Open(const std::string& path, DWORD share) {
    handle = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void Release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  ~Held() { Release(); }
};

class Failures : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setup.silent = 1;
    ForgetFailure();
  }
  void TearDown() override { g_setup.silent = 0; }
};

// Each cause is told apart by its code, and the message names the target and carries
// the system's text for that code; the target stays as it was and no temporary file is
// left. A read-only file is no failure: it is replaced.
TEST_F(Failures, EachCauseIsNamedWithTheTargetAndTheSystemsReason) {
  enum Setup { kHeldUnshared, kHeldSharedReadWrite, kRunningProgram, kDirectoryInTheWay, kReadOnlyFile, kMissingDrive };
  const struct {
    const char* row;
    Setup setup;
    int result;
    DWORD code;  // when result is 0
  } rows[] = {
      {"held open, unshared, by another program", kHeldUnshared, 0, ERROR_SHARING_VIOLATION},
      {"held open for reading and writing, shared (a running program)", kHeldSharedReadWrite, 0,
       ERROR_SHARING_VIOLATION},
      {"a running program (its file may be renamed, not written)", kRunningProgram, 0, ERROR_SHARING_VIOLATION},
      {"a directory of the target's name", kDirectoryInTheWay, 0, ERROR_ACCESS_DENIED},
      {"a read-only file is replaced, not refused", kReadOnlyFile, 1, 0},
      {"a folder on a drive that is not there", kMissingDrive, 0, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    ForgetFailure();
    const std::string dir = kqtest::ScratchDir("cause");
    const std::string program = WriteOneFileProgram(dir);
    std::string target = dir + "\\App\\app.txt";
    CreateDirectoryA((dir + "\\App").c_str(), nullptr);
    Held held;
    PROCESS_INFORMATION running = {};
    std::string runningBytes;
    switch (row.setup) {
      case kHeldUnshared:
      case kHeldSharedReadWrite:
        kqtest::WriteText(target, kOldBytes);
        held.Open(target, row.setup == kHeldUnshared ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(INVALID_HANDLE_VALUE, held.handle);
        break;
      case kRunningProgram: {
        // This test's own program, started suspended: its image is mapped all the same.
        char self[MAX_PATH];
        ASSERT_NE(0u, GetModuleFileNameA(nullptr, self, MAX_PATH));
        target = dir + "\\App\\app.exe";
        ASSERT_TRUE(CopyFileA(self, target.c_str(), FALSE));
        runningBytes = kqtest::ReadText(target);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        std::string command = "\"" + target + "\"";
        ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                   &startup, &running));
        break;
      }
      case kDirectoryInTheWay:
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        break;
      case kReadOnlyFile:
        kqtest::WriteText(target, kOldBytes);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
        break;
      case kMissingDrive:
        ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("Q:\\")) << "drive Q: must not exist";
        target = "Q:\\KQ Missing\\app.txt";
        break;
    }
    EXPECT_EQ(row.result, PlaceInto(program, target));
    held.Release();
    if (running.hProcess != nullptr) {
      TerminateProcess(running.hProcess, 0);
      WaitForSingleObject(running.hProcess, 10000);
      CloseHandle(running.hThread);
      CloseHandle(running.hProcess);
      EXPECT_EQ(runningBytes, kqtest::ReadText(target)) << "the program is as it was";
    }
    if (row.result == 1) {
      EXPECT_EQ(kNewBytes, kqtest::ReadText(target));
      EXPECT_EQ(0u, g_failure.code) << "no failure noted";
      continue;
    }
    EXPECT_EQ(row.code, g_failure.code) << "noted " << g_failure.code;
    EXPECT_EQ(target, g_failure.path);
    const std::string reason = SystemText(row.code);
    ASSERT_FALSE(reason.empty()) << "the system has a text for " << row.code;
    EXPECT_EQ("Setup Error!\n\n" + target + "\n" + reason + " (error " + std::to_string(row.code) + ")",
              FailureText(kSetupErrorText));
    if (row.setup == kHeldUnshared || row.setup == kHeldSharedReadWrite)
      EXPECT_EQ(kOldBytes, kqtest::ReadText(target)) << "the held file is as it was";
    EXPECT_FALSE(kqtest::Exists(target + ".kq~")) << "no temporary file left";
  }
}

// The message is whole for the longest path and a code the system has no text for, and
// without a noted failure it is the first line alone.
TEST_F(Failures, TheMessageHoldsTheLongestPathAndAnyCode) {
  const std::string longest(kInstallDirCapacity - 1, 'p');
  const struct {
    const char* row;
    std::string path;
    DWORD code;
    std::string text;
  } rows[] = {
      {"nothing noted", "", 0, "Setup Error!"},
      {"a code without a text", "C:\\App\\a.txt", 0x2000FFFF, "Setup Error!\n\nC:\\App\\a.txt\nerror 536936447"},
      {"no path, a code", "", ERROR_DISK_FULL,
       "Setup Error!\n\n" + SystemText(ERROR_DISK_FULL) + " (error 112)"},
      {"the longest path and a text", longest, ERROR_SHARING_VIOLATION,
       "Setup Error!\n\n" + longest + "\n" + SystemText(ERROR_SHARING_VIOLATION) + " (error 32)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    ForgetFailure();
    if (row.code != 0) NoteFailure(row.path.c_str(), row.code);
    else g_failure.code = 0;
    EXPECT_EQ(row.text, FailureText(kSetupErrorText));
  }
  // A path longer than any target is noted as none rather than cut.
  NoteFailure(std::string(kInstallDirCapacity, 'x').c_str(), ERROR_ACCESS_DENIED);
  EXPECT_EQ("", std::string(g_failure.path));
}

// A top-level window of this thread without an owner, as the backdrop is; its text says
// whether a box left it enabled (a click on it would raise it over the box).
struct Backdrop {
  HWND window = CreateWindowA("STATIC", "backdrop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
  std::string State() const { return IsWindowEnabled(window) ? " (backdrop enabled)" : ""; }
  ~Backdrop() { DestroyWindow(window); }
};

// A message box of this process with Retry and Cancel.
HWND FindRetryBox() {
  return kqtest::FindDialogWindow([](HWND w) {
    return GetDlgItem(w, 0xFFFF) != nullptr && GetDlgItem(w, IDRETRY) != nullptr && GetDlgItem(w, IDCANCEL) != nullptr;
  });
}

// The box a target in use asks with, as a person meets it: Retry while the file is still
// held asks again; once it is let go, Retry places it. Cancel ends the placement, the
// old file as it was, and says that the user has been told.
TEST_F(Failures, AFileInUseAsksRetryOrCancel) {
  const struct {
    const char* row;
    bool cancel;
  } rows[] = {{"Retry, Retry once let go", false}, {"Cancel", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    ForgetFailure();
    g_setup.silent = 0;
    const std::string dir = kqtest::ScratchDir("retry");
    const std::string program = WriteOneFileProgram(dir);
    const std::string target = dir + "\\app.txt";
    kqtest::WriteText(target, kOldBytes);
    Held held;
    held.Open(target, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, held.handle);
    std::vector<std::string> seen;
    Backdrop backdrop;
    ASSERT_NE(nullptr, backdrop.window);
    INT_PTR result = kqtest::RunWithDriver(
        [&](kqtest::Driver& driver) {
          for (int box = 0; box < (row.cancel ? 1 : 2); ++box) {
            HWND found = driver.WaitFor(FindRetryBox, "the Retry box");
            if (found == nullptr) return;
            seen.push_back(kqtest::TextOf(found) + ": " + kqtest::TextOf(GetDlgItem(found, 0xFFFF)) + backdrop.State());
            if (box == 1) held.Release();
            driver.Click(found, row.cancel ? IDCANCEL : IDRETRY);
            driver.WaitGone(found);
          }
        },
        [&] { return static_cast<INT_PTR>(PlaceInto(program, target)); });
    held.Release();
    EXPECT_TRUE(IsWindowEnabled(backdrop.window)) << "enabled again once the box is gone";
    const std::string expected = std::string("Setup Error: Setup Error!\n\n") + target + "\n" +
                                 SystemText(ERROR_SHARING_VIOLATION) + " (error 32)";
    if (row.cancel) {
      EXPECT_EQ(0, result);
      EXPECT_EQ(std::vector<std::string>{expected}, seen);
      EXPECT_EQ(1, g_failure.shown) << "the install sequence shows no second box";
      EXPECT_EQ(kOldBytes, kqtest::ReadText(target));
    } else {
      EXPECT_EQ(1, result);
      EXPECT_EQ((std::vector<std::string>{expected, expected}), seen);
      EXPECT_EQ(kNewBytes, kqtest::ReadText(target));
    }
    EXPECT_FALSE(kqtest::Exists(target + ".kq~"));
  }
}

// Other failures ask nothing, whoever is at the screen: Retry would meet them again.
TEST_F(Failures, OnlyAFileInUseAsksForRetry) {
  g_setup.silent = 0;
  const std::string dir = kqtest::ScratchDir("no-retry");
  const std::string program = WriteOneFileProgram(dir);
  const std::string target = dir + "\\app.txt";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  EXPECT_EQ(0, PlaceInto(program, target));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), g_failure.code);
  EXPECT_EQ(0, g_failure.shown);
}

// An entry that cannot be read whole (the program file cut short) names the program's
// file; the data is invalid.
TEST_F(Failures, AnEntryCutShortNamesTheProgramsFile) {
  const std::string dir = kqtest::ScratchDir("cut");
  const std::string program = WriteOneFileProgram(dir);
  kqtest::Bytes bytes = kqtest::ReadBytes(program);
  bytes.resize(bytes.size() - 5);
  kqtest::WriteBytes(program, bytes);
  EXPECT_EQ(0, PlaceInto(program, dir + "\\app.txt"));
  EXPECT_EQ(program, g_failure.path);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), g_failure.code);
  const std::string expected = "File Error!\n\n" + program + "\n" + SystemText(ERROR_INVALID_DATA) + " (error 13)";
  EXPECT_EQ(expected, FailureText("File Error!"));
  EXPECT_FALSE(kqtest::Exists(dir + "\\app.txt"));
  // The box a person sees says the same, under the product's caption.
  const char* shots = getenv("KQ_SHOTS");
  if (shots != nullptr) pilot::SetShotDirectory(shots);
  g_setup.silent = 0;
  std::string seen;
  Backdrop backdrop;
  kqtest::RunWithDriver(
      [&](kqtest::Driver& driver) {
        HWND box = driver.WaitBox();
        seen = kqtest::TextOf(box) + ": " + kqtest::TextOf(GetDlgItem(box, 0xFFFF)) + backdrop.State();
        pilot::Shot("file-error");
        driver.Click(box, IDOK);
        driver.WaitGone(box);
      },
      [&] { return static_cast<INT_PTR>(PlaceInto(program, dir + "\\app.txt")); });
  EXPECT_EQ("KQSetup: " + expected, seen);
}

// A file written after a failure (the next run's, or the same after Retry) leaves no
// note behind: a later failure without a reason of its own (a damaged entry) must not
// be shown with the earlier file's.
TEST_F(Failures, AFileWrittenAfterAFailureClearsItsNote) {
  const std::string dir = kqtest::ScratchDir("cleared");
  const std::string program = WriteOneFileProgram(dir);
  const std::string target = dir + "\\app.txt";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  ASSERT_EQ(0, PlaceInto(program, target));
  ASSERT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), g_failure.code);
  g_failure.shown = 1;
  RemoveDirectoryA(target.c_str());
  EXPECT_EQ(1, PlaceInto(program, target));
  EXPECT_EQ(0u, g_failure.code);
  EXPECT_EQ(0, g_failure.shown);
  EXPECT_EQ("Setup Error!", FailureText(kSetupErrorText));
}

TEST(DiskSpace, SizesAreShownAsAPersonReadsThem) {
  const struct {
    DWORD kb;
    int roundUp;
    const char* text;
  } rows[] = {
      {0, 1, "0 KB"},           {1023, 1, "1023 KB"},     {1024, 1, "1.0 MB"},      {1025, 1, "1.1 MB"},
      {1025, 0, "1.0 MB"},      {1536, 0, "1.5 MB"},      {1048575, 0, "1023.9 MB"}, {1048575, 1, "1024.0 MB"},
      {1048576, 0, "1.0 GB"},   {1048577, 1, "1.1 GB"},   {1048577, 0, "1.0 GB"},   {0xFFFFFFFF, 0, "4095.9 GB"},
      {0xFFFFFFFF, 1, "4096.0 GB"},
  };
  for (const auto& row : rows) {
    char text[kSizeTextCapacity];
    FormatSize(row.kb, row.roundUp, text);
    EXPECT_EQ(row.text, std::string(text)) << row.kb << (row.roundUp ? " rounded up" : " rounded down");
  }
  const struct {
    DWORD bytes, kb;
  } clusters[] = {{0, 0}, {1, 4}, {4096, 4}, {4097, 8}, {0xFFFFFFFF, 4194304}};
  for (const auto& c : clusters) EXPECT_EQ(c.kb, ClusterKb(c.bytes)) << c.bytes;
}

// The room free is asked of the nearest folder that exists; without one there is none.
TEST(DiskSpace, TheFreeRoomIsTheNearestExistingFolders) {
  ULARGE_INTEGER available;
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, nullptr, nullptr));
  const DWORD expectedKb = static_cast<DWORD>(available.QuadPart >> 10);
  const char* found[] = {"C:\\", "C:\\KQ Not There\\Nor This", "C:\\windows", "C:\\windows\\KQ New\\"};
  for (const char* dir : found) {
    DWORD kb = 0;
    ASSERT_TRUE(FreeSpaceKb(dir, &kb)) << dir;
    // Other tests write and delete files of hundreds of MB on the drive meanwhile.
    EXPECT_NEAR(static_cast<double>(expectedKb), static_cast<double>(kb), 1024.0 * 1024) << dir;
  }
  // A share that is not there stops at its root, and never becomes the current drive.
  const char* none[] = {"Q:\\KQ Missing", "", "relative\\dir", "\\\\kqnoserver\\share\\dir", "\\KQ Not There"};
  for (const char* dir : none) {
    DWORD kb = 7;
    EXPECT_FALSE(FreeSpaceKb(dir, &kb)) << dir;
    // Unknown room refuses nothing: the drive's own failure says more.
    g_spaceNeededKb = 0xFFFFFFFF;
    EXPECT_TRUE(HasRoomFor(dir, &kb)) << dir;
    EXPECT_EQ(0u, kb) << dir;
  }
  g_spaceNeededKb = expectedKb + 1024 * 1024;
  DWORD freeKb;
  EXPECT_FALSE(HasRoomFor("C:\\KQ Space", &freeKb));
  g_spaceNeededKb = 100;
  EXPECT_TRUE(HasRoomFor("C:\\KQ Space", &freeKb));
}

// What the payload takes is read from the entries' heads, and the cursor stays.
TEST(DiskSpace, TheEntriesHeadsGiveTheRoomTheyTake) {
  const std::string program = kqtest::WriteProgram(kqtest::ScratchDir("sizes") + "\\setup.exe",
                                                   {{"empty.txt", ""}, {"one.txt", "1"}, {"big.bin", std::string(5000, 'b')}});
  ArchiveReader reader;
  ASSERT_TRUE(OpenArchiveReader(reader, program.c_str()));
  const DWORD start = reader.cursor;
  EXPECT_EQ(0u + 4 + 8, SpaceOfNextEntries(reader, 3));
  EXPECT_EQ(start, reader.cursor);
  EXPECT_EQ(4u, SpaceOfNextEntries(reader, 2)) << "the first two";
  EXPECT_EQ(12u, SpaceOfNextEntries(reader, 9)) << "FileNum beyond the entries";
  CloseArchiveReader(reader);
}

// The count before the wizard stops at a damaged head without a word: placement, which
// reaches it later, tells of it once, in one box and one line of the run's log.
TEST(DiskSpace, ADamagedHeadIsToldOfOnceWherePlacementReachesIt) {
  const std::string dir = kqtest::ScratchDir("damaged-head");
  const std::string program =
      kqtest::WriteProgram(dir + "\\setup.exe", {{"one.txt", "1"}, {"big.bin", std::string(5000, 'b')}});
  kqtest::Bytes bytes = kqtest::ReadBytes(program);
  bytes.resize(bytes.size() - 10);  // the last entry runs past the end
  kqtest::WriteBytes(program, bytes);
  const std::string log = dir + "\\run.log";
  ASSERT_EQ(1, OpenRunLog(log.c_str()));
  g_setup.silent = 0;
  std::vector<kqtest::Box> boxes;
  ArchiveReader reader;
  ASSERT_TRUE(OpenArchiveReader(reader, program.c_str()));
  {
    kqtest::BoxAnswerer answerer({IDOK, IDOK});
    EXPECT_EQ(4u, SpaceOfNextEntries(reader, 2)) << "the entry before the damaged one";
    EXPECT_EQ(1, ExtractNextEntry(reader, (dir + "\\one.txt").c_str(), Overwrite));
    EXPECT_EQ(0, ExtractNextEntry(reader, (dir + "\\big.bin").c_str(), Overwrite));
    boxes = answerer.Boxes();
  }
  CloseArchiveReader(reader);
  CloseRunLog(kExitFailed);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("File Error!", boxes[0].text.substr(0, boxes[0].text.find('\n'))) << boxes[0].text;
  const std::string text = kqtest::ReadText(log);
  size_t failed = 0;
  for (size_t at = 0; (at = text.find("\r\nfailed ", at)) != std::string::npos; ++at) ++failed;
  EXPECT_EQ(1u, failed) << text;
}

// The KiB that a size as FormatSize writes it ("61.7 GB", "1.5 MB", "512 KB") stands
// for, at its lower end; 0 for any other text.
int ReadShownSizeKb(const std::string& text, DWORD* kb) {
  unsigned whole = 0, tenths = 0;
  char unit[3] = "";
  int used = 0;
  if (sscanf(text.c_str(), "%u.%1u %2s%n", &whole, &tenths, unit, &used) == 3 && used == static_cast<int>(text.size())) {
    // Tenths of a MB, or of a GB counted in whole MB: the least figure that reaches them.
    const unsigned long long smallest = ((whole * 10ull + tenths) * 1024 + 9) / 10;
    if (std::string(unit) == "MB") *kb = static_cast<DWORD>(smallest);
    else if (std::string(unit) == "GB") *kb = static_cast<DWORD>(smallest * 1024);
    else return 0;
    return 1;
  }
  if (sscanf(text.c_str(), "%u KB%n", &whole, &used) == 1 && used == static_cast<int>(text.size())) {
    *kb = whole;
    return 1;
  }
  return 0;
}

// The directory page shows what is needed and free, follows the edit, and Next refuses
// a drive without room, saying how much is needed and free.
TEST(DirectoryPage, ShowsTheRoomAndRefusesADriveWithoutIt) {
  const char* shots = getenv("KQ_SHOTS");
  if (shots != nullptr) pilot::SetShotDirectory(shots);
  g_setup.moduleHandle = GetModuleHandleA(nullptr);
  g_setup.licenseAccepted = 1;
  g_setup.silent = 0;
  lstrcpyA(g_setup.appName, "Seven Tools");
  lstrcpyA(g_setup.titleText, "Seven Tools Setup");
  lstrcpyA(g_setup.installDir, "C:\\Program Files\\Seven Tools");
  g_spaceNeededKb = 1536;
  DWORD freeKb = 0;
  ASSERT_TRUE(FreeSpaceKb("C:\\", &freeKb));
  std::string shown, unknown, network, refusal, refusalCaption;
  int pageAfterRefusal = -1, pageAfterRoom = -1;
  kqtest::RunWithDriver(
      [&](kqtest::Driver& driver) {
        driver.WaitPage(kqtest::kWelcome);
        driver.Next();
        driver.WaitPage(kqtest::kDirectory);
        HWND space = GetDlgItem(driver.Page(), 1025);
        driver.WaitUntil([&] { return kqtest::TextOf(space).find("available") != std::string::npos; }, "the figures");
        shown = kqtest::TextOf(space);
        pilot::Shot("directory-space");
        driver.SetEdit("Q:\\KQ Missing\\Seven Tools");
        unknown = kqtest::TextOf(space);
        driver.SetEdit("\\\\kqserver\\share\\Seven Tools");
        network = kqtest::TextOf(space);
        g_spaceNeededKb = freeKb + 2 * 1024 * 1024;
        driver.SetEdit("C:\\Seven Tools");
        driver.Next();
        HWND box = driver.WaitBox();
        refusalCaption = kqtest::TextOf(box);
        refusal = kqtest::TextOf(GetDlgItem(box, 0xFFFF));
        pilot::Shot("directory-no-room");
        driver.Click(box, IDOK);
        driver.WaitGone(box);
        pageAfterRefusal = driver.PageIndex();
        g_spaceNeededKb = 100;
        driver.Next();
        driver.WaitPage(kqtest::kFinish);
        pageAfterRoom = driver.PageIndex();
        driver.Cancel();
      },
      [] { return RunSetupWizard(nullptr); });
  // Other tests write and delete hundreds of MB on the same drive while this one runs,
  // so the free figure is compared with the drive's room within 1 GB, and its text must
  // be what FormatSize makes of the figure it stands for.
  const std::string label = "Space required: 1.5 MB\nSpace available: ";
  ASSERT_EQ(label, shown.substr(0, label.size())) << shown;
  DWORD shownKb = 0;
  ASSERT_TRUE(ReadShownSizeKb(shown.substr(label.size()), &shownKb)) << shown;
  char again[kSizeTextCapacity];
  FormatSize(shownKb, 0, again);
  EXPECT_EQ(shown.substr(label.size()), again);
  EXPECT_NEAR(static_cast<double>(freeKb), static_cast<double>(shownKb), 1024.0 * 1024) << shown;
  EXPECT_EQ("Space required: 1.5 MB\nSpace available: unknown", unknown);
  EXPECT_EQ("Space required: 1.5 MB\nSpace available: unknown", network) << "not looked up while typed";
  char needed[kSizeTextCapacity];
  FormatSize(freeKb + 2 * 1024 * 1024, 1, needed);
  // The free room may have changed by a few KB meanwhile: the figure is read again.
  const std::string prefix = std::string("There is not enough room on the drive of C:\\Seven Tools.\n\nSpace required: ") +
                             needed + "\nSpace available: ";
  EXPECT_EQ(prefix, refusal.substr(0, prefix.size())) << refusal;
  EXPECT_EQ("Seven Tools Setup", refusalCaption);
  EXPECT_EQ(kqtest::kDirectory, pageAfterRefusal) << "Next stays on the directory page";
  EXPECT_EQ(kqtest::kFinish, pageAfterRoom);
  EXPECT_STREQ("C:\\Seven Tools", g_setup.installDir);
}

}  // namespace
