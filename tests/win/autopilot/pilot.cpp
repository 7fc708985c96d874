/*
 * Finds another process's windows by polling and works them with posted or time-limited messages,
 * so that a busy or hung program cannot hold up the caller for good. Start yields the process id
 * by which the window searches pick out the program's windows; the handle it yields goes to
 * WaitExit and then Close. The wizard functions build on each other: WaitSheet finds the sheet
 * through CurrentPage, PressButton queues a button, and WaitPage polls CurrentPage until the
 * change has happened. TitleWatch samples a title on its own thread and shares its record under a
 * mutex. The last functions read files, registry values and shell links.
 */
#include "pilot.h"

#include <objbase.h>
#include <prsht.h>
#include <shlobj.h>

#include <cstring>

namespace pilot {

namespace {

const int kMessageBoxTextId = 0xFFFF;  // the Static control that holds a box's text
// Controls that tell the wizard's pages apart.
const int kPageTextId = 1003;
const int kPageIconId = 300;
const int kDirectoryEditId = 1024;
const int kFinishTextId = 1004;
// The pause between two looks in most of the wait loops; Shot and TitleWatch::Run use their own.
const DWORD kPollMs = 10;

std::string g_shotDirectory;

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

// EnumWindows passes the WindowSearch through as the LPARAM; returning TRUE keeps the enumeration
// going, since a process may own several windows.
BOOL CALLBACK CollectTopWindow(HWND window, LPARAM parameter) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

// Message boxes and the wizard's sheet share the dialog class "#32770", so the class alone does
// not decide; the text control with id 0xFFFF does.
bool IsMessageBox(HWND window) {
  return ClassName(window) == "#32770" && GetDlgItem(window, kMessageBoxTextId) != nullptr;
}

}  // namespace

bool Start(const std::string& commandLine, Process* process, const std::string& directory) {
  // CreateProcessA takes a non-const command line, so it gets a writable, terminated copy.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &info))
    return false;
  // Only the process handle is kept. The caller owns it from here and gives it back with Close.
  CloseHandle(info.hThread);
  process->handle = info.hProcess;
  process->id = info.dwProcessId;
  return true;
}

bool WaitExit(Process& process, DWORD timeoutMs, DWORD* exitCode) {
  if (process.handle == nullptr) return false;
  if (WaitForSingleObject(process.handle, timeoutMs) != WAIT_OBJECT_0) {
    // TerminateProcess does not wait for the end, hence the second wait, of at most 5 seconds.
    // `exitCode` stays untouched on this path.
    TerminateProcess(process.handle, 255);
    WaitForSingleObject(process.handle, 5000);
    return false;
  }
  GetExitCodeProcess(process.handle, exitCode);
  return true;
}

void Close(Process& process) {
  if (process.handle != nullptr) CloseHandle(process.handle);
  process.handle = nullptr;
}

std::string WindowText(HWND window) {
  char text[2048] = "";
  if (window != nullptr) GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ControlText(HWND control) {
  char text[2048] = "";
  DWORD_PTR copied = 0;
  if (control == nullptr ||
      !SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &copied))
    return std::string();
  // `copied` is the count the control reports, without the terminator. A count that does not fit
  // the buffer gives an empty string instead of a read past its end.
  return std::string(text, copied < sizeof text ? copied : 0);
}

std::string WaitText(HWND control, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  std::string text;
  while ((text = ControlText(control)).empty() && GetTickCount() - start < timeoutMs) Sleep(kPollMs);
  return text;
}

std::string ClassName(HWND window) {
  char name[64] = "";
  if (window != nullptr) GetClassNameA(window, name, sizeof name);
  return name;
}

std::vector<HWND> TopWindows(DWORD processId) {
  WindowSearch search = {processId, {}};
  EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitWindow(DWORD processId, const std::string& className, const std::string& caption,
                DWORD timeoutMs) {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
  // 0x20, 32 ms. The loop tests the time at its end, so even a time-out of 0 gets one look.
  DWORD start = GetTickCount();
  do {
    for (HWND window : TopWindows(processId))
      if ((className.empty() || ClassName(window) == className) &&
          (caption.empty() || WindowText(window) == caption))
        return window;
    Sleep(kPollMs);
  } while (GetTickCount() - start < timeoutMs);
  return nullptr;
}

HWND WaitBackdrop(DWORD processId, DWORD timeoutMs) {
  return WaitWindow(processId, "SetupWClass", "", timeoutMs);
}

const char* PageName(Page page) {
  switch (page) {
    case Page::Welcome: return "welcome";
    case Page::Directory: return "directory";
    case Page::Finish: return "finish";
    case Page::None: break;
  }
  return "none";
}

HWND WaitSheet(DWORD processId, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    // A dialog counts as the wizard only once its current page is recognised, so a sheet still
    // being set up is passed over until a later look. CurrentPage may itself wait for a slow
    // window, so the time-out can be overrun.
    for (HWND window : TopWindows(processId))
      if (ClassName(window) == "#32770" && !IsMessageBox(window) && CurrentPage(window) != Page::None)
        return window;
    Sleep(kPollMs);
  } while (GetTickCount() - start < timeoutMs);
  return nullptr;
}

Page CurrentPage(HWND sheet, HWND* pageWindow) {
  DWORD_PTR result = 0;
  if (!IsWindow(sheet) ||
      !SendMessageTimeoutA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, 2000, &result))
    return Page::None;
  HWND page = reinterpret_cast<HWND>(result);
  // Handed back even when the page is then not recognised; left untouched when the sheet is gone
  // or does not answer.
  if (pageWindow != nullptr) *pageWindow = page;
  if (page == nullptr) return Page::None;
  // The directory page is known by its edit control alone. The other two pages share the ids 1003
  // and 300, so only their text separates them.
  if (GetDlgItem(page, kDirectoryEditId) != nullptr) return Page::Directory;
  if (GetDlgItem(page, kPageTextId) == nullptr || GetDlgItem(page, kPageIconId) == nullptr)
    return Page::None;
  // The welcome page's second text tells how to go on with Next, the finish page's with
  // Finish.
  return ControlText(GetDlgItem(page, kFinishTextId)).find("click Finish") != std::string::npos
             ? Page::Finish
             : Page::Welcome;
}

