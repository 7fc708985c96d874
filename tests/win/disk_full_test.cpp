// A full disk during setup. Drive E: is a small tmpfs of the host, mounted for this run
// and mapped as a Wine drive; its size is set for each case. Setup must end with
// "Setup Error!" (exit code 2 under /S), leave no partial or temporary file and every
// earlier file whole; with room again, a rerun completes and its uninstaller removes
// everything. Setup counts the room its files need before it writes any (see
// setup_log_test's FullDrive and SetupLog tests), so the silent runs here end at that
// count; a write that fills the drive half-way is shown by FullDrive's own test, and by
// the uninstaller copy and the license move below. Without a tmpfs (no right to mount)
// the program reports itself skipped with exit code 77.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "driver/work_folder.h"
#include "fault_runs.h"
#include "kqtest.h"

namespace {

using faults::Join;
using faults::Snapshot;
using faults::TakeSnapshot;

const int kSkipped = 77;  // what CTest takes for "skipped" (SKIP_RETURN_CODE)
const char kDrive[] = "E:";
const unsigned long long kRoomy = 64ull << 20;  // the size that holds everything

std::string g_mountPoint;  // the tmpfs, a host path

// Runs a host shell script and waits for it to end: Wine gives no handle to wait on
// for a host program, so the script's last step leaves a file that is waited for.
// Returns the script's exit status, or -1 when it did not end in time.
int RunHostScript(const std::string& script) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return -1;
  const std::string done = "C:\\kq-host-script.done";
  DeleteFileA(done.c_str());
  std::string command = "Z:\\bin\\sh -c \"" + script + " ; echo $? > " + prefix + "/drive_c/kq-host-script.done\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return -1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 3000; ++i, Sleep(10)) {
    const std::string status = kqtest::ReadText(done);
    if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
  }
  return -1;
}

// The drive's size and what its files use, as Windows reports them.
bool DriveSpace(unsigned long long* total, unsigned long long* used) {
  ULARGE_INTEGER free, all, freeTotal;
  if (!GetDiskFreeSpaceExA("E:\\", &free, &all, &freeTotal)) return false;
  *total = all.QuadPart;
  *used = all.QuadPart - freeTotal.QuadPart;
  return true;
}

// Sets the tmpfs's size (rounded up to pages by the host); true when the drive shows it.
bool SetDriveSize(unsigned long long bytes) {
  const unsigned long long rounded = (bytes + 4095) / 4096 * 4096;
  if (RunHostScript("mount -o remount,size=" + std::to_string(rounded) + " " + g_mountPoint) != 0) return false;
  unsigned long long total = 0, used = 0;
  return DriveSpace(&total, &used) && total == rounded;
}

// Leaves exactly `room` bytes free (a multiple of the page size) beside what is there.
bool LeaveRoom(unsigned long long room) {
  unsigned long long total = 0, used = 0;
  return DriveSpace(&total, &used) && SetDriveSize(used + room);
}

class FullDiskDrive : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* prefix = std::getenv("WINEPREFIX");
    std::string reason;
    if (prefix == nullptr || *prefix == '\0') {
      reason = "WINEPREFIX is not set";
    } else {
      g_mountPoint = std::string(prefix) + "/kq-full";
      const std::string drive = std::string(prefix) + "/dosdevices/e:";
      const int status = RunHostScript("mkdir -p " + g_mountPoint + " && mount -t tmpfs -o size=" +
                                       std::to_string(kRoomy) + " tmpfs " + g_mountPoint + " && ln -sfn " +
                                       g_mountPoint + " " + drive);
      unsigned long long total = 0, used = 0;
      // Wine sees a drive letter made meanwhile a moment later.
      bool seen = false;
      for (int i = 0; i < 100 && status == 0 && !(seen = DriveSpace(&total, &used)); ++i) Sleep(50);
      const std::string what = "a tmpfs of " + std::to_string(kRoomy) + " bytes at " + g_mountPoint + " as E:";
      if (status != 0)
        reason = "could not mount " + what + " (mount needs root; the host script ended with " +
                 std::to_string(status) + ")";
      else if (!seen || total != kRoomy)
        reason = "mounted " + what + ", but E: " +
                 (seen ? "holds " + std::to_string(total) + " bytes" : "is not there (error " + std::to_string(GetLastError()) + ")");
    }
    if (!reason.empty()) {
      TearDown();
      std::printf("SKIPPED: %s\n", reason.c_str());
      std::fflush(stdout);
      ExitProcess(kSkipped);
    }
  }
  void TearDown() override {
    if (g_mountPoint.empty()) return;
    RunHostScript("rm -f " + std::string(std::getenv("WINEPREFIX")) + "/dosdevices/e: ; umount -l " + g_mountPoint);
  }
};

