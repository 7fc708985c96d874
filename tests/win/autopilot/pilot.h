// Drives a running setup.exe or Kquninst.exe from another process, as a person at the
// screen would: finds its windows, presses the wizard's buttons, answers its dialogs and
// message boxes, and reads back what the installation left.
#ifndef KQSETUP_TESTS_WIN_AUTOPILOT_PILOT_H
#define KQSETUP_TESTS_WIN_AUTOPILOT_PILOT_H

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pilot {

const DWORD kWaitMs = 30000;  // how long a step waits for the window it expects

// A started program.
struct Process {
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// Starts `commandLine` as it stands (the program's path first) from `directory` (the
// program's own when empty). False when it could not be started.
bool Start(const std::string& commandLine, Process* process, const std::string& directory = "");
// Waits for the program to end; false after `timeoutMs` (the program is then killed).
bool WaitExit(Process& process, DWORD timeoutMs, DWORD* exitCode);
void Close(Process& process);

// A window's own text, read without waiting for its thread (GetWindowTextA).
std::string WindowText(HWND window);
// A control's text as the control holds it (WM_GETTEXT, sent): an edit control keeps
// what it shows to itself, which GetWindowTextA does not see from another process.
std::string ControlText(HWND control);
// The control's text once it is not empty (a page fills its controls as it becomes
// active); empty after the time-out.
std::string WaitText(HWND control, DWORD timeoutMs = 5000);
std::string ClassName(HWND window);
// The visible top-level windows of a process.
std::vector<HWND> TopWindows(DWORD processId);
// Waits for a visible top-level window of the process with this class (any when empty)
// and caption (any when empty); nullptr after the time-out.
HWND WaitWindow(DWORD processId, const std::string& className, const std::string& caption,
                DWORD timeoutMs = kWaitMs);

// The backdrop window ("SetupWClass").
HWND WaitBackdrop(DWORD processId, DWORD timeoutMs = kWaitMs);

// The wizard: a property sheet; its pages told apart by their controls.
enum class Page { None, Welcome, Directory, Finish };
const char* PageName(Page page);
HWND WaitSheet(DWORD processId, DWORD timeoutMs = kWaitMs);
Page CurrentPage(HWND sheet, HWND* pageWindow = nullptr);
// Waits until the sheet shows `page`; false after the time-out.
bool WaitPage(HWND sheet, Page page, DWORD timeoutMs = kWaitMs);
// PSM_PRESSBUTTON (PSBTN_NEXT, PSBTN_BACK, PSBTN_FINISH, PSBTN_CANCEL), posted.
void PressButton(HWND sheet, int button);
// A posted BM_CLICK on the dialog's control `id`: a sent one would wait for whatever
// modal dialog the click opens.
bool Click(HWND dialog, int id);

// A message box (a dialog with the static text 0xFFFF) with this caption.
struct Box {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  bool hasYesNo = false;
  bool hasOk = false;
};
// Waits for a message box of the process (any caption when empty).
Box WaitMessageBox(DWORD processId, const std::string& caption, DWORD timeoutMs = kWaitMs);
// Waits for a window to be hidden or destroyed (a dialog that has just been answered).
void WaitGone(HWND window, DWORD timeoutMs = 5000);

// Starts setup `program` from its own directory, waits for the wizard's welcome page,
// runs `whileShown`, presses Cancel and waits for the end. False when the page never
// came (the program is then ended).
bool CancelAtWelcome(const std::string& program, const std::function<void()>& whileShown,
                     DWORD* exitCode);

// Records every title a window shows, sampled from a thread of its own.
class TitleWatch {
 public:
  explicit TitleWatch(HWND window);
  ~TitleWatch();
  TitleWatch(const TitleWatch&) = delete;
  TitleWatch& operator=(const TitleWatch&) = delete;
  // The titles seen so far, each once per change, in order.
  std::vector<std::string> Titles();
  // Waits until the window shows `title`; false after the time-out.
  bool WaitFor(const std::string& title, DWORD timeoutMs = kWaitMs);
  // The tick count (GetTickCount) when `title` was first seen; 0 when it never was.
  DWORD FirstSeen(const std::string& title);

 private:
  void Run();
  HWND window_;
  std::mutex mutex_;
  std::vector<std::string> titles_;
  std::vector<DWORD> seenAt_;  // when each of titles_ was seen
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Screenshots, taken by the script that runs the autopilot: the pilot leaves
// "<dir>\<name>.want" and waits until the script has replaced it with the picture.
// Does nothing while no directory is set.
void SetShotDirectory(const std::string& directory);
void Shot(const std::string& name);

// What an installation left, read back.
std::string ReadTextFile(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);
// The value of a REG_SZ; false when it is missing.
bool ReadString(HKEY root, const std::string& key, const std::string& name, std::string* value);
bool KeyExists(HKEY root, const std::string& key);
// A shell link's target, read through the shell's link object; false when it cannot be
// loaded.
bool LinkTarget(const std::string& linkPath, std::string* target);
// The shell's common Programs folder.
std::string CommonProgramsFolder();
std::string WindowsDirectory();

}  // namespace pilot

#endif
