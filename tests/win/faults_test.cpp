// Faults during setup and removal, each run as a user or a deployment tool meets it: a
// file held open by another program, setup or the uninstaller killed half-way, and a
// second run started while the first still runs. Each case checks, file by file, that
// what was there before is whole (the old version, or the new one complete), then that a
// rerun completes the installation as a clean one leaves it and that the uninstaller
// then removes everything.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <map>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "kqtest.h"
#include "pilot.h"

namespace {

using faults::Describe;
using faults::Differences;
using faults::Installation;
using faults::Join;
using faults::Leftovers;
using faults::Losses;
using faults::Snapshot;
using faults::TakeSnapshot;

const size_t kLargeSize = 6 * 1024 * 1024;

// Version 1 and version 2 of one application: the same names, other contents; the
// second version's middle file is large, so that a run spends a while inside it.
struct Versions {
  std::vector<kqtest::Entry> one, two;
};

Versions MakeVersions(size_t largeSize) {
  Versions v;
  v.one = {{"a.bin", faults::Payload(64 * 1024, 1), 0x2A21, 0x6000, 0x21},
           {"big.bin", faults::Payload(100 * 1024, 2), 0x2A21, 0x6000, 0x20},
           {"sub\\z.txt", "version one of z\r\n", 0x2A21, 0x6000, 0x20}};
  v.two = {{"a.bin", faults::Payload(64 * 1024, 3)},
           {"big.bin", faults::Payload(largeSize, 4)},
           {"sub\\z.txt", "version two of z, a little longer\r\n", 0x5A6C, 0x8E0F, 0x22}};
  return v;
}

// Two installers in a folder of their own, built once: encoding the large file takes a
// while.
struct Installers {
  std::string dir, one, two;
  std::string appName = "KQ Faults";
  Versions versions;
};

const Installers& TheInstallers() {
  static Installers installers = [] {
    Installers made;
    made.dir = kqtest::ScratchDir("installers");
    made.versions = MakeVersions(kLargeSize);
    const std::string links = "[Links]\r\nlinka=a.bin\r\nlinkfilea=KQ Faults A.lnk\r\n";
    made.one = faults::WriteInstaller(made.dir + "\\setup1.exe", faults::Script(made.appName, 3, links), made.versions.one);
    made.two = faults::WriteInstaller(made.dir + "\\setup2.exe", faults::Script(made.appName, 3, links), made.versions.two);
    return made;
  }();
  return installers;
}

// What a clean installation of version 2 leaves, described once and removed again.
const Installation& CleanInstallation() {
  static Installation clean = [] {
    const Installers& installers = TheInstallers();
    const std::string dir = kqtest::ScratchDir("clean") + "\\App";
    Installation seen;
    if (faults::RunSetupSilently(installers.two, dir) == 0) seen = Describe(installers.appName, dir);
    faults::RunToEnd(faults::QuietUninstall(installers.appName));
    return seen;
  }();
  return clean;
}

// The temporary files a killed run may leave beside its targets: the payload's, and
// those of the license and the log, which are moved in through a temporary file too
// once the payload is placed.
std::vector<std::string> TemporariesOf(const std::vector<kqtest::Entry>& payload) {
  std::vector<std::string> names;
  for (const kqtest::Entry& entry : payload) names.push_back(faults::Lower(entry.name) + faults::kTemporarySuffix);
  for (const char* moved : {"license.txt", "uninstal.inf"}) names.push_back(moved + std::string(faults::kTemporarySuffix));
  return names;
}

// After a fault: a rerun of version 2 completes the installation as a clean one leaves
// it, and its uninstaller removes everything.
void ExpectRerunCompletesAndUninstallRemovesAll(const std::string& installDir, const std::string& row) {
  const Installers& installers = TheInstallers();
  ASSERT_EQ(0u, faults::RunSetupSilently(installers.two, installDir)) << row << ": the rerun";
  EXPECT_EQ(std::vector<std::string>{}, Differences(CleanInstallation(), Describe(installers.appName, installDir)))
      << row << ": after the rerun";
  EXPECT_EQ(0u, faults::RunToEnd(faults::QuietUninstall(installers.appName))) << row << ": the uninstall";
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(installers.appName, installDir)) << row << ": after the uninstall";
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kq::kStubLength, kqtest::RealStub().size()) << "KQ_STUB must name the built stub";
    ASSERT_FALSE(CleanInstallation().files.empty()) << "a clean installation of version 2";
  }
};