const auto* const g_drive = ::testing::AddGlobalTestEnvironment(new FullDiskDrive);

struct Version {
  std::string setup;
  std::vector<kqtest::Entry> payload;
};

Version MakeVersion(const std::string& path, const std::vector<kqtest::Entry>& payload) {
  Version version;
  version.payload = payload;
  version.setup = faults::WriteInstaller(path, faults::Script("KQ Full", payload.size()), payload);
  return version;
}

// The drive has less room than the files need: less than a large file (with an earlier
// version there, which must stay whole), or exactly the room of all files but the last
// byte. Setup refuses before it writes, and a rerun with room completes.
TEST(FullDisk, SetupStopsWithAnErrorLeavesEveryFileWholeAndARerunCompletes) {
  const std::string dir = kqtest::ScratchDir("full");
  const std::vector<kqtest::Entry> oldFiles = {{"a.bin", faults::Payload(64 * 1024, 1), 0x2A21, 0x6000, 0x21},
                                               {"big.bin", faults::Payload(100 * 1024, 2), 0x2A21, 0x6000, 0x20},
                                               {"sub\\z.txt", "version one\r\n", 0x2A21, 0x6000, 0x20}};
  const std::vector<kqtest::Entry> newFiles = {{"a.bin", faults::Payload(64 * 1024, 3)},
                                               {"big.bin", faults::Payload(3 * 1024 * 1024, 4)},
                                               {"sub\\z.txt", "version two\r\n"}};
  // Whole pages, so that the first two take the room exactly.
  const std::vector<kqtest::Entry> pageFiles = {{"a.bin", faults::Payload(256 * 1024, 5)},
                                                {"b.bin", faults::Payload(256 * 1024, 6)},
                                                {"c.txt", "c"}};
  const struct {
    const char* row;
    const std::vector<kqtest::Entry>* earlier;  // installed first, or nullptr
    const std::vector<kqtest::Entry>* placed;
    unsigned long long room;                    // free bytes when the placing setup starts
  } rows[] = {
      {"less than a large file, over an earlier version", &oldFiles, &newFiles, 1024 * 1024},
      {"all but the last file's byte", nullptr, &pageFiles, 512 * 1024},
  };
  int index = 0;
  for (const auto& row : rows) {
    const std::string tag = std::to_string(++index);
    const std::string installDir = std::string(kDrive) + "\\App" + tag;
    ASSERT_TRUE(SetDriveSize(kRoomy)) << row.row;
    const Version placed = MakeVersion(dir + "\\setup-new" + tag + ".exe", *row.placed);
    // A clean installation of the placing version, for the comparison after the rerun.
    const std::string cleanDir = dir + "\\Clean" + tag;
    ASSERT_EQ(0u, faults::RunSetupSilently(placed.setup, cleanDir)) << row.row;
    const faults::Installation clean = faults::Describe("KQ Full", cleanDir);
    faults::RunToEnd(faults::QuietUninstall("KQ Full"));
    if (row.earlier) {
      const Version earlier = MakeVersion(dir + "\\setup-old" + tag + ".exe", *row.earlier);
      ASSERT_EQ(0u, faults::RunSetupSilently(earlier.setup, installDir)) << row.row << ": the earlier version";
    }
    const Snapshot before = TakeSnapshot(installDir);
    ASSERT_TRUE(LeaveRoom(row.room)) << row.row;

    EXPECT_EQ(2u, faults::RunSetupSilently(placed.setup, installDir)) << row.row;
    const Snapshot after = TakeSnapshot(installDir);
    const std::vector<std::string> lost = faults::Losses(before, after, faults::Complete(placed.payload));
    std::printf("%s: lost%s\n", row.row, Join(lost).c_str());
    EXPECT_EQ(std::vector<std::string>{}, lost) << row.row;
    EXPECT_EQ(std::vector<std::string>{}, faults::Temporaries(after)) << row.row;

    // With room again: the rerun completes, its uninstaller removes everything.
    ASSERT_TRUE(SetDriveSize(kRoomy)) << row.row;
    EXPECT_EQ(0u, faults::RunSetupSilently(placed.setup, installDir)) << row.row << ": the rerun";
    EXPECT_EQ(std::vector<std::string>{}, faults::Differences(clean, faults::Describe("KQ Full", installDir)))
        << row.row << ": after the rerun";
    EXPECT_EQ(0u, faults::RunToEnd(faults::QuietUninstall("KQ Full"))) << row.row << ": the uninstall";
    EXPECT_EQ(std::vector<std::string>{}, faults::Leftovers("KQ Full", installDir)) << row.row;
  }
}

