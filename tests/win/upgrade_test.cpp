// A second setup of an installed application, the folders setup makes above the install
// directory, and the command lines Windows users write: the packed installer (the real
// stub) started as a user or a deployment tool starts it, then the command that its
// Add/Remove Programs entry holds, and what is left on the disk, in the log and in the
// registry.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kqtest.h"
#include "pilot.h"

namespace {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const DWORD kSetupMs = 60000;

std::string Windows() { return pilot::WindowsDirectory(); }
std::string Uninstaller() { return Windows() + "\\Kquninst.exe"; }

std::string EntryValue(const std::string& appName, const std::string& name) {
  std::string value;
  return pilot::ReadString(HKEY_LOCAL_MACHINE, kUninstallParent + appName, name, &value) ? value : "(missing)";
}

// One version of a product: its script's values and its payload files.
struct Version {
  std::string appName;
  std::string version;
  std::string defaultDir;
  std::vector<kqtest::Entry> files;
  std::string links;  // [Links] lines
};

std::string WriteInstaller(const std::string& path, const Version& v) {
  std::string script = "[Install]\r\nDefDir=" + v.defaultDir + "\r\nAppName=" + v.appName + "\r\nVerNum=" +
                       v.version + "\r\nFileNum=" + std::to_string(v.files.size()) + "\r\n";
  if (!v.links.empty()) script += "\r\n[Links]\r\n" + v.links;
  std::vector<kqtest::Entry> entries = {{"setup.inf", script}, {"License.txt", "terms of " + v.version + "\r\n"}};
  entries.insert(entries.end(), v.files.begin(), v.files.end());
  kqtest::WriteBytes(path, kqtest::ProgramImage(kqtest::RealStub(), entries));
  return path;
}

// Runs `program` with `tail`; its exit code, or -1 when it did not end.
int RunProgram(const std::string& program, const std::string& tail) {
  return kqtest::RunProcess(program, tail, {IDYES, IDOK}, kSetupMs).exitCode;
}

// Writes version `v` as <dir>\<name>.exe and installs it silently with `more` after /S.
int InstallSilently(const std::string& dir, const std::string& name, const Version& v, const std::string& more = "") {
  return RunProgram(WriteInstaller(dir + "\\" + name + ".exe", v), "/S" + more);
}

// The entry's QuietUninstallString, run as a deployment tool runs it.
int UninstallSilently(const std::string& appName) {
  const std::string quiet = EntryValue(appName, "QuietUninstallString");
  const std::string program = Uninstaller() + " ";
  if (quiet.rfind(program, 0) != 0) return -2;
  return RunProgram(Uninstaller(), quiet.substr(program.size()));
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The file lines of a log ("filea=..."), values only, sorted, and the other lines.
struct LogLines {
  std::vector<std::string> files;
  std::vector<std::string> others;
};

LogLines ReadLog(const std::string& logPath) {
  LogLines log;
  for (const std::string& line : kqtest::UninstallLines(logPath)) {
    if (line.rfind("file", 0) == 0 && line.find('=') != std::string::npos && line.find('=') <= 7)
      log.files.push_back(line.substr(line.find('=') + 1));
    else
      log.others.push_back(line);
  }
  log.files = Sorted(log.files);
  return log;
}

std::string Group(const std::string& appName) { return pilot::CommonProgramsFolder() + "\\" + appName; }

// Upgrades and second installs, each from a fresh scratch folder: the first version
// installed silently, then the second; what the second's log lists; then its uninstall.
TEST(Upgrade, TheSecondLogListsWhatTheFirstLeftAndTheUninstallerRemovesIt) {
  static unsigned counter = 0;
  struct Row {
    const char* row;
    bool sameApplication;   // the second setup is of the first's application
    bool otherDirectory;    // the second goes elsewhere with /D=
    bool sameVersion;       // the second is the first again
    int uninstallCode;      // the second's uninstall
    bool firstStays;        // the first's dropped file stays after it (and its group)
    bool entryGone;         // no Add/Remove Programs entry names the first log any more
  } rows[] = {
      {"1.1 without a file and a shortcut of 1.0, into the same directory", true, false, false, 0, false},
      {"the same version again", true, false, true, 0, false},
      // The first installation keeps its files, its log and its shortcut of its own.
      {"1.1 into a different directory", true, true, false, 0, true},
      // Nothing of the other's log is taken, so the other's file keeps the folder.
      {"another application into the same directory", false, false, false, 2, true},
      // A log that no entry vouches for could be anyone's who may write the directory.
      {"1.1 over a log that no entry names", true, false, false, 2, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string dir = kqtest::ScratchDir("upgrade");
    const std::string installDir = dir + "\\Seven Tools";
    const std::string otherDir = dir + "\\Elsewhere";
    const std::string appName = "KQ Seven " + std::to_string(++counter);
    Version one = {appName, "1.0", installDir,
                   {{"seven.exe", "one"}, {"docs\\usage.txt", "usage of one"}},
                   "linka=seven.exe\r\nlinkfilea=Seven.lnk\r\nlinkb=docs\\usage.txt\r\nlinkfileb=Usage.lnk\r\n"};
    Version two = one;
    if (!row.sameVersion) {
      two.version = "1.1";
      two.files = {{"seven.exe", "two"}, {"new.txt", "new in two"}};
      two.links = "linka=seven.exe\r\nlinkfilea=Seven.lnk\r\n";
    }
    if (!row.sameApplication) two.appName = "KQ Other " + std::to_string(counter);
    ASSERT_EQ(0, InstallSilently(dir, "one", one));
    ASSERT_TRUE(kqtest::Exists(installDir + "\\docs\\usage.txt"));
    const LogLines first = ReadLog(installDir + "\\Uninstal.inf");
    if (row.entryGone) kqtest::DeleteTree(HKEY_LOCAL_MACHINE, kUninstallParent + one.appName);
    ASSERT_EQ(0, InstallSilently(dir, "two", two, row.otherDirectory ? " /D=" + otherDir : ""));

    const std::string twoDir = row.otherDirectory ? otherDir : installDir;
    const LogLines second = ReadLog(twoDir + "\\Uninstal.inf");
    std::vector<std::string> expected = {twoDir + "\\License.txt", twoDir + "\\Uninstal.inf",
                                         Group(two.appName) + "\\Seven.lnk"};
    for (const kqtest::Entry& file : two.files) expected.push_back(twoDir + "\\" + file.name);
    if (row.sameVersion) expected.push_back(Group(appName) + "\\Usage.lnk");
    // Carried from the first log: what the second does not place, once each.
    if (row.sameApplication && !row.otherDirectory && !row.sameVersion && !row.entryGone)
      for (const std::string& path : {installDir + "\\docs\\usage.txt", Group(appName) + "\\Usage.lnk"})
        expected.push_back(path);
    EXPECT_EQ(Sorted(expected), second.files);
    EXPECT_EQ((std::vector<std::string>{"linkdir=" + Group(two.appName), "dir=" + twoDir}), second.others);

    EXPECT_EQ(row.uninstallCode, UninstallSilently(two.appName)) << "the uninstaller's exit code";
    EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + two.appName));
    EXPECT_FALSE(kqtest::Exists(twoDir + "\\seven.exe"));
    EXPECT_EQ(row.firstStays, kqtest::Exists(installDir + "\\docs\\usage.txt"));
    EXPECT_EQ(row.firstStays, kqtest::Exists(Group(one.appName) + "\\Usage.lnk"));
    if (!row.firstStays) {
      EXPECT_FALSE(kqtest::Exists(installDir)) << installDir;
      EXPECT_FALSE(kqtest::Exists(Group(appName))) << Group(appName);
    }
    if (row.otherDirectory) {
      EXPECT_FALSE(kqtest::Exists(twoDir)) << twoDir;
      EXPECT_EQ(first.files, ReadLog(installDir + "\\Uninstal.inf").files);
    }
    if (!row.sameApplication) EXPECT_FALSE(kqtest::Exists(Group(two.appName))) << Group(two.appName);
    kqtest::RemoveTree(Group(one.appName));
    kqtest::RemoveTree(dir);
    kqtest::DeleteTree(HKEY_LOCAL_MACHINE, kUninstallParent + one.appName);
  }
}

// An application installed already is installed where it is: its entry's log names the
// directory, which the wizard's directory page and a silent setup take over DefDir. An
// entry that names no log of this uninstaller's, or a folder that cannot be an install
// directory, is passed over.
TEST(Upgrade, AnInstalledApplicationDefaultsToItsDirectory) {
  static unsigned counter = 0;
  struct Row {
    const char* row;
    const char* uninstallString;  // written over the entry's; <U> the uninstaller, <D> the first directory
    bool takesInstalled;
  } rows[] = {
      {"the entry as setup wrote it", nullptr, true},
      {"another program", "C:\\Other\\Kquninst.exe <D>\\uninstal.inf", false},
      {"no log", "<U> <D>\\readme.txt", false},
      {"a relative folder", "<U> Seven\\uninstal.inf", false},
      {"a folder with a .. step", "<U> <D>\\..\\uninstal.inf", false},
      {"nothing after the program", "<U>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string dir = kqtest::ScratchDir("installed");
    const std::string appName = "KQ Installed " + std::to_string(++counter);
    const std::string chosen = dir + "\\Chosen Place";
    Version one = {appName, "1.0", dir + "\\Default Place", {{"seven.exe", "one"}}, ""};
    ASSERT_EQ(0, InstallSilently(dir, "one", one, " /D=" + chosen));
    if (row.uninstallString != nullptr) {
      std::string text = row.uninstallString;
      for (size_t at; (at = text.find("<U>")) != std::string::npos;) text.replace(at, 3, Uninstaller());
      for (size_t at; (at = text.find("<D>")) != std::string::npos;) text.replace(at, 3, chosen);
      HKEY key;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kUninstallParent + appName).c_str(), 0, KEY_SET_VALUE, &key));
      RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
      RegCloseKey(key);
    }
    const std::string expected = row.takesInstalled ? chosen : one.defaultDir;

