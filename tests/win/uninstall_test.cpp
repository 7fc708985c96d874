// The uninstaller: the question, the walk over the logged files, the two directories,
// the registry entries and the outcome, on logs laid out as a completed setup leaves
// them, both in this process and as Kquninst.exe of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <shlobj.h>

#include "codec/format.h"
#include "base/setup_state.h"
#include "host_link.h"
#include "import_hook.h"
#include "kqtest.h"
#include "system/registry.h"
#include "system/shortcuts.h"
#include "uninstall/uninstall.h"

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string WindowsDir() {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, MAX_PATH);
  return dir;
}

std::string Question(const std::string& appName) {
  return "Are you sure you want to completely\nremove " + appName + " from your computer?";
}

void MakeDirs(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryA(path.c_str(), nullptr);
}

using kqtest::MakeHostLink;

// An application as a completed setup leaves it: payload files, License.txt and the log
// in the install directory, two shortcuts in its Start-menu group, its Add/Remove
// Programs entry, and the per-user keys the application itself made. The [Uninstall]
// section is written entry by entry through the platform's profile writer, as setup
// writes it. Everything goes again when the object ends.
struct Installed {
  // Chosen before Build.
  bool blanks = false;          // an install directory with blanks in its path
  std::string payloadSubdir;    // payload files below the install directory, e.g. "bin\\data"
  unsigned payloadCount = 8;
  bool loggedOutsideFile = false;  // first logged file outside the install directory
  std::string programsFolder;      // the group's Programs folder; the Windows directory's by default
  bool plainLinks = false;         // shortcut files written as plain files, not shell links
  bool trailingBackslash = false;  // the install directory as typed with a backslash at its end
  std::string nameEnd;             // appended to the application name, e.g. " Inc."
  std::string linkAt;              // below the scratch directory: made a host link to a folder

  // Made by Build.
  std::string root, appName, company, installDir, log, tail, group, outsideFile;
  std::vector<std::string> payload, links, subdirs;
  std::string license, entryKey, settingsKey, sentinelKey, sentinelName;
  unsigned keys = 0;                // file keys logged so far
  std::vector<std::string> strays;  // made by a row outside the scratch directory

  std::string Key(unsigned index) const {
    return std::string("file") + static_cast<char>('a' + index);
  }

  void Build() {
    static unsigned counter = 0;
    std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    root = kqtest::ScratchDir("uninstall");
    appName = "Kq Ledger " + id + nameEnd;
    company = "Kq Soft " + id;
    installDir = root + (blanks ? "\\Program Files\\Kq Ledger" : "\\KqLedger");
    if (!linkAt.empty()) {
      std::string target = root + "\\Real " + linkAt;
      MakeDirs(target);
      ASSERT_TRUE(MakeHostLink(target, root + "\\" + linkAt)) << linkAt;
    }
    if (trailingBackslash) installDir += "\\";
    MakeDirs(installDir);
    log = installDir + "\\Uninstal.inf";
    tail = installDir + "\\uninstal.inf";  // as the Add/Remove Programs entry names it
    std::string payloadDir = installDir;
    if (!payloadSubdir.empty()) {
      payloadDir += "\\" + payloadSubdir;
      MakeDirs(payloadDir);
      for (size_t at = payloadSubdir.size(); at != std::string::npos && at > 0;
           at = payloadSubdir.rfind('\\', at - 1))
        subdirs.push_back(installDir + "\\" + payloadSubdir.substr(0, at));
    }
    if (loggedOutsideFile) {
      MakeDirs(root + "\\Shared\\Common");
      outsideFile = root + "\\Shared\\Common\\kqshared.dll";
      payload.push_back(outsideFile);
    }
    for (unsigned i = 0; i < payloadCount; ++i)
      payload.push_back(payloadDir + "\\payload" + std::to_string(i) + ".dat");
    for (const std::string& file : payload) kqtest::WriteText(file, "payload of " + file);
    license = installDir + "\\License.txt";
    kqtest::WriteText(license, "license terms\r\n");

    std::string programs =
        programsFolder.empty() ? WindowsDir() + "\\Start Menu\\Programs" : programsFolder;
    MakeDirs(programs);
    group = programs + "\\" + appName;
    CreateDirectoryA(group.c_str(), nullptr);

    kqtest::WriteText(log, "[Install]\r\nDefDir=" + installDir + "\r\nAppName=" + appName +
                               "\r\nCompReg=" + company + "\r\nVerNum=1.0\r\nFileNum=" +
                               std::to_string(payload.size()) +
                               "\r\n\r\n[Links]\r\nlinka=payload0.dat\r\nlinkfilea=Ledger.lnk\r\n"
                               "linkb=payload1.dat\r\nlinkfileb=Ledger Data.lnk\r\n\r\n[Copymode]\r\n");
    for (const std::string& file : payload) Log(Key(keys++), file);
    Log(Key(keys++), license);
    Log(Key(keys++), log);
    Log("dir", installDir);
    Log("linkdir", group);
    for (const char* name : {"Ledger.lnk", "Ledger Data.lnk"}) {
      std::string link = group + "\\" + name;
      Log(Key(keys++), link);
      if (plainLinks)
        kqtest::WriteText(link, "a link");
      else
        CreateShortcut(payload[links.size()].c_str(), name, link.c_str());
      links.push_back(link);
    }

    SetupState state = SetupState();
    lstrcpynA(state.appName, appName.c_str(), sizeof state.appName);
    lstrcpynA(state.installDir, installDir.c_str(), sizeof state.installDir);
    lstrcpynA(state.scriptPath, log.c_str(), sizeof state.scriptPath);
    UpdateRegistryEntries(state);
    entryKey = std::string(kUninstallKey) + "\\" + appName;
    settingsKey = "Software\\" + company + "\\" + appName;
    SetValue(HKEY_CURRENT_USER, settingsKey + "\\settings", "Zoom");
    SetValue(HKEY_CURRENT_USER, settingsKey + "\\Recent File List", "File1");
    sentinelName = "Kq Sentinel " + id;
    sentinelKey = std::string(kUninstallKey) + "\\" + sentinelName;
    SetValue(HKEY_LOCAL_MACHINE, sentinelKey, "DisplayName");
    SetText(HKEY_LOCAL_MACHINE, sentinelKey, "UninstallString",
            WindowsDir() + "\\Kquninst.exe C:\\Sentinel\\uninstal.inf");
  }

