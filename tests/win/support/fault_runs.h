// What the fault tests share: installers of the real stub, runs of setup and of the
// uninstaller as another process (silent, killed on a condition, or through the wizard),
// and the facts of a directory before and after a fault, compared file by file.
#ifndef KQSETUP_TESTS_WIN_FAULT_RUNS_H
#define KQSETUP_TESTS_WIN_FAULT_RUNS_H

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/format.h"
#include "kqtest.h"
#include "pilot.h"

namespace faults {

const char kUninstallParent[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const DWORD kRunMs = 120000;  // how long one run of setup or the uninstaller may take
// The suffix of the file a target's new bytes are written to before they replace it.
const char kTemporarySuffix[] = ".kq~";

inline std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

inline std::string Windows() { return pilot::WindowsDirectory(); }
inline std::string UninstallerPath() { return Windows() + "\\Kquninst.exe"; }

// Data that the encoder can neither shrink much nor skip through quickly: noise with
// runs of text, different for each seed.
inline std::string Payload(size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    data[i] = (i / 256) % 4 == 0 ? "fault payload "[i % 14] : static_cast<char>(state >> 24);
  }
  return data;
}

// A fixture installer: the real stub, a script, a license and the payload files.
inline std::string WriteInstaller(const std::string& path, const std::string& script,
                                  const std::vector<kqtest::Entry>& payload) {
  std::vector<kqtest::Entry> entries = {{"setup.inf", script}, {"License.txt", "terms\r\n"}};
  entries.insert(entries.end(), payload.begin(), payload.end());
  kqtest::WriteBytes(path, kqtest::ProgramImage(kqtest::RealStub(), entries));
  return path;
}

inline std::string Script(const std::string& appName, size_t files, const std::string& more = "") {
  return "[Install]\r\nDefDir=C:\\KQ Faults Default\r\nAppName=" + appName + "\r\nVerNum=2\r\nFileNum=" +
         std::to_string(files) + "\r\n" + more;
}

inline std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// A started run that the test watches and may end; one still running when the test
// lets go of it (a failed assertion) is killed, so that no later case meets it.
struct Started {
  pilot::Process process;
  bool ok = false;
  Started() = default;
  Started(Started&& other) : process(other.process), ok(other.ok) { other.ok = false; }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (!ok) return;
    TerminateProcess(process.handle, 99);
    WaitForSingleObject(process.handle, 10000);
    pilot::Close(process);
  }
};

inline Started Start(const std::string& commandLine, const std::string& directory = "") {
  Started run;
  run.ok = pilot::Start(commandLine, &run.process, directory);
  return run;
}

// Waits for the end; 0xFFFF when it did not end (it is killed then).
inline DWORD Finish(Started& run, DWORD timeoutMs = kRunMs) {
  DWORD code = 0xFFFF;
  if (run.ok && !pilot::WaitExit(run.process, timeoutMs, &code)) code = 0xFFFF;
  pilot::Close(run.process);
  run.ok = false;
  return code;
}

// Runs a whole command line (a program of ours with switches) to its end; every message
// box it shows is answered OK and its text kept in `boxes`. Returns the exit code.
inline DWORD RunToEnd(const std::string& commandLine, std::vector<std::string>* boxes = nullptr,
                      const std::string& directory = "") {
  Started run = Start(commandLine, directory);
  if (!run.ok) return 0xFFFF;
  DWORD start = GetTickCount();
  while (WaitForSingleObject(run.process.handle, 5) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
    pilot::Box box = pilot::WaitMessageBox(run.process.id, "", 20);
    if (box.window == nullptr) continue;
    if (boxes) boxes->push_back(box.caption + ": " + box.text);
    pilot::Click(box.window, box.hasYesNo ? IDYES : IDOK);
    pilot::WaitGone(box.window);
  }
  return Finish(run);
}