// Another program holds a file that version 2 replaces, opened without sharing. Setup
// stops with "Setup Error!" (exit code 2), the held file is not changed, nothing is left
// half-made; once the program has let go, a rerun completes.
TEST_F(Faults, AFileInUseStopsSetupAndARerunCompletes) {
  const Installers& installers = TheInstallers();
  const struct {
    const char* row;
    const char* held;  // below the install directory
    bool silent;
  } rows[] = {
      {"silent, the first file held", "a.bin", true},
      {"silent, the last file held", "sub\\z.txt", true},
      {"through the wizard, the large file held", "big.bin", false},
  };
  for (const auto& row : rows) {
    const std::string installDir = kqtest::ScratchDir("in-use") + "\\App";
    ASSERT_EQ(0u, faults::RunSetupSilently(installers.one, installDir)) << row.row << ": version 1";
    const Snapshot before = TakeSnapshot(installDir);
    const std::string held = installDir + "\\" + row.held;
    HANDLE handle = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle) << row.row;
    DWORD exitCode;
    std::vector<std::string> boxes;
    if (row.silent) {
      exitCode = faults::RunSetupSilently(installers.two, installDir);
    } else {
      faults::WizardRun run = faults::RunWizard(installers.two, "/D=" + installDir);
      EXPECT_EQ("", run.failure) << row.row;
      exitCode = run.exitCode;
      boxes = run.boxes;
    }
    CloseHandle(handle);
    EXPECT_EQ(2u, exitCode) << row.row;
    // Through the wizard the held file asks Retry or Cancel, naming it; Cancel ends setup.
    if (!row.silent) {
      ASSERT_EQ(1u, boxes.size()) << row.row;
      const std::string named = "Setup Error: Setup Error!\n\n" + held + "\n";
      EXPECT_EQ(named, boxes[0].substr(0, named.size())) << row.row;
      EXPECT_EQ(" (error 32)", boxes[0].substr(boxes[0].size() - 11)) << row.row << ": a sharing violation";
    }
    const Snapshot after = TakeSnapshot(installDir);
    const std::vector<std::string> lost = Losses(before, after, faults::Complete(installers.versions.two));
    std::printf("%s: lost%s\n", row.row, Join(lost).c_str());
    EXPECT_EQ(std::vector<std::string>{}, lost) << row.row;
    EXPECT_TRUE(before.at(faults::Lower(row.held)) == after.at(faults::Lower(row.held))) << row.row << ": the held file";
    EXPECT_EQ(std::vector<std::string>{}, faults::Temporaries(after)) << row.row;
    ExpectRerunCompletesAndUninstallRemovesAll(installDir, row.row);
  }
}

// Setup ended by TerminateProcess while it places version 2 over version 1: each file is
// version 1 or version 2 whole (a temporary file beside one may stay), and a rerun into
// the same directory completes, after which the uninstaller removes it all.
TEST_F(Faults, SetupKilledHalfWayIsCompletedByARerun) {
  const Installers& installers = TheInstallers();
  const std::map<std::string, faults::Facts> complete = faults::Complete(installers.versions.two);
  const struct {
    const char* row;
    const char* file;   // the file that is watched
    bool midFile;       // killed while the file grows, else once it is whole
  } rows[] = {
      {"after the first file", "a.bin", false},
      {"in the middle of the large file", "big.bin", true},
      {"after the last file", "sub\\z.txt", false},
  };
  for (const auto& row : rows) {
    const std::string installDir = kqtest::ScratchDir("killed") + "\\App";
    ASSERT_EQ(0u, faults::RunSetupSilently(installers.one, installDir)) << row.row << ": version 1";
    const Snapshot before = TakeSnapshot(installDir);
    const std::string target = installDir + "\\" + row.file;
    const faults::Facts& whole = complete.at(faults::Lower(row.file));
    const long long wholeSize = static_cast<long long>(whole.data.size());
    auto growing = [&](const std::string& path) {
      const long long size = faults::SizeOf(path);
      return size >= wholeSize / 4 && size < wholeSize;
    };
    // Nothing here opens the target: setup's move over an open file would fail.
    auto ready = [&]() {
      if (row.midFile) return growing(target + faults::kTemporarySuffix) || growing(target);
      uint16_t date = 0, time = 0;
      return faults::SizeOf(target) == wholeSize && faults::StampOf(target, &date, &time) && date == whole.date &&
             time == whole.time;
    };
    const bool killed = faults::KillWhen("\"" + installers.two + "\" /S /D=" + installDir,
                                         faults::DirectoryOf(installers.two), ready);
    ASSERT_TRUE(killed) << row.row << ": the kill came before the end";
    const Snapshot after = TakeSnapshot(installDir);
    // The log is moved in last of all; a kill that came after it leaves this setup's
    // log, whole, which lists what a clean installation's lists.
    std::map<std::string, faults::Facts> accepted = complete;
    if (after.count("uninstal.inf") && Describe(installers.appName, installDir).log == CleanInstallation().log)
      accepted["uninstal.inf"] = after.at("uninstal.inf");
    const std::vector<std::string> lost = Losses(before, after, accepted, TemporariesOf(installers.versions.two));
    std::printf("%s: lost%s\n", row.row, Join(lost).c_str());
    EXPECT_EQ(std::vector<std::string>{}, lost) << row.row;
    ExpectRerunCompletesAndUninstallRemovesAll(installDir, row.row);
  }
}