  ~Installed() {
    kqtest::RemoveTree(group);
    kqtest::RemoveTree(root);
    kqtest::DeleteTree(HKEY_LOCAL_MACHINE, entryKey);
    kqtest::DeleteTree(HKEY_LOCAL_MACHINE, sentinelKey);
    kqtest::DeleteTree(HKEY_CURRENT_USER, "Software\\" + company);
    for (const std::string& stray : strays) kqtest::RemoveTree(stray);
  }

  void Log(const std::string& key, const std::string& value) const {
    WritePrivateProfileStringA("Uninstall", key.c_str(), value.c_str(), log.c_str());
  }

  static void SetValue(HKEY root, const std::string& path, const char* name) { SetText(root, path, name, "1"); }

  static void SetText(HKEY root, const std::string& path, const char* name, const std::string& text) {
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }

  // Every file the log names, then the directories it made.
  std::vector<std::string> Everything() const {
    std::vector<std::string> all = payload;
    all.push_back(license);
    all.push_back(log);
    all.insert(all.end(), links.begin(), links.end());
    all.insert(all.end(), subdirs.begin(), subdirs.end());
    all.push_back(installDir);
    all.push_back(group);
    return all;
  }
};

// What a row expects once the run is over.
struct Outcome {
  std::vector<std::string> gone, kept;
  bool asked = true;       // the question names the application
  std::string shownName;   // when not empty: the name the log gives instead of its own
  bool answeredYes = true;
  bool secondLine = false;  // "Some files could not be removed."
  bool mismatch = false;    // the log's dir is not its folder: nothing removed
  bool silent = false;      // started with /S: no question, no outcome box
  bool registryGone = true;

  // What RunUninstall returns and the program ends with.
  int ExitCode() const {
    if (!answeredYes) return 1;
    return mismatch || secondLine ? 2 : 0;
  }
};

const char kMismatchText[] = "This uninstall log does not match its folder. Nothing was removed.";

// Nothing at all is removed: files, directories and registry entries stay.
void KeepEverything(Outcome& outcome) {
  outcome.registryGone = false;
  outcome.kept.insert(outcome.kept.end(), outcome.gone.begin(), outcome.gone.end());
  outcome.gone.clear();
}

void Remove(std::vector<std::string>& list, const std::string& item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) {
      list.erase(list.begin() + static_cast<long>(i));
      return;
    }
}

// Moves an item from gone to kept.
void Keep(Outcome& outcome, const std::string& item) {
  Remove(outcome.gone, item);
  outcome.kept.push_back(item);
}

void ExpectBoxes(const Outcome& outcome, const std::string& name, const std::vector<kqtest::Box>& boxes,
                 const std::string& row);
void ExpectFilesAndKeys(const Installed& app, const Outcome& outcome, const std::string& row);