inline DWORD RunSetupSilently(const std::string& setup, const std::string& installDir) {
  return RunToEnd("\"" + setup + "\" /S /D=" + installDir, nullptr, DirectoryOf(setup));
}

inline std::string ReadString(const std::string& key, const std::string& name) {
  std::string value;
  return pilot::ReadString(HKEY_LOCAL_MACHINE, key, name, &value) ? value : std::string("(missing)");
}

inline std::string QuietUninstall(const std::string& appName) {
  return ReadString(kUninstallParent + appName, "QuietUninstallString");
}

// Starts `commandLine` and ends it with TerminateProcess the moment `ready` holds,
// polled as fast as the process lets it run. Returns whether `ready` was seen before the
// process ended on its own.
inline bool KillWhen(const std::string& commandLine, const std::string& directory, const std::function<bool()>& ready) {
  Started run = Start(commandLine, directory);
  if (!run.ok) return false;
  bool seen = false;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kRunMs) {
    if (ready()) {
      seen = TerminateProcess(run.process.handle, 99) != 0;
      break;
    }
    if (WaitForSingleObject(run.process.handle, 0) == WAIT_OBJECT_0) break;
  }
  WaitForSingleObject(run.process.handle, kRunMs);
  Finish(run);
  return seen;
}

// The size of a file, or -1 when there is none.
inline long long SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A file's last-write time as a DOS date and time, read without opening it (an open
// handle would make setup's move over the file fail); false when there is no file.
inline bool StampOf(const std::string& path, uint16_t* date, uint16_t* time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
         FileTimeToDosDateTime(&data.ftLastWriteTime, reinterpret_cast<WORD*>(date), reinterpret_cast<WORD*>(time));
}

// A file's bytes, DOS date and time, and attributes with the archive bit set (the file
// system may set that one of its own accord).
struct Facts {
  kqtest::Bytes data;
  uint16_t date = 0, time = 0;
  DWORD attributes = 0;
  bool operator==(const Facts& other) const {
    return data == other.data && date == other.date && time == other.time && attributes == other.attributes;
  }
};

inline Facts FactsOf(const std::string& path) {
  Facts facts;
  facts.data = kqtest::ReadBytes(path);
  kqtest::LastWriteDos(path, &facts.date, &facts.time);
  facts.attributes = kqtest::Attributes(path) | FILE_ATTRIBUTE_ARCHIVE;
  return facts;
}

// What setup makes of a stored entry.
inline Facts PlacedFacts(const kqtest::Entry& entry) {
  Facts facts;
  facts.data.assign(entry.data.begin(), entry.data.end());
  facts.date = entry.date;
  facts.time = entry.time;
  kq::AdjustDosTime(&facts.date, &facts.time);
  facts.attributes = kq::MapAttributes(entry.attributes) | FILE_ATTRIBUTE_ARCHIVE;
  return facts;
}

// Every file below a directory, by its path below it in lower case ("sub\\name").
using Snapshot = std::map<std::string, Facts>;

inline void AddTree(const std::string& root, const std::string& relative, Snapshot* out) {
  const std::string dir = relative.empty() ? root : root + "\\" + relative;
  for (const std::string& name : kqtest::ListDir(dir)) {
    const std::string path = relative.empty() ? name : relative + "\\" + name;
    if (kqtest::Attributes(root + "\\" + path) & FILE_ATTRIBUTE_DIRECTORY)
      AddTree(root, path, out);
    else
      (*out)[Lower(path)] = FactsOf(root + "\\" + path);
  }
}

inline Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  AddTree(root, "", &snapshot);
  return snapshot;
}