    // The wizard's directory page.
    const std::string setup = WriteInstaller(dir + "\\two.exe", one);
    pilot::Process process;
    ASSERT_TRUE(pilot::Start("\"" + setup + "\"", &process, dir));
    std::string shown = "(no directory page)";
    HWND sheet = pilot::WaitSheet(process.id);
    if (sheet != nullptr && pilot::WaitPage(sheet, pilot::Page::Welcome)) {
      pilot::PressButton(sheet, PSBTN_NEXT);
      HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
      if (license != nullptr) pilot::Click(license, 101);
      HWND page = nullptr;
      if (pilot::WaitPage(sheet, pilot::Page::Directory) && pilot::CurrentPage(sheet, &page) == pilot::Page::Directory)
        shown = pilot::WaitText(GetDlgItem(page, 1024));
      pilot::PressButton(sheet, PSBTN_CANCEL);
    }
    DWORD code = 0;
    pilot::WaitExit(process, kSetupMs, &code);
    pilot::Close(process);
    EXPECT_EQ(expected, shown);
    EXPECT_EQ(1u, code);

    // A silent setup.
    ASSERT_EQ(0, InstallSilently(dir, "three", one));
    EXPECT_TRUE(kqtest::Exists(expected + "\\seven.exe")) << expected;
    EXPECT_EQ(expected + "\\uninstal.inf", EntryValue(appName, "UninstallString").substr(Uninstaller().size() + 1));
    EXPECT_EQ(0, UninstallSilently(appName));
    EXPECT_FALSE(kqtest::Exists(expected));
    kqtest::RemoveTree(Group(appName));
    kqtest::RemoveTree(dir);
  }
}