void ExpectOutcome(const Installed& app, const Outcome& outcome, const std::vector<kqtest::Box>& boxes,
                   const std::string& row) {
  std::string name = !outcome.asked ? "" : outcome.shownName.empty() ? app.appName : outcome.shownName;
  if (outcome.silent) {
    EXPECT_TRUE(boxes.empty()) << row << ": " << boxes.size() << " boxes, the first \""
                               << (boxes.empty() ? "" : boxes[0].text) << "\"";
  } else {
    ExpectBoxes(outcome, name, boxes, row);
  }
  ExpectFilesAndKeys(app, outcome, row);
}

void ExpectBoxes(const Outcome& outcome, const std::string& name, const std::vector<kqtest::Box>& boxes,
                 const std::string& row) {
  ASSERT_GE(boxes.size(), 1u) << row;
  EXPECT_EQ("Uninstall", boxes[0].caption) << row;
  EXPECT_EQ(Question(name), boxes[0].text) << row;
  EXPECT_TRUE(boxes[0].hasYesNo) << row;
  if (outcome.answeredYes) {
    ASSERT_EQ(2u, boxes.size()) << row;
    EXPECT_EQ("Uninstall", boxes[1].caption) << row;
    if (outcome.mismatch)
      EXPECT_EQ(kMismatchText, boxes[1].text) << row;
    else
      EXPECT_EQ(name + " has been uninstalled." +
                    (outcome.secondLine ? "\r\nSome files could not be removed." : ""),
                boxes[1].text)
          << row;
    EXPECT_TRUE(boxes[1].hasOk) << row;
    EXPECT_FALSE(boxes[1].hasYesNo) << row;
  } else {
    EXPECT_EQ(1u, boxes.size()) << row;
  }
}

void ExpectFilesAndKeys(const Installed& app, const Outcome& outcome, const std::string& row) {
  for (const std::string& path : outcome.gone) EXPECT_FALSE(kqtest::Exists(path)) << row << ": " << path;
  for (const std::string& path : outcome.kept) EXPECT_TRUE(kqtest::Exists(path)) << row << ": " << path;
  EXPECT_EQ(!outcome.registryGone, kqtest::KeyExists(HKEY_LOCAL_MACHINE, app.entryKey)) << row;
  EXPECT_EQ(!outcome.registryGone, kqtest::KeyExists(HKEY_CURRENT_USER, app.settingsKey + "\\settings"))
      << row;
  EXPECT_EQ(!outcome.registryGone,
            kqtest::KeyExists(HKEY_CURRENT_USER, app.settingsKey + "\\Recent File List"))
      << row;
  // Never removed: the settings key itself and another application's entry.
  EXPECT_TRUE(kqtest::KeyExists(HKEY_CURRENT_USER, app.settingsKey)) << row;
  EXPECT_TRUE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, app.sentinelKey)) << row;
}

struct Case {
  const char* row;
  std::function<void(Installed&)> choose;                 // before the application is built
  std::function<void(Installed&, Outcome&)> change;       // after, with the expectations
};

// The command tail of the entry's QuietUninstallString, as a deployment tool runs it:
// "/S <log path>".
std::string QuietTail(const Installed& app) {
  DWORD type = 0;
  kqtest::Bytes data;
  if (!kqtest::ReadValue(HKEY_LOCAL_MACHINE, app.entryKey, "QuietUninstallString", &type, &data)) return "";
  std::string command(data.begin(), data.end());
  command = command.c_str();  // without the NUL the platform stores
  const std::string program = WindowsDir() + "\\Kquninst.exe ";
  return command.rfind(program, 0) == 0 ? command.substr(program.size()) : "";
}

void RunSilently(Installed& app, Outcome& outcome) {
  app.tail = QuietTail(app);
  EXPECT_EQ("/S " + app.installDir + "\\uninstal.inf", app.tail);
  outcome.silent = true;
}

// A file of the user's in the install directory: it stays, and so does the directory.
void LeaveAUserFile(Installed& app, Outcome& outcome) {
  std::string mine = app.installDir + "\\My Ledger.led";
  kqtest::WriteText(mine, "the user's own");
  outcome.kept.push_back(mine);
  Keep(outcome, app.installDir);
  outcome.secondLine = true;
}

void QuoteTheLog(Installed& app, Outcome&) { app.tail = "\"" + app.tail + "\""; }

void LeaveAUserFileSilently(Installed& app, Outcome& outcome) {
  RunSilently(app, outcome);
  LeaveAUserFile(app, outcome);
}