// What a fault lost or left half-made in a directory: each file that was there before
// and is now neither what it was nor `complete` (the whole new version setup places),
// or is gone; and each new file that is not whole. `mayRemain` names new files that may
// be there in any state (a killed run's temporary file). Empty when nothing was lost.
inline std::vector<std::string> Losses(const Snapshot& before, const Snapshot& after,
                                       const std::map<std::string, Facts>& complete,
                                       const std::vector<std::string>& mayRemain = {}) {
  std::vector<std::string> lost;
  for (const auto& file : before) {
    auto now = after.find(file.first);
    auto whole = complete.find(file.first);
    if (now == after.end())
      lost.push_back(file.first + " is gone");
    else if (!(now->second == file.second) && (whole == complete.end() || !(now->second == whole->second)))
      lost.push_back(file.first + " changed (" + std::to_string(now->second.data.size()) + " bytes) but is not the new version");
  }
  for (const auto& file : after) {
    if (before.count(file.first)) continue;
    if (std::find(mayRemain.begin(), mayRemain.end(), file.first) != mayRemain.end()) continue;
    auto whole = complete.find(file.first);
    if (whole == complete.end())
      lost.push_back(file.first + " (" + std::to_string(file.second.data.size()) + " bytes) is left over");
    else if (!(file.second == whole->second))
      lost.push_back(file.first + " is partial (" + std::to_string(file.second.data.size()) + " of " +
                     std::to_string(whole->second.data.size()) + " bytes)");
  }
  return lost;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text.empty() ? "(nothing)" : text;
}

// The whole new version, by lower-case name, as setup places `payload`.
inline std::map<std::string, Facts> Complete(const std::vector<kqtest::Entry>& payload) {
  std::map<std::string, Facts> complete;
  for (const kqtest::Entry& entry : payload) complete[Lower(entry.name)] = PlacedFacts(entry);
  return complete;
}

// An installation as the tests compare it, with its directory written as "<dir>": the
// files (the log's [Uninstall] lines in place of the log's own bytes), the registry
// entry's values, the group's links and whether the uninstaller is there.
struct Installation {
  Snapshot files;
  std::vector<std::string> log;
  std::vector<std::string> values;
  std::vector<std::string> links;
  bool uninstallerPresent = false;
};

inline std::string Generic(std::string text, const std::string& installDir) {
  const std::string lowerDir = Lower(installDir);
  for (size_t at; (at = Lower(text).find(lowerDir)) != std::string::npos;) text.replace(at, installDir.size(), "<dir>");
  return text;
}

inline Installation Describe(const std::string& appName, const std::string& installDir) {
  Installation seen;
  seen.files = TakeSnapshot(installDir);
  seen.files.erase("uninstal.inf");
  for (const std::string& line : kqtest::UninstallLines(installDir + "\\Uninstal.inf"))
    seen.log.push_back(Generic(line, installDir));
  const std::string key = kUninstallParent + appName;
  for (const char* name : {"DisplayName", "UninstallString", "QuietUninstallString", "InstallLocation"})
    seen.values.push_back(std::string(name) + "=" + Generic(ReadString(key, name), installDir));
  const std::string group = pilot::CommonProgramsFolder() + "\\" + appName;
  for (const std::string& name : kqtest::ListDir(group)) {
    std::string target;
    pilot::LinkTarget(group + "\\" + name, &target);
    seen.links.push_back(name + " -> " + Generic(target, installDir));
  }
  std::sort(seen.links.begin(), seen.links.end());
  seen.uninstallerPresent = kqtest::Exists(UninstallerPath());
  return seen;
}

inline std::vector<std::string> Differences(const Installation& expected, const Installation& seen) {
  std::vector<std::string> differences;
  for (const auto& file : expected.files) {
    auto found = seen.files.find(file.first);
    if (found == seen.files.end())
      differences.push_back(file.first + " missing");
    else if (!(found->second == file.second))
      differences.push_back(file.first + " differs");
  }
  for (const auto& file : seen.files)
    if (!expected.files.count(file.first)) differences.push_back(file.first + " is extra");
  auto compare = [&](const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a != b) differences.push_back(std::string(what) + ": expected" + Join(a) + "\n seen" + Join(b));
  };
  compare("log", expected.log, seen.log);
  compare("registry", expected.values, seen.values);
  compare("links", expected.links, seen.links);
  if (expected.uninstallerPresent != seen.uninstallerPresent) differences.push_back("the uninstaller");
  return differences;
}