// The folders setup makes on the way to the install directory are logged (the first of
// them, as "created") and go with the uninstall when they are empty; folders that were
// there before, or that hold something else, stay.
TEST(Upgrade, TheFoldersSetupMadeAboveTheInstallDirectoryGoWhenEmpty) {
  static unsigned counter = 0;
  struct Row {
    const char* row;
    const char* existing;   // made before setup, below the scratch folder ("" for none)
    const char* leftFile;   // a file of the user's made after setup ("" for none)
    bool upgrade;           // a second setup into the same directory before the uninstall
    const char* created;    // the logged value below the scratch folder, "" for none
    std::vector<const char*> staying;  // folders still there after the uninstall
  } rows[] = {
      {"two folders made above", "", "", false, "\\My Tools", {}},
      {"the folder above there before", "\\My Tools", "", false, "", {"\\My Tools"}},
      {"one of two there before", "\\My Tools", "", false, "\\My Tools\\Suite", {"\\My Tools"}},
      {"a file of the user's in a made folder", "", "\\My Tools\\notes.txt", false, "\\My Tools", {"\\My Tools"}},
      {"an upgrade keeps what the first setup made", "", "", true, "\\My Tools", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string dir = kqtest::ScratchDir("made");
    const std::string appName = "KQ Made " + std::to_string(++counter);
    const bool deep = std::string(row.row) == "one of two there before" || std::string(row.row) == "two folders made above";
    const std::string installDir = dir + (deep ? "\\My Tools\\Suite\\Seven Tools" : "\\My Tools\\Seven Tools");
    if (row.existing[0] != '\0') CreateDirectoryA((dir + row.existing).c_str(), nullptr);
    Version one = {appName, "1.0", installDir, {{"seven.exe", "one"}}, ""};
    ASSERT_EQ(0, InstallSilently(dir, "one", one));
    if (row.upgrade) {
      Version two = one;
      two.version = "1.1";
      ASSERT_EQ(0, InstallSilently(dir, "two", two));
    }
    if (row.leftFile[0] != '\0') kqtest::WriteText(dir + row.leftFile, "mine");
    std::vector<std::string> made;
    for (const std::string& line : kqtest::UninstallLines(installDir + "\\Uninstal.inf"))
      if (line.rfind("created=", 0) == 0) made.push_back(line.substr(8));
    EXPECT_EQ(row.created[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{dir + row.created}, made);
    EXPECT_EQ(0, UninstallSilently(appName));
    EXPECT_FALSE(kqtest::Exists(installDir));
    for (const char* folder : {"\\My Tools\\Suite", "\\My Tools"}) {
      const bool stays = std::find_if(row.staying.begin(), row.staying.end(), [&](const char* s) {
                           return std::string(s) == folder;
                         }) != row.staying.end();
      EXPECT_EQ(stays, kqtest::Exists(dir + folder)) << folder;
    }
    EXPECT_TRUE(kqtest::Exists(dir)) << "the scratch folder above the first made one";
    kqtest::RemoveTree(Group(appName));
    kqtest::RemoveTree(dir);
  }
}

// The uninstaller in the Windows directory may be an earlier setup's (the fixture is the
// stub of commit e6c9129, before the longer keys): it reads an upgraded log as it reads
// any, so the carried file goes with the rest; the created entry is nothing to it, and
// the folder made above stays, empty.
TEST(Upgrade, AnEarlierUninstallerRemovesAnUpgradedLog) {
  const std::string earlier = kqtest::WinePathFromEnv("KQ_EARLIER_STUB");
  ASSERT_FALSE(earlier.empty()) << "KQ_EARLIER_STUB must name the earlier stub";
  const std::string dir = kqtest::ScratchDir("earlier");
  const std::string installDir = dir + "\\My Tools\\Seven Tools";
  Version one = {"KQ Earlier Seven", "1.0", installDir, {{"seven.exe", "one"}, {"docs\\usage.txt", "usage"}}, ""};
  Version two = one;
  two.version = "1.1";
  two.files = {{"seven.exe", "two"}};
  ASSERT_EQ(0, InstallSilently(dir, "one", one));
  ASSERT_EQ(0, InstallSilently(dir, "two", two));
  const std::vector<std::string> logged = ReadLog(installDir + "\\Uninstal.inf").files;
  EXPECT_NE(logged.end(), std::find(logged.begin(), logged.end(), installDir + "\\docs\\usage.txt"));
  ASSERT_TRUE(CopyFileA(earlier.c_str(), Uninstaller().c_str(), FALSE));
  const std::string command = EntryValue(one.appName, "UninstallString");
  kqtest::ProcessResult run = kqtest::RunProcess(Uninstaller(), command.substr(Uninstaller().size() + 1), {IDYES, IDOK});
  EXPECT_EQ(0, run.exitCode);
  ASSERT_EQ(2u, run.boxes.size());
  EXPECT_EQ("KQ Earlier Seven has been uninstalled.", run.boxes[1].text);
  EXPECT_FALSE(kqtest::Exists(installDir));
  EXPECT_EQ(std::vector<std::string>{}, kqtest::ListDir(dir + "\\My Tools"));
  DeleteFileA(Uninstaller().c_str());
  kqtest::RemoveTree(Group(one.appName));
  kqtest::RemoveTree(dir);
}

// Setup's /D= and the uninstaller's log path as Windows users quote them, and the forms
// that cannot be taken, which end with exit code 2 and install nothing.
TEST(CommandLines, QuotedPathsAreTakenAndBrokenOnesRefused) {
  static unsigned counter = 0;
  struct Row {
    const char* row;
    const char* setupTail;      // <D> the spaced directory
    int setupCode;
    const char* uninstallTail;  // <L> the log's path; nullptr: the entry's own command
    int uninstallCode;
  } rows[] = {
      {"\"/D=...\" after /S", "/S \"/D=<D>\"", 0, "/S \"<L>\"", 0},
      {"/D=\"...\" after /S", "/S /D=\"<D>\"", 0, "\"<L>\"", 0},
      {"\"/D=...\" before /S", "\"/D=<D>\" /S", 0, "/S <L>", 0},
      {"/D= unquoted, last", "/S /D=<D>", 0, nullptr, 0},
      {"no closing quote", "/S \"/D=<D>", 2, nullptr, 0},
      {"no closing quote after =", "/S /D=\"<D>", 2, nullptr, 0},
      {"text after the closing quote", "/S /D=\"<D>\"x", 2, nullptr, 0},
      {"a quote inside the path", "/S /D=<D>\"x", 2, nullptr, 0},
      {"an empty quoted /D=", "/S \"/D=\"", 2, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string dir = kqtest::ScratchDir("quoted");
    const std::string appName = "KQ Quoted " + std::to_string(++counter);
    const std::string spaced = dir + "\\KQ Spaced Dir";
    Version one = {appName, "1.0", dir + "\\Default Dir", {{"seven.exe", "one"}}, ""};
    std::string tail = row.setupTail;
    for (size_t at; (at = tail.find("<D>")) != std::string::npos;) tail.replace(at, 3, spaced);
    EXPECT_EQ(row.setupCode, RunProgram(WriteInstaller(dir + "\\setup.exe", one), tail));
    EXPECT_FALSE(kqtest::Exists(one.defaultDir)) << "installed into DefDir";
    EXPECT_EQ(row.setupCode == 0, kqtest::Exists(spaced + "\\seven.exe"));
    if (row.setupCode == 0) {
      const std::string log = spaced + "\\uninstal.inf";
      std::string removal = row.uninstallTail != nullptr ? row.uninstallTail : "/S <L>";
      for (size_t at; (at = removal.find("<L>")) != std::string::npos;) removal.replace(at, 3, log);
      // Without /S the question is answered Yes and the outcome OK.
      kqtest::ProcessResult run = kqtest::RunProcess(Uninstaller(), removal, {IDYES, IDOK}, kSetupMs);
      EXPECT_EQ(row.uninstallCode, run.exitCode) << removal;
      if (removal.rfind("/S", 0) != 0) {
        ASSERT_EQ(2u, run.boxes.size());
        EXPECT_EQ("Are you sure you want to completely\nremove " + appName + " from your computer?", run.boxes[0].text);
        EXPECT_EQ(appName + " has been uninstalled.", run.boxes[1].text);
      }
      EXPECT_FALSE(kqtest::Exists(spaced));
    }
    EXPECT_FALSE(pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName));
    kqtest::RemoveTree(Group(appName));
    kqtest::RemoveTree(dir);
  }
}

}  // namespace