// The uninstaller ended by TerminateProcess half-way: a second run removes the rest and
// reports success (exit code 0) when nothing is left; files the first run removed count
// as removed.
TEST_F(Faults, AnUninstallKilledHalfWayIsFinishedByASecondRun) {
  const size_t kFiles = 120;
  std::vector<kqtest::Entry> payload;
  for (size_t i = 0; i < kFiles; ++i)
    payload.push_back({"data\\file" + std::to_string(1000 + i) + ".txt", "file " + std::to_string(i)});
  const std::string appName = "KQ Removal";
  const std::string links =
      "[Links]\r\nlinka=data\\file1000.txt\r\nlinkfilea=First.lnk\r\nlinkb=data\\file1001.txt\r\nlinkfileb=Second.lnk\r\n";
  const std::string dir = kqtest::ScratchDir("removal");
  const std::string setup = faults::WriteInstaller(dir + "\\setup.exe", faults::Script(appName, kFiles, links), payload);
  const struct {
    const char* row;
    std::string watched;  // killed once this file below the install directory is gone
    bool logGone;         // the log is watched: no second run can follow
  } rows[] = {
      {"after the first file", payload.front().name, false},
      {"half-way through the files", payload[kFiles / 2].name, false},
      {"after the last payload file", payload.back().name, false},
      // The log is logged right after the license, before the shortcuts.
      {"after the license", "License.txt", false},
      {"after the log", "Uninstal.inf", true},
  };
  for (const auto& row : rows) {
    const std::string installDir = dir + "\\App";
    ASSERT_EQ(0u, faults::RunSetupSilently(setup, installDir)) << row.row;
    const std::string command = faults::QuietUninstall(appName);
    ASSERT_NE("(missing)", command) << row.row;
    auto goneCount = [&]() {
      size_t gone = 0;
      for (const kqtest::Entry& entry : payload)
        if (!kqtest::Exists(installDir + "\\" + entry.name)) ++gone;
      return gone;
    };
    // The files go in the log's order.
    const std::string watched = installDir + "\\" + row.watched;
    const bool killed = faults::KillWhen(command, "", [&]() { return !kqtest::Exists(watched); });
    const std::vector<std::string> left = Leftovers(appName, installDir);
    // A kill that comes after the log (even for a row that watches another file: the
    // last steps are quick) leaves no log for a second run. Everything else went before
    // it; a kill between the log and the folder that held it may leave that folder, empty.
    if (row.logGone || !kqtest::Exists(installDir + "\\Uninstal.inf")) {
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{installDir}) << row.row << Join(left);
      std::printf("%s: %s when the log went\n", row.row, left.empty() ? "nothing was left" : "the empty folder was left");
      kqtest::RemoveTree(installDir);
      continue;
    }
    ASSERT_TRUE(killed && !left.empty()) << row.row << ": the kill came before the end";
    std::printf("%s: killed with %zu of %zu files gone, the log %s\n", row.row, goneCount(), kFiles,
                kqtest::Exists(installDir + "\\Uninstal.inf") ? "still there" : "gone");
    std::vector<std::string> boxes;
    EXPECT_EQ(0u, faults::RunToEnd(command, &boxes)) << row.row << ": the second run" << Join(boxes);
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(appName, installDir)) << row.row;
  }
}

