// Shared fixtures of the Windows-side tests: scratch directories, files, fixture
// programs (a stub followed by an archive), and an answerer for message boxes.
#ifndef KQSETUP_TESTS_WIN_KQTEST_H
#define KQSETUP_TESTS_WIN_KQTEST_H

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kqtest {

using Bytes = std::vector<unsigned char>;

// A Unix path handed over in an environment variable, as Wine sees it (drive Z:).
std::string WinePathFromEnv(const char* variable);

// A fresh, empty directory below the prefix's temporary directory, without a trailing
// backslash; `tag` makes it easy to find.
std::string ScratchDir(const std::string& tag);

bool Exists(const std::string& path);
Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
DWORD Attributes(const std::string& path);
// The last-write time as a DOS date and time (UTC, as the stub stamps it).
bool LastWriteDos(const std::string& path, uint16_t* date, uint16_t* time);
void SetLastWriteDos(const std::string& path, uint16_t date, uint16_t time);
// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// Setup's work folders below the Windows directory's Temp ("KQSetup-..."), full paths,
// sorted: one while a setup runs, none once it has ended.
std::vector<std::string> WorkFolders();
// Removes a file or a directory tree, whatever its attributes.
void RemoveTree(const std::string& path);

// One archive entry of a fixture program.
struct Entry {
  std::string name;
  std::string data;
  uint16_t date = 0x5A6C;  // 2025-03-12
  uint16_t time = 0x8E0F;  // 17:48:30
  uint8_t attributes = 0x20;
};

// A program image that is not the stub but has its length: "MZ", a PE header, zeros.
Bytes FakeStub();
// The real stub (the build passes its path in KQ_STUB).
Bytes RealStub();
// Today as setup writes it for InstallDate: "YYYYMMDD", local time.
std::string Today();
// One encoded entry exactly as kqpack writes it.
Bytes EntryBytes(const Entry& entry);
// `stub` followed by the entries.
Bytes ProgramImage(const Bytes& stub, const std::vector<Entry>& entries);
// Writes a fixture program and returns its path.
std::string WriteProgram(const std::string& path, const std::vector<Entry>& entries);

// A message box as the answerer found it.
struct Box {
  std::string caption;
  std::string text;
  bool hasYesNo = false;  // Yes and No buttons
  bool hasOk = false;     // an OK button
  // The icon: 0 for none, else the IDI_ constant it shows (IDI_ERROR, IDI_WARNING,
  // IDI_QUESTION, IDI_INFORMATION), found by comparing the shared system icons.
  LPCSTR icon = nullptr;
};

// Answers the message boxes of one process (this one by default) from a thread of its
// own, in order: the i-th box gets answers[i] (IDYES, IDNO, IDOK...), later ones IDOK
// or IDNO. What the boxes said is kept for the test to check.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::vector<int> answers, DWORD processId = GetCurrentProcessId());
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  std::vector<Box> Boxes();

 private:
  void Run();
  std::vector<int> answers_;
  DWORD processId_;
  std::mutex mutex_;
  std::vector<Box> boxes_;
  volatile bool stop_ = false;
  std::thread thread_;
};

struct ProcessResult {
  int exitCode = -1;       // -1: not started, or killed after the time-out
  std::vector<Box> boxes;  // the message boxes it showed, answered in order
};

// Runs `program` with the command line `"program" tail` (the tail verbatim) and waits
// for it, answering its message boxes with `answers`.
ProcessResult RunProcess(const std::string& program, const std::string& tail,
                         std::vector<int> answers, DWORD timeoutMs = 60000);

// The non-blank lines of a log's [Uninstall] section, in file order.
std::vector<std::string> UninstallLines(const std::string& logPath);

// Registry helpers for the tests' own checks.
bool KeyExists(HKEY root, const std::string& path);
// Reads a value as raw bytes; false when it is missing.
bool ReadValue(HKEY root, const std::string& path, const std::string& name, DWORD* type,
               Bytes* data);
void DeleteTree(HKEY root, const std::string& path);

}  // namespace kqtest

#endif