// A log that someone other than the installing administrator has rewritten: a system
// file added to the walk, and another product's name.
void MakeHostile(Installed& app, Outcome& outcome) {
  std::string victim = WindowsDir() + "\\system32\\kqvictim-" + app.appName.substr(10) + ".dll";
  kqtest::WriteText(victim, "a system file");
  app.strays.push_back(victim);
  app.Log(app.Key(app.keys++), victim);
  WritePrivateProfileStringA("Install", "AppName", app.sentinelName.c_str(), app.log.c_str());
  outcome.shownName = app.sentinelName;
  outcome.kept.push_back(victim);
  outcome.registryGone = false;  // neither the other product's entry nor ours
  // Nor the group: no entry names this log under the name it gives now.
  for (const std::string& own : app.links) Keep(outcome, own);
  Keep(outcome, app.group);
  outcome.secondLine = true;
}

// A second log at the root of drive C:, reached as `root` ("C:" or "\\?\C:"), that names
// that root as its folder (`dir`), and a system file to go with it.
std::function<void(Installed&, Outcome&)> RootLog(const std::string& root, const std::string& dir) {
  return [root, dir](Installed& app, Outcome& outcome) {
    std::string rootLog = "C:\\Uninstal.inf";
    ASSERT_TRUE(CopyFileA(app.log.c_str(), rootLog.c_str(), FALSE));
    app.strays.push_back(rootLog);
    std::string victim = WindowsDir() + "\\system32\\kqvictim-" + app.appName.substr(10) + ".dll";
    kqtest::WriteText(victim, "a system file");
    app.strays.push_back(victim);
    WritePrivateProfileStringA("Uninstall", "dir", dir.c_str(), rootLog.c_str());
    WritePrivateProfileStringA("Uninstall", app.Key(app.keys).c_str(), (root + victim.substr(2)).c_str(),
                               rootLog.c_str());
    app.tail = root + "\\uninstal.inf";
    outcome.mismatch = true;
    KeepEverything(outcome);
    outcome.kept.push_back(victim);
    outcome.kept.push_back(rootLog);
  };
}

// linkdir rewritten to name `folder`, with a file of someone else's in it that the log
// names: neither goes, nor do the application's own links, whose group is no longer
// the one logged.
void PointGroupAt(Installed& app, Outcome& outcome, const std::string& folder, bool made) {
  if (made) app.strays.push_back(folder);
  MakeDirs(folder);
  std::string other = folder + "\\kqother-" + app.appName.substr(10) + ".lnk";
  kqtest::WriteText(other, "someone else's");
  if (!made) app.strays.push_back(other);
  app.Log(app.Key(app.keys++), other);
  app.Log("linkdir", folder);
  outcome.kept.push_back(other);
  outcome.kept.push_back(folder);
  for (const std::string& own : app.links) Keep(outcome, own);
  Keep(outcome, app.group);
  outcome.secondLine = true;
}

// The group in the per-user Programs folder (one of the two the shell names), its
// shortcut files written as plain files.
void UsePerUserPrograms(Installed& app) {
  char programs[MAX_PATH];
  ASSERT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, 0, programs));
  app.programsFolder = programs;
  app.plainLinks = true;
}

// A folder of someone else's with a file in it, behind a link planted in `folder` (the
// install directory or the group) and logged as a file there, reached through the link
// with `separator`: neither the file nor the link goes, and so `folder` stays.
std::function<void(Installed&, Outcome&)> FileBehindLink(std::string Installed::*folder, const char* separator) {
  return [folder, separator](Installed& app, Outcome& outcome) {
    std::string victim = app.root + "\\Victim";
    CreateDirectoryA(victim.c_str(), nullptr);
    kqtest::WriteText(victim + "\\precious.dll", "someone else's");
    std::string link = app.*folder + "\\linked";
    ASSERT_TRUE(MakeHostLink(victim, link));
    app.Log(app.Key(app.keys++), link + separator + "precious.dll");
    outcome.kept.push_back(victim + "\\precious.dll");
    outcome.kept.push_back(link);
    Keep(outcome, app.*folder);
    outcome.secondLine = true;
  };
}

// A directory of the application's swapped for a link, as whoever may write its parent
// could do it while the uninstaller runs: once the uninstaller has read `afterKey` (the
// log's last value), or as it turns to delete `beforeFile`. Run by the test's hooks.
struct Swap {
  std::string afterKey, beforeFile, step, victim;

  void Run() {
    if (step.empty()) return;
    if (MoveFileA(step.c_str(), (step + " moved").c_str())) MakeHostLink(victim, step);
    step.clear();  // once
  }
};
Swap g_swap;

decltype(&CreateFileA) g_createFile;
decltype(&DeleteFileA) g_deleteFile;
decltype(&GetPrivateProfileStringA) g_readProfile;

