/*
 * Gives tests scratch files, registry checks and fixture programs, and runs programs while
 * answering their message boxes. A fixture image is stub bytes followed by encoded entries,
 * written to disk as one file. RunProcess starts a program and hands its process id to a
 * BoxAnswerer, whose thread polls the top-level windows, records what a box says and then presses
 * a button. The list of recorded boxes is shared between that thread and the caller, so both sides
 * take the mutex. The file helpers report failure as an empty or false result or not at all, so a
 * test has to check the outcome itself.
 */
#include "kqtest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive.h"
#include "codec/format.h"
#include "fake_stub.h"
#include "pilot.h"
#include "setup_image.h"

namespace kqtest {

// An unset variable and an empty one both give an empty string. A value such as /opt/a.exe becomes
// Z:\opt\a.exe.
std::string WinePathFromEnv(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::string();
  std::string path = value;
  if (path[0] != '/') return path;  // already a Windows path
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

std::string ScratchDir(const std::string& tag) {
  static unsigned counter = 0;
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // GetTempPathA ends its result with a backslash, so the name is appended directly. The base
  // folder usually exists already, and the failure to create it again is ignored.
  std::string base = std::string(temp) + "kqtest";
  CreateDirectoryA(base.c_str(), nullptr);
  std::string dir = base + "\\" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++counter);
  // The counter separates calls within one process and the process id separates processes, but
  // Windows reuses ids, so an earlier run may have left a folder of this name.
  RemoveTree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that cannot be opened and an empty file both give an empty result; use Exists to tell
// them apart.
Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  // Sharing write access lets the read succeed while another process still has the file open for
  // writing, as long as that process shares reading.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD got = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  // Cuts the buffer to what was really read; after a failed read nothing is left, rather than a
  // run of zeros.
  bytes.resize(got);
  CloseHandle(file);
  return bytes;
}

std::string ReadText(const std::string& path) {
  Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Replaces the whole content of an existing file. When the file cannot be created the call returns
// without a sign.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(file);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// DOS times count in steps of two seconds, so odd seconds do not survive. No local time conversion
// takes place, which keeps the result independent of the time zone.
bool LastWriteDos(const std::string& path, uint16_t* date, uint16_t* time) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  bool ok = GetFileTime(file, nullptr, nullptr, &written) &&
            FileTimeToDosDateTime(&written, reinterpret_cast<WORD*>(date), reinterpret_cast<WORD*>(time));
  CloseHandle(file);
  return ok;
}

void SetLastWriteDos(const std::string& path, uint16_t date, uint16_t time) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  FILETIME written;
  // A date and time that do not form a valid DOS stamp leave the file's time as it was.
  if (DosDateTimeToFileTime(date, time, &written)) SetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
}

std::vector<std::string> ListDir(const std::string& dir) { return pilot::ListDir(dir); }

std::vector<std::string> WorkFolders() {
  char windowsDir[MAX_PATH];
  GetWindowsDirectoryA(windowsDir, MAX_PATH);
  const std::string temp = std::string(windowsDir) + "\\Temp";
  std::vector<std::string> folders;
  // rfind with position 0 can match only at the start of the name, so this is a prefix test.
  for (const std::string& name : ListDir(temp))
    if (name.rfind("KQSetup-", 0) == 0) folders.push_back(temp + "\\" + name);
  std::sort(folders.begin(), folders.end());
  return folders;
}

void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file or directory would refuse deletion, so its attributes are reset first; the
  // type test below uses the value read before.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  // RemoveDirectoryA takes only an empty directory, so the children go first.
  for (const std::string& name : ListDir(path)) RemoveTree(path + "\\" + name);
  RemoveDirectoryA(path.c_str());
}

Bytes FakeStub() { return FakeStubImage(); }

// An unset KQ_STUB and an unreadable stub both give an empty image.
Bytes RealStub() {
  std::string path = WinePathFromEnv("KQ_STUB");
  return path.empty() ? Bytes() : ReadBytes(path);
}