// While one setup of an application runs, a second one of the same application says so
// and ends with exit code 1 without touching anything; a setup of another application
// is not held up. The same for the uninstaller and one log.
TEST_F(Faults, ASecondSetupOfTheSameApplicationEndsAtOnce) {
  const Installers& installers = TheInstallers();
  const std::string dir = kqtest::ScratchDir("twice");
  const std::string installDir = dir + "\\App";
  const std::string other = faults::WriteInstaller(dir + "\\other.exe", faults::Script("KQ Other", 1), {{"o.txt", "other"}});

  // The first held at its welcome page, with one work folder more (killed runs of the
  // other cases may have left theirs).
  const std::vector<std::string> earlierFolders = kqtest::WorkFolders();
  faults::Started first = faults::Start("\"" + installers.two + "\" /D=" + installDir, faults::DirectoryOf(installers.two));
  ASSERT_TRUE(first.ok);
  HWND sheet = pilot::WaitSheet(first.process.id);
  ASSERT_NE(nullptr, sheet);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Welcome));
  const std::vector<std::string> workFolders = kqtest::WorkFolders();
  ASSERT_EQ(earlierFolders.size() + 1, workFolders.size());

  EXPECT_EQ(1u, faults::RunSetupSilently(installers.two, installDir)) << "silent";
  std::vector<std::string> boxes;
  EXPECT_EQ(1u, faults::RunToEnd("\"" + installers.two + "\"", &boxes)) << "interactive";
  EXPECT_EQ(std::vector<std::string>{"KQSetup: Setup of KQ Faults is already running."}, boxes);
  // Nothing touched: no install directory, no work folder but the first one's.
  EXPECT_FALSE(kqtest::Exists(installDir));
  EXPECT_FALSE(kqtest::Exists(std::string("C:\\KQ Faults Default")));
  EXPECT_EQ(workFolders, kqtest::WorkFolders());

  // Another application installs meanwhile, and goes again.
  const std::string otherDir = dir + "\\Other";
  EXPECT_EQ(0u, faults::RunSetupSilently(other, otherDir)) << "another application";
  EXPECT_EQ("other", kqtest::ReadText(otherDir + "\\o.txt"));
  EXPECT_EQ(0u, faults::RunToEnd(faults::QuietUninstall("KQ Other")));

  pilot::PressButton(sheet, PSBTN_CANCEL);
  EXPECT_EQ(1u, faults::Finish(first)) << "the first, cancelled";

  // A silent first one, caught while it places the large file.
  faults::Started quiet = faults::Start("\"" + installers.two + "\" /S /D=" + installDir, faults::DirectoryOf(installers.two));
  ASSERT_TRUE(quiet.ok);
  const std::string big = installDir + "\\big.bin";
  for (DWORD start = GetTickCount(); GetTickCount() - start < faults::kRunMs; Sleep(1))
    if (faults::SizeOf(big + faults::kTemporarySuffix) > 0 || faults::SizeOf(big) > 0 ||
        WaitForSingleObject(quiet.process.handle, 0) == WAIT_OBJECT_0)
      break;
  const bool caught = WaitForSingleObject(quiet.process.handle, 0) == WAIT_TIMEOUT;
  const DWORD second = faults::RunSetupSilently(installers.two, installDir);
  EXPECT_EQ(0u, faults::Finish(quiet)) << "the first, silent";
  ASSERT_TRUE(caught) << "the second started while the first ran";
  EXPECT_EQ(1u, second) << "a second silent one";
  EXPECT_EQ(std::vector<std::string>{}, Differences(CleanInstallation(), Describe(installers.appName, installDir)));
  EXPECT_EQ(0u, faults::RunToEnd(faults::QuietUninstall(installers.appName)));
}

TEST_F(Faults, ASecondUninstallOfTheSameLogEndsAtOnce) {
  const Installers& installers = TheInstallers();
  const std::string dir = kqtest::ScratchDir("twice-out");
  const std::string installDir = dir + "\\App";
  ASSERT_EQ(0u, faults::RunSetupSilently(installers.two, installDir));
  const std::string other = faults::WriteInstaller(dir + "\\other.exe", faults::Script("KQ Other", 1), {{"o.txt", "other"}});
  ASSERT_EQ(0u, faults::RunSetupSilently(other, dir + "\\Other"));
  const Installation installed = Describe(installers.appName, installDir);
  const std::string command = faults::ReadString(faults::kUninstallParent + installers.appName, "UninstallString");

  // The first held at its question.
  faults::Started first = faults::Start(command);
  ASSERT_TRUE(first.ok);
  pilot::Box question = pilot::WaitMessageBox(first.process.id, "Uninstall");
  ASSERT_NE(nullptr, question.window);

  EXPECT_EQ(1u, faults::RunToEnd(faults::QuietUninstall(installers.appName))) << "silent";
  std::vector<std::string> boxes;
  EXPECT_EQ(1u, faults::RunToEnd(command, &boxes)) << "interactive";
  EXPECT_EQ(std::vector<std::string>{"KQSetup: Uninstall of KQ Faults is already running."}, boxes);
  EXPECT_EQ(std::vector<std::string>{}, Differences(installed, Describe(installers.appName, installDir)))
      << "nothing removed";
  // Another application's log is not held up.
  EXPECT_EQ(0u, faults::RunToEnd(faults::QuietUninstall("KQ Other"))) << "another application";
  EXPECT_EQ(std::vector<std::string>{}, Leftovers("KQ Other", dir + "\\Other"));

  pilot::Click(question.window, IDYES);
  pilot::WaitGone(question.window);
  pilot::Box outcome = pilot::WaitMessageBox(first.process.id, "Uninstall");
  EXPECT_EQ("KQ Faults has been uninstalled.", outcome.text);
  if (outcome.window != nullptr) pilot::Click(outcome.window, IDOK);
  EXPECT_EQ(0u, faults::Finish(first));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(installers.appName, installDir));
}

}  // namespace