// A sheet that has been destroyed reads as Page::None, so waiting for any other page then runs to
// the time-out.
bool WaitPage(HWND sheet, Page page, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    if (CurrentPage(sheet) == page) return true;
    Sleep(kPollMs);
  } while (GetTickCount() - start < timeoutMs);
  return false;
}

// Returns before the sheet has acted; follow it with WaitPage to know that the page has changed.
void PressButton(HWND sheet, int button) { PostMessageA(sheet, PSM_PRESSBUTTON, button, 0); }

bool Click(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // True says only that the click was queued, not that the button has handled it.
  return button != nullptr && PostMessageA(button, BM_CLICK, 0, 0);
}

Box WaitMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs) {
  Box box;
  DWORD start = GetTickCount();
  do {
    for (HWND window : TopWindows(processId)) {
      if (!IsMessageBox(window) || (!caption.empty() && WindowText(window) != caption)) continue;
      Sleep(50);  // let the box finish laying itself out
      box.window = window;
      box.caption = WindowText(window);
      // A missing text control gives an empty text, as WindowText accepts a null window.
      box.text = WindowText(GetDlgItem(window, kMessageBoxTextId));
      box.hasYesNo = GetDlgItem(window, IDYES) != nullptr && GetDlgItem(window, IDNO) != nullptr;
      box.hasOk = GetDlgItem(window, IDOK) != nullptr;
      return box;
    }
    Sleep(kPollMs);
  } while (GetTickCount() - start < timeoutMs);
  // Nothing was found in time: `window` is null, which is how the caller tells.
  return box;
}

// Returns nothing, so a caller that must know whether the window went has to check it again.
void WaitGone(HWND window, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window) && GetTickCount() - start < timeoutMs)
    Sleep(kPollMs);
}

bool CancelAtWelcome(const std::string& program, const std::function<void()>& whileShown,
                     DWORD* exitCode) {
  Process process;
  // The quotes keep a path with spaces in one piece. `program` must contain a backslash, as the
  // part before the last one becomes the working directory: "C:\kq\setup.exe" starts in "C:\kq".
  if (!Start("\"" + program + "\"", &process, program.substr(0, program.find_last_of('\\'))))
    return false;
  HWND sheet = WaitSheet(process.id);
  bool shown = sheet != nullptr && WaitPage(sheet, Page::Welcome);
  if (shown) {
    whileShown();
    PressButton(sheet, PSBTN_CANCEL);
  }
  // Without the welcome page the time-out is 0, so a program still running is killed at once. The
  // result is then false even if it had already ended by itself.
  bool ended = WaitExit(process, shown ? kWaitMs : 0, exitCode);
  Close(process);
  return shown && ended;
}