std::string Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  // Zero padding keeps the width at eight digits: 7 March 2025 gives 20250307.
  wsprintfA(text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

Bytes EntryBytes(const Entry& entry) {
  kqpack::EntryMeta meta;
  meta.name = entry.name;
  meta.stamp.date = entry.date;
  meta.stamp.time = entry.time;
  meta.attributes = entry.attributes;
  return kqpack::MakeEntry(meta, reinterpret_cast<const unsigned char*>(entry.data.data()),
                           entry.data.size());
}

// Entries follow the stub directly and in the given order, with no padding added here. Without
// entries the image is just the stub.
Bytes ProgramImage(const Bytes& stub, const std::vector<Entry>& entries) {
  Bytes image = stub;
  for (const Entry& entry : entries) {
    Bytes bytes = EntryBytes(entry);
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return image;
}

std::string WriteProgram(const std::string& path, const std::vector<Entry>& entries) {
  WriteBytes(path, ProgramImage(FakeStub(), entries));
  return path;
}

namespace {

// Carries the wanted process id into the window enumeration and the match back out, through the
// callback's single LPARAM.
struct BoxSearch {
  DWORD processId;
  HWND found;
};

// Matches a visible window of the wanted process with the system dialog class #32770, which
// message boxes use. Other dialogs of that class match too. Returning FALSE ends the enumeration
// at the first match.
BOOL CALLBACK FindBoxOf(HWND window, LPARAM parameter) {
  BoxSearch* search = reinterpret_cast<BoxSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[32];
  if (owner == search->processId && IsWindowVisible(window) &&
      GetClassNameA(window, className, sizeof className) && std::strcmp(className, "#32770") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A null window, such as a control the box lacks, gives an empty text. Texts longer than 2047
// characters are cut.
std::string WindowText(HWND window) {
  char text[2048] = "";
  if (window != nullptr) GetWindowTextA(window, text, sizeof text);
  return text;
}

const int kMessageBoxTextId = 0xFFFF;  // the Static control that holds a box's text

struct IconSearch {
  HICON found;
};

// The box's text is a Static control as well, so the class name alone is not enough; the type bits
// of the style single out the icon.
BOOL CALLBACK FindIconControl(HWND child, LPARAM parameter) {
  char className[16];
  if (GetClassNameA(child, className, sizeof className) && _stricmp(className, "Static") == 0 &&
      (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    reinterpret_cast<IconSearch*>(parameter)->found =
        reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    return FALSE;
  }
  return TRUE;
}

// Which of the system's message box icons the box shows, if any.
LPCSTR BoxIcon(HWND box) {
  // Loading a system icon with a null instance gives a shared handle, so comparing handles
  // identifies the icon and nothing has to be destroyed.
  IconSearch search = {nullptr};
  EnumChildWindows(box, FindIconControl, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return nullptr;
  for (LPCSTR icon : {IDI_ERROR, IDI_WARNING, IDI_QUESTION, IDI_INFORMATION})
    if (LoadIconA(nullptr, icon) == search.found) return icon;
  return IDI_APPLICATION;  // an icon, but none of these
}

}  // namespace

// The thread starts inside the initializer list and uses the other members at once. They must
// therefore stay declared before thread_, since members are initialized in order of declaration.
BoxAnswerer::BoxAnswerer(std::vector<int> answers, DWORD processId)
    : answers_(std::move(answers)), processId_(processId), thread_([this] { Run(); }) {}

// Run looks at stop_ only between boxes, so the join waits until a box being handled is done.
BoxAnswerer::~BoxAnswerer() {
  stop_ = true;
  thread_.join();
}

// Returns a copy taken under the lock, so it may be called while the thread is still answering.
std::vector<Box> BoxAnswerer::Boxes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

void BoxAnswerer::Run() {
  while (!stop_) {
    BoxSearch search = {processId_, nullptr};
    EnumWindows(FindBoxOf, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
      Sleep(20);
      continue;
    }
    HWND box = search.found;
    Sleep(50);  // let the box finish laying itself out
    Box seen;
    seen.caption = WindowText(box);
    seen.text = WindowText(GetDlgItem(box, kMessageBoxTextId));
    seen.hasYesNo = GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr;
    seen.hasOk = GetDlgItem(box, IDOK) != nullptr;
    seen.icon = BoxIcon(box);
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The box is recorded before its button is pressed. The press may end the process, and
      // RunProcess reads the list right after that.
      boxes_.push_back(seen);
      index = boxes_.size() - 1;
    }
    // With answers {IDYES}, box 0 gets Yes; box 1 is past the list and gets OK if it has that
    // button, otherwise No.
    int answer = index < answers_.size() ? answers_[index] : (seen.hasOk ? IDOK : IDNO);
    HWND button = GetDlgItem(box, answer);
    // A box without the chosen button is asked to close instead.
    if (button != nullptr)
      SendMessageA(button, BM_CLICK, 0, 0);
    else
      PostMessageA(box, WM_CLOSE, 0, 0);
    // EndDialog hides the box at once; it is destroyed only when its loop has ended.
    for (int i = 0; i < 200 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(10);
  }
}

ProcessResult RunProcess(const std::string& program, const std::string& tail,
                         std::vector<int> answers, DWORD timeoutMs) {
  ProcessResult result;
  std::string commandLine = "\"" + program + "\" " + tail;
  // CreateProcessA takes the command line as a writable buffer, hence the copy with its own
  // terminator.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return result;
  {
    // The answerer needs the process id, so it starts after the process does. The inner block ends
    // its thread before the process handles are closed.
    BoxAnswerer answerer(std::move(answers), process.dwProcessId);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result.exitCode = static_cast<int>(code);
    } else {
      // The exit code given here is not copied to the result, which keeps -1 as the mark of a
      // time-out.
      TerminateProcess(process.hProcess, 1);
    }
    result.boxes = answerer.Boxes();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

std::vector<std::string> UninstallLines(const std::string& logPath) {
  std::string text = ReadText(logPath);
  std::vector<std::string> lines;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // After a last line without a line break this lies beyond the end of the text, which ends the
    // loop.
    start = end + 2;
    // Any line starting with a bracket switches the section, so a second [Uninstall] section adds
    // its lines to the same list. Blank lines are dropped without ending the section.
    if (!line.empty() && line[0] == '[')
      inside = line == "[Uninstall]";
    else if (inside && !line.empty())
      lines.push_back(line);
  }
  return lines;
}

// A key that exists but may not be opened for reading counts as missing.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ReadValue(HKEY root, const std::string& path, const std::string& name, DWORD* type,
               Bytes* data) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  // Without a buffer this call gives just the type and size; the second call fetches the data. If
  // this one fails, data is left untouched.
  bool ok = RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data->assign(size, 0);
    ok = RegQueryValueExA(key, name.c_str(), nullptr, type, data->data(), &size) == ERROR_SUCCESS;
    data->resize(size);
  }
  RegCloseKey(key);
  return ok;
}

// RegDeleteKeyA does not remove a key that has subkeys, so these are removed first by recursion,
// relative to the open key.
void DeleteTree(HKEY root, const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    char name[256];
    while (RegEnumKeyA(key, 0, name, sizeof name) == ERROR_SUCCESS) DeleteTree(key, name);
    RegCloseKey(key);
  }
  RegDeleteKeyA(root, path.c_str());
}

}  // namespace kqtest