// The copies that setup makes outside placement meet a full disk too: the uninstaller
// copy and the license moved out of the work folder. The earlier file stays whole, and
// nothing half-made is left.
TEST(FullDisk, TheUninstallerCopyAndTheLicenseMoveKeepTheEarlierFile) {
  const std::string stub = kqtest::WinePathFromEnv("KQ_STUB");
  ASSERT_FALSE(stub.empty()) << "KQ_STUB must name the built stub";
  const std::string work = kqtest::ScratchDir("work");
  const std::string license = work + "\\License.txt";
  kqtest::WriteText(license, faults::Payload(100 * 1024, 7));
  const std::string folder = std::string(kDrive) + "\\Copies";
  const struct {
    const char* row;
    const char* name;
    bool uninstaller;
    DWORD attributes;  // the earlier file's
  } rows[] = {{"the uninstaller copy", "Kquninst.exe", true, FILE_ATTRIBUTE_READONLY},
              {"the license move", "License.txt", false, FILE_ATTRIBUTE_ARCHIVE}};
  for (const auto& row : rows) {
    ASSERT_TRUE(SetDriveSize(kRoomy)) << row.row;
    kqtest::RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string target = folder + "\\" + row.name;
    kqtest::WriteText(target, std::string(30000, 'o'));
    SetFileAttributesA(target.c_str(), row.attributes);
    const Snapshot before = TakeSnapshot(folder);
    ASSERT_TRUE(LeaveRoom(4 * 1024)) << row.row;
    if (row.uninstaller) {
      ArchiveReader reader;
      ASSERT_TRUE(OpenArchiveReader(reader, stub.c_str())) << row.row;
      EXPECT_EQ(0, CopyStubTo(reader, target.c_str())) << row.row;
      CloseArchiveReader(reader);
    } else {
      MoveOutOfWorkFolder(license.c_str(), target.c_str());
      EXPECT_TRUE(kqtest::Exists(license)) << row.row << ": the license stays in the work folder";
    }
    const Snapshot after = TakeSnapshot(folder);
    const std::vector<std::string> lost = faults::Losses(before, after, {});
    std::printf("%s: lost%s\n", row.row, Join(lost).c_str());
    EXPECT_EQ(std::vector<std::string>{}, lost) << row.row;
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  ASSERT_TRUE(SetDriveSize(kRoomy));
  kqtest::RemoveTree(folder);
}

}  // namespace