// The thread starts here and uses the other members at once, so thread_ must stay the last one
// declared: members are initialised in the order of their declaration.
TitleWatch::TitleWatch(HWND window) : window_(window), thread_([this] { Run(); }) {}

TitleWatch::~TitleWatch() {
  // Must come before the join, which would otherwise last as long as the window does.
  stop_ = true;
  thread_.join();
}

void TitleWatch::Run() {
  while (!stop_ && IsWindow(window_)) {
    // Read before the lock is taken, so that the readers of the record never wait for the window.
    std::string title = WindowText(window_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the latest title is compared, so A, B, A gives three entries. Both vectors grow under
      // the same lock, which keeps their indexes matched.
      if (titles_.empty() || titles_.back() != title) {
        titles_.push_back(title);
        seenAt_.push_back(GetTickCount());
      }
    }
    // A title that comes and goes between two samples is not recorded.
    Sleep(2);
  }
}

std::vector<std::string> TitleWatch::Titles() {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}

bool TitleWatch::WaitFor(const std::string& title, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the latest title counts: after "A", "B" a wait for "A" goes on until "A" returns.
      // FirstSeen also finds titles that have passed.
      if (!titles_.empty() && titles_.back() == title) return true;
    }
    Sleep(kPollMs);
  } while (GetTickCount() - start < timeoutMs);
  return false;
}

DWORD TitleWatch::FirstSeen(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A title can be listed more than once; searching from the front gives its earliest time.
  for (size_t i = 0; i < titles_.size(); ++i)
    if (titles_[i] == title) return seenAt_[i];
  return 0;
}

void SetShotDirectory(const std::string& directory) { g_shotDirectory = directory; }

void Shot(const std::string& name) {
  if (g_shotDirectory.empty()) return;
  Sleep(300);  // let the windows finish painting
  std::string want = g_shotDirectory + "\\" + name + ".want";
  HANDLE file = CreateFileA(want.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Closed at once: the handle was opened without sharing, and while it is open the script could
  // not delete or rename the file.
  CloseHandle(file);
  DWORD start = GetTickCount();
  // The file's disappearance is the signal that the picture is taken. After 20 seconds the run
  // goes on without it.
  while (GetFileAttributesA(want.c_str()) != INVALID_FILE_ATTRIBUTES &&
         GetTickCount() - start < 20000)
    Sleep(50);
}

std::string ReadTextFile(const std::string& path) {
  std::string text;
  // Sharing for writing lets a file be read while another program still has it open to write. A
  // file that cannot be opened gives the same empty text as an empty one.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  CloseHandle(file);
  return text;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  // A directory that cannot be searched gives an empty list, just like one with nothing in it.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

bool ReadString(HKEY root, const std::string& key, const std::string& name, std::string* value) {
  HKEY opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  char data[2048];
  // One byte is kept back for the terminator, because registry strings may be stored without one:
  // "2.0" stored as 3 bytes gets its NUL at data[3]. A value longer than 2047 bytes fails the
  // query and gives false.
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  bool ok = RegQueryValueExA(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
  RegCloseKey(opened);
  if (!ok) return false;
  data[size] = '\0';
  *value = data;  // up to the first NUL
  return true;
}

// Also false for a key that exists but may not be opened for reading.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

bool LinkTarget(const std::string& linkPath, std::string* target) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return false;
  bool ok = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    // IPersistFile::Load takes a wide path, so the ANSI one is converted first.
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
    char text[MAX_PATH] = "";
    // The link must be loaded before its path can be asked for. SLGP_RAWPATH leaves environment
    // variables unexpanded, and a link without a file path still succeeds, with an empty target.
    ok = SUCCEEDED(file->Load(wide, STGM_READ)) &&
         SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH));
    if (ok) *target = text;
    file->Release();
  }
  link->Release();
  return ok;
}

std::string CommonProgramsFolder() {
  // Starts out empty, so that a failed call gives an empty string.
  char path[MAX_PATH] = "";
  SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::string WindowsDirectory() {
  char path[MAX_PATH] = "";
  GetWindowsDirectoryA(path, MAX_PATH);
  return path;
}

}  // namespace pilot