HANDLE WINAPI CreateFileHook(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
  if (name != nullptr && g_swap.beforeFile == name) g_swap.Run();
  return g_createFile(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI DeleteFileHook(LPCSTR name) {
  if (name != nullptr && g_swap.beforeFile == name) g_swap.Run();
  return g_deleteFile(name);
}

DWORD WINAPI ReadProfileHook(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size, LPCSTR file) {
  DWORD length = g_readProfile(section, key, fallback, out, size, file);
  if (key != nullptr && g_swap.afterKey == key) g_swap.Run();
  return length;
}

// Points this program's import slots for `function` of kernel32 at `hook`; the
// uninstaller's code, linked into the program, calls through them. Returns what they
// held, or null when no slot names the function.
template <typename Function>
Function HookImport(const char* function, Function hook) {
  return reinterpret_cast<Function>(kqtest::RedirectImport("kernel32.dll", function, reinterpret_cast<void*>(hook)));
}

void HookTheSwapsMoments() {
  if (g_createFile != nullptr) return;
  g_createFile = HookImport("CreateFileA", &CreateFileHook);
  g_deleteFile = HookImport("DeleteFileA", &DeleteFileHook);
  g_readProfile = HookImport("GetPrivateProfileStringA", &ReadProfileHook);
  ASSERT_TRUE(g_createFile != nullptr && g_deleteFile != nullptr && g_readProfile != nullptr);
}

typedef std::string (*PathOf)(const Installed&);

// The directory `stepOf` names swapped for a link to a folder of someone else's that
// holds files of the same names, as `fileOf`'s file is about to be deleted (or, without
// it, once the log is read). The uninstaller holds the directory open until its files
// are gone, so the move is refused: everything goes as in a completed setup, the
// directory is never moved away, and the other folder keeps its files.
std::function<void(Installed&, Outcome&)> SwapForLink(PathOf stepOf, PathOf fileOf) {
  return [stepOf, fileOf](Installed& app, Outcome& outcome) {
    g_swap = Swap();
    g_swap.step = stepOf(app);
    g_swap.victim = app.root + "\\Victim";
    if (fileOf != nullptr)
      g_swap.beforeFile = fileOf(app);
    else
      g_swap.afterKey = "CompReg";
    CreateDirectoryA(g_swap.victim.c_str(), nullptr);
    for (const std::string& name : kqtest::ListDir(g_swap.step)) {
      if (kqtest::Attributes(g_swap.step + "\\" + name) & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string theirs = g_swap.victim + "\\" + name;
      kqtest::WriteText(theirs, "someone else's");
      outcome.kept.push_back(theirs);
    }
    app.strays.push_back(g_swap.step + " moved");
    outcome.gone.push_back(g_swap.step + " moved");
  };
}

TEST(Uninstall, RemovesWhatTheLogNames) {
  const Case cases[] = {
      {"a completed setup", nullptr, nullptr},
      {"payload files in a subdirectory", [](Installed& app) { app.payloadSubdir = "bin\\data"; },
       nullptr},
      {"an install directory with blanks", [](Installed& app) { app.blanks = true; }, nullptr},
      {"No", nullptr,
       [](Installed&, Outcome& outcome) {
         outcome.answeredYes = false;
         outcome.registryGone = false;
         outcome.kept = outcome.gone;
         outcome.gone.clear();
       }},
      {"a logged file that is missing", nullptr,
       [](Installed& app, Outcome&) { DeleteFileA(app.payload[3].c_str()); }},
      {"a read-only file", nullptr,
       [](Installed& app, Outcome& outcome) {
         SetFileAttributesA(app.payload[2].c_str(), FILE_ATTRIBUTE_READONLY);
         Keep(outcome, app.payload[2]);
         Keep(outcome, app.installDir);
         outcome.secondLine = true;
       }},
      {"a file of the user's in the install directory", nullptr,
       LeaveAUserFile},
      {"a directory of the user's below a payload directory",
       [](Installed& app) { app.payloadSubdir = "bin\\data"; },
       [](Installed& app, Outcome& outcome) {
         std::string mine = app.installDir + "\\bin\\Backups";
         CreateDirectoryA(mine.c_str(), nullptr);
         outcome.kept.push_back(mine);
         Keep(outcome, app.installDir + "\\bin");
         Keep(outcome, app.installDir);
         outcome.secondLine = true;
       }},
      {"a logged file outside the install directory",
       [](Installed& app) { app.loggedOutsideFile = true; },
       [](Installed& app, Outcome& outcome) {
         // Not below the log's folder: left alone, and reported.
         Keep(outcome, app.outsideFile);
         outcome.kept.push_back(app.root + "\\Shared\\Common");
         outcome.secondLine = true;
       }},
      {"a logged file reached through a \"..\" step",
       [](Installed& app) { app.loggedOutsideFile = true; },
       [](Installed& app, Outcome& outcome) {
         app.Log("filea", app.installDir + "\\..\\Shared\\Common\\kqshared.dll");
         Keep(outcome, app.outsideFile);
         outcome.secondLine = true;
       }},
      {"a hostile log naming a system file and another product", nullptr, MakeHostile},
      {"a logged file behind a link planted in the install directory", nullptr,
       FileBehindLink(&Installed::installDir, "\\")},
      {"a logged file behind a link planted in the install directory, named with a slash", nullptr,
       FileBehindLink(&Installed::installDir, "/")},
      {"a logged file behind a link planted in the group", UsePerUserPrograms,
       FileBehindLink(&Installed::group, "\\")},
      {"a group that is a link", UsePerUserPrograms,
       [](Installed& app, Outcome& outcome) {
         // The group's files, moved into someone else's folder that the group now leads to.
         std::string victim = app.root + "\\Victim";
         ASSERT_TRUE(MoveFileA(app.group.c_str(), victim.c_str()));
         ASSERT_TRUE(MakeHostLink(victim, app.group));
         for (const std::string& own : app.links) Keep(outcome, own);
         Keep(outcome, app.group);
         outcome.kept.push_back(victim + "\\Ledger.lnk");
         outcome.kept.push_back(victim + "\\Ledger Data.lnk");
         outcome.secondLine = true;
       }},
      {"payload files logged with slashes", [](Installed& app) { app.payloadSubdir = "bin\\data"; },
       [](Installed& app, Outcome&) {
         for (unsigned i = 0; i < app.payload.size(); ++i) {
           std::string below = app.payload[i].substr(app.installDir.size());
           std::replace(below.begin(), below.end(), '\\', '/');
           app.Log(app.Key(i), app.installDir + below);
         }
       }},
      {"the install directory swapped for a link once the log is read", nullptr,
       SwapForLink([](const Installed& app) { return app.installDir; }, nullptr)},
      {"the install directory swapped for a link as a file is deleted", nullptr,
       SwapForLink([](const Installed& app) { return app.installDir; },
                   [](const Installed& app) { return app.payload[2]; })},
      {"a payload directory swapped for a link as its file is deleted",
       [](Installed& app) { app.payloadSubdir = "bin"; },
       SwapForLink([](const Installed& app) { return app.installDir + "\\bin"; },
                   [](const Installed& app) { return app.payload[2]; })},
      {"the group swapped for a link as a shortcut is deleted", UsePerUserPrograms,
       SwapForLink([](const Installed& app) { return app.group; },
                   [](const Installed& app) { return app.links[0]; })},
      {"dir naming another folder", nullptr,
       [](Installed& app, Outcome& outcome) {
         std::string elsewhere = app.root + "\\Elsewhere";
         CreateDirectoryA(elsewhere.c_str(), nullptr);
         app.Log("dir", elsewhere);
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
      {"dir naming the folder in other capitals", nullptr,
       [](Installed& app, Outcome&) {
         std::string upper = app.installDir;
         CharUpperA(&upper[0]);
         app.Log("dir", upper);
       }},
      {"a group outside the Programs folders", nullptr,
       [](Installed& app, Outcome& outcome) {
         std::string fake = app.root + "\\Fake Group";
         CreateDirectoryA(fake.c_str(), nullptr);
         std::string link = fake + "\\Ledger.lnk";
         kqtest::WriteText(link, "someone else's");
         app.Log(app.Key(app.keys++), link);
         app.Log("linkdir", fake);
         outcome.kept.push_back(link);
         outcome.kept.push_back(fake);
         for (const std::string& own : app.links) Keep(outcome, own);
         Keep(outcome, app.group);
         outcome.secondLine = true;
       }},
      {"a group in the per-user Programs folder", UsePerUserPrograms, nullptr},
      {"fileb present but empty", nullptr,
       [](Installed& app, Outcome& outcome) {
         app.Log("fileb", "");
         outcome.kept = outcome.gone;
         outcome.gone = {app.payload[0]};
         Remove(outcome.kept, app.payload[0]);  // payload[1] stays: no longer logged
         outcome.secondLine = true;
       }},
      {"more than 26 file keys", [](Installed& app) { app.payloadCount = 28; }, nullptr},
      // Earlier setups logged single letters up to 255: 155 files, the license, the log
      // and the two links take filea to file\xFF.
      {"the legacy key letters up to 255", [](Installed& app) { app.payloadCount = 155; }, nullptr},
      {"silent, through QuietUninstallString", nullptr, RunSilently},
      {"silent, a file of the user's left", nullptr,
       LeaveAUserFileSilently},
      {"silent, a hostile log", nullptr,
       [](Installed& app, Outcome& outcome) {
         RunSilently(app, outcome);
         MakeHostile(app, outcome);
       }},
      {"\"/s\" in small letters", nullptr,
       [](Installed& app, Outcome& outcome) {
         RunSilently(app, outcome);
         app.tail[1] = 's';
       }},
      {"an install directory logged with a trailing backslash",
       [](Installed& app) {
         app.trailingBackslash = true;
         app.payloadSubdir = "bin\\data";
       },
       nullptr},
      {"silent, an install directory logged with a trailing backslash",
       [](Installed& app) { app.trailingBackslash = true; }, RunSilently},
      {"an install directory logged with a trailing slash", nullptr,
       [](Installed& app, Outcome&) { app.Log("dir", app.installDir + "/"); }},
      {"dir naming the root of a drive", nullptr, RootLog("C:", "C:\\")},
      {"dir naming a drive without its backslash", nullptr, RootLog("C:", "C:")},
      {"dir naming a root in the \\\\server\\share form", nullptr, RootLog("\\\\?\\C:", "\\\\?\\C:\\")},
      {"an install directory that is a link", [](Installed& app) { app.linkAt = "KqLedger"; },
       [](Installed&, Outcome& outcome) {
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
      {"a link on the way to the install directory",
       [](Installed& app) {
         app.blanks = true;
         app.linkAt = "Program Files";
       },
       [](Installed&, Outcome& outcome) {
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
      {"a link on the way to the install directory, named with a slash",
       [](Installed& app) {
         app.blanks = true;
         app.linkAt = "Program Files";
       },
       [](Installed& app, Outcome& outcome) {
         std::string slashed = app.root + "\\Program Files/Kq Ledger";
         app.Log("dir", slashed);
         app.tail = slashed + "\\uninstal.inf";
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
      {"an application name ending in a dot", [](Installed& app) { app.nameEnd = " Inc."; }, nullptr},
      {"an application name ending in two dots", [](Installed& app) { app.nameEnd = " Inc.."; },
       nullptr},
      {"linkdir naming another product's group", nullptr,
       [](Installed& app, Outcome& outcome) {
         PointGroupAt(app, outcome, WindowsDir() + "\\Start Menu\\Programs\\Kq Other " + app.appName.substr(10),
                      true);
       }},
      {"linkdir naming the Startup folder", nullptr,
       [](Installed& app, Outcome& outcome) {
         char startup[MAX_PATH];
         ASSERT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_STARTUP, nullptr, 0, startup));
         PointGroupAt(app, outcome, startup, false);
       }},
      {"linkdir naming the group in other capitals", nullptr,
       [](Installed& app, Outcome&) {
         std::string upper = app.group;
         CharUpperA(&upper[0]);
         app.Log("linkdir", upper);
       }},
      {"an entry that names another log", nullptr,
       [](Installed& app, Outcome& outcome) {
         Installed::SetText(HKEY_LOCAL_MACHINE, app.entryKey, "UninstallString",
                            WindowsDir() + "\\Kquninst.exe C:\\Other\\uninstal.inf");
         for (const std::string& own : app.links) Keep(outcome, own);
         Keep(outcome, app.group);
         outcome.registryGone = false;
         outcome.secondLine = true;
       }},
      {"a log that cannot be read", nullptr,
       [](Installed& app, Outcome& outcome) {
         app.tail = app.root + "\\Elsewhere\\uninstal.inf";
         outcome.asked = false;
         outcome.mismatch = true;  // it names no folder
         KeepEverything(outcome);
       }},
      // The first folder setup made above the install directory goes when empty, and
      // the folders between; nothing else the log names that way.
      {"created above the install directory", [](Installed& app) { app.blanks = true; },
       [](Installed& app, Outcome& outcome) {
         app.Log("created", app.root + "\\Program Files");
         outcome.gone.push_back(app.root + "\\Program Files");
         outcome.kept.push_back(app.root);
       }},
      {"created two folders above, one holding a file of the user's",
       [](Installed& app) { app.blanks = true; },
       [](Installed& app, Outcome& outcome) {
         app.Log("created", app.root);
         kqtest::WriteText(app.root + "\\mine.txt", "the user's own");
         outcome.gone.push_back(app.root + "\\Program Files");
         outcome.kept.push_back(app.root + "\\mine.txt");
       }},
      {"created naming a folder beside the install directory", [](Installed& app) { app.blanks = true; },
       [](Installed& app, Outcome& outcome) {
         CreateDirectoryA((app.root + "\\Beside").c_str(), nullptr);
         app.Log("created", app.root + "\\Beside");
         outcome.kept.push_back(app.root + "\\Beside");
         outcome.kept.push_back(app.root + "\\Program Files");
       }},
      {"created naming the drive's root", [](Installed& app) { app.blanks = true; },
       [](Installed& app, Outcome& outcome) {
         app.Log("created", app.root.substr(0, 3));
         outcome.kept.push_back(app.root + "\\Program Files");
       }},
      {"created, and an entry that names another log", [](Installed& app) { app.blanks = true; },
       [](Installed& app, Outcome& outcome) {
         app.Log("created", app.root + "\\Program Files");
         Installed::SetText(HKEY_LOCAL_MACHINE, app.entryKey, "UninstallString",
                            WindowsDir() + "\\Kquninst.exe C:\\Other\\uninstal.inf");
         for (const std::string& own : app.links) Keep(outcome, own);
         Keep(outcome, app.group);
         outcome.kept.push_back(app.root + "\\Program Files");
         outcome.registryGone = false;
         outcome.secondLine = true;
       }},
      // The log's path as Windows users write one, in quotes.
      {"the log's path in quotes", nullptr, QuoteTheLog},
      {"the log's path in quotes, blanks after", nullptr,
       [](Installed& app, Outcome& outcome) {
         QuoteTheLog(app, outcome);
         app.tail += "  ";
       }},
      {"silent, the log's path in quotes", nullptr,
       [](Installed& app, Outcome& outcome) {
         RunSilently(app, outcome);
         app.tail = "/S \"" + app.tail.substr(3) + "\"";
       }},
      {"a quote that is not closed", nullptr,
       [](Installed& app, Outcome& outcome) {
         app.tail = "\"" + app.tail;
         outcome.asked = false;
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
      {"text after the closing quote", nullptr,
       [](Installed& app, Outcome& outcome) {
         app.tail = "\"" + app.tail + "\"x";
         outcome.asked = false;
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
  };
  HookTheSwapsMoments();
  for (const Case& c : cases) {
    Installed app;
    if (c.choose) c.choose(app);
    app.Build();
    ASSERT_TRUE(kqtest::KeyExists(HKEY_LOCAL_MACHINE, app.entryKey)) << c.row;
    Outcome outcome;
    outcome.gone = app.Everything();
    if (c.change) c.change(app, outcome);

    std::vector<kqtest::Box> boxes;
    int code = -1;
    {
      kqtest::BoxAnswerer answerer({outcome.answeredYes ? IDYES : IDNO, IDOK});
      code = RunUninstall(app.tail.c_str());
      boxes = answerer.Boxes();
    }
    EXPECT_TRUE(g_swap.step.empty()) << c.row << ": the uninstaller never came to the swap's moment";
    g_swap = Swap();
    EXPECT_EQ(outcome.ExitCode(), code) << c.row;
    ExpectOutcome(app, outcome, boxes, c.row);
  }
}

// The real program under the uninstaller's name, started as the Add/Remove Programs
// entry starts it: the log's path, blanks and all, as its whole command tail. Its exit
// code tells the caller how the removal went.
TEST(Uninstall, TheUninstallerProgramEndsWithItsOutcome) {
  kqtest::Bytes stub = kqtest::RealStub();
  ASSERT_EQ(kq::kStubLength, stub.size()) << "KQ_STUB must name the built stub";
  const Case cases[] = {
      {"Yes", nullptr, nullptr},
      {"No", nullptr,
       [](Installed&, Outcome& outcome) {
         outcome.answeredYes = false;
         KeepEverything(outcome);
       }},
      {"a file of the user's left", nullptr,
       LeaveAUserFile},
      {"a hostile log", nullptr, MakeHostile},
      {"silent, through QuietUninstallString", nullptr, RunSilently},
      {"silent, a file of the user's left", nullptr,
       LeaveAUserFileSilently},
      {"the log's path in quotes", nullptr, QuoteTheLog},
      {"silent, the log's path in quotes", nullptr,
       [](Installed& app, Outcome& outcome) {
         RunSilently(app, outcome);
         app.tail = "/S \"" + app.tail.substr(3) + "\"";
       }},
      {"an install directory logged with a trailing backslash",
       [](Installed& app) { app.trailingBackslash = true; }, nullptr},
      {"dir naming another folder", nullptr,
       [](Installed& app, Outcome& outcome) {
         app.Log("dir", app.root);
         outcome.mismatch = true;
         KeepEverything(outcome);
       }},
  };
  for (const Case& c : cases) {
    Installed app;
    app.blanks = true;
    if (c.choose) c.choose(app);
    app.Build();
    std::string program = app.root + "\\Kquninst.exe";
    kqtest::WriteBytes(program, stub);
    Outcome outcome;
    outcome.gone = app.Everything();
    if (c.change) c.change(app, outcome);
    kqtest::ProcessResult run =
        kqtest::RunProcess(program, app.tail, {outcome.answeredYes ? IDYES : IDNO, IDOK});
    EXPECT_EQ(outcome.ExitCode(), run.exitCode) << c.row;
    ExpectOutcome(app, outcome, run.boxes, c.row);
  }
}

}  // namespace