// Nothing of an installation is left: no install directory, no registry entry, no group.
inline std::vector<std::string> Leftovers(const std::string& appName, const std::string& installDir) {
  std::vector<std::string> left;
  if (kqtest::Exists(installDir)) {
    left.push_back(installDir);
    for (const auto& file : TakeSnapshot(installDir)) left.push_back("  " + file.first);
  }
  if (pilot::KeyExists(HKEY_LOCAL_MACHINE, kUninstallParent + appName)) left.push_back("the registry entry");
  if (kqtest::Exists(pilot::CommonProgramsFolder() + "\\" + appName)) left.push_back("the group");
  return left;
}

// The names below a directory that end in the temporary suffix.
inline std::vector<std::string> Temporaries(const Snapshot& files) {
  std::vector<std::string> found;
  const std::string suffix = kTemporarySuffix;
  for (const auto& file : files)
    if (file.first.size() >= suffix.size() && file.first.compare(file.first.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(file.first);
  return found;
}

// What an interactive setup showed after Finish, and how it ended.
struct WizardRun {
  std::string failure;  // the window that never came; empty when all came
  DWORD exitCode = 0xFFFF;
  std::vector<std::string> boxes;  // "caption: text" of each message box
};

// Goes through the wizard (Next, Accept, Next, Finish) and answers every box after it.
// A box that comes instead of the wizard is answered and noted as well.
inline WizardRun RunWizard(const std::string& setup, const std::string& tail = "") {
  WizardRun run;
  Started started = Start("\"" + setup + "\"" + (tail.empty() ? "" : " " + tail), DirectoryOf(setup));
  if (!started.ok) {
    run.failure = "start";
    return run;
  }
  const DWORD id = started.process.id;
  auto step = [&]() -> std::string {
    HWND sheet = nullptr;
    for (DWORD start = GetTickCount(); sheet == nullptr && GetTickCount() - start < pilot::kWaitMs;) {
      if (WaitForSingleObject(started.process.handle, 0) == WAIT_OBJECT_0) return "";
      pilot::Box box = pilot::WaitMessageBox(id, "", 20);
      if (box.window != nullptr) {
        run.boxes.push_back(box.caption + ": " + box.text);
        pilot::Click(box.window, IDOK);
        pilot::WaitGone(box.window);
        continue;
      }
      sheet = pilot::WaitSheet(id, 20);
    }
    if (sheet == nullptr || !pilot::WaitPage(sheet, pilot::Page::Welcome)) return "welcome page";
    pilot::PressButton(sheet, PSBTN_NEXT);
    HWND license = pilot::WaitWindow(id, "#32770", "Software License Agreement");
    if (license == nullptr) return "license dialog";
    pilot::Click(license, 101);  // Accept
    if (!pilot::WaitPage(sheet, pilot::Page::Directory)) return "directory page";
    pilot::PressButton(sheet, PSBTN_NEXT);
    if (!pilot::WaitPage(sheet, pilot::Page::Finish)) return "finish page";
    pilot::PressButton(sheet, PSBTN_FINISH);
    DWORD start = GetTickCount();
    while (WaitForSingleObject(started.process.handle, 0) == WAIT_TIMEOUT && GetTickCount() - start < kRunMs) {
      pilot::Box box = pilot::WaitMessageBox(id, "", 100);
      if (box.window == nullptr) continue;
      run.boxes.push_back(box.caption + ": " + box.text);
      // A box without OK asks Retry or Cancel: Cancel ends setup as the failure would.
      if (!pilot::Click(box.window, IDOK)) pilot::Click(box.window, IDCANCEL);
      pilot::WaitGone(box.window);
    }
    return "";
  };
  run.failure = step();
  run.exitCode = Finish(started);
  return run;
}

}  // namespace faults

#endif
