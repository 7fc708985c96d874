// Drives the setup wizard and its dialogs from a second thread of the process that shows
// them: finds the sheet, its pages, the license dialog, the browser and message boxes,
// presses buttons and reads back what a user sees. Shared by the wizard test and the
// program that takes the README's pictures.
#ifndef KQSETUP_TESTS_WIN_WIZARD_DRIVER_H
#define KQSETUP_TESTS_WIN_WIZARD_DRIVER_H

#include <windows.h>
#include <prsht.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kqtest {

inline const int kWelcome = 0, kDirectory = 1, kFinish = 2;

inline std::string TextOf(HWND window) {
  if (window == nullptr) return "<no window>";
  char text[2048] = "";
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

struct Found {
  std::function<bool(HWND)> match;
  HWND window;
};

inline BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
  Found* found = reinterpret_cast<Found*>(parameter);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) && found->match(window)) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

inline HWND FindDialogWindow(const std::function<bool(HWND)>& match) {
  Found found = {[&](HWND w) {
                   char cls[32] = "";
                   GetClassNameA(w, cls, sizeof cls);
                   return std::strcmp(cls, "#32770") == 0 && match(w);
                 },
                 nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// A message box: its text is a static with id 0xFFFF beside an OK button. The browser
// has both too, and its directory list besides.
inline bool IsMessageBox(HWND w) {
  return GetDlgItem(w, 0xFFFF) != nullptr && GetDlgItem(w, IDOK) != nullptr && GetDlgItem(w, 1121) == nullptr;
}

// The captions of this process's visible dialogs and message boxes, for a failure message.
inline std::string OpenDialogs() {
  std::string list;
  FindDialogWindow([&](HWND w) {
    list += "\"" + TextOf(w) + "\"" + (IsMessageBox(w) ? " (box: " + TextOf(GetDlgItem(w, 0xFFFF)) + ")" : "") + " ";
    return false;
  });
  return list.empty() ? "none" : list;
}

// Drives the wizard from the second thread. Every wait ends after a few seconds, so a
// wizard that does not do what is expected fails the test instead of hanging it.
class Driver {
 public:
  explicit Driver(DWORD uiThread) : uiThread_(uiThread) {}
  DWORD UiThread() const { return uiThread_; }

  HWND WaitFor(const std::function<HWND()>& find, const char* what, DWORD ms = 10000) {
    for (DWORD waited = 0; waited < ms; waited += 20) {
      if (HWND w = find()) return w;
      Sleep(20);
    }
    ADD_FAILURE() << "timed out waiting for " << what << "; open: " << OpenDialogs();
    return nullptr;
  }
  bool WaitUntil(const std::function<bool()>& done, const char* what, DWORD ms = 10000) {
    return WaitFor([&] { return done() ? reinterpret_cast<HWND>(1) : nullptr; }, what, ms) != nullptr;
  }

  HWND Sheet() {
    if (sheet_ == nullptr)
      sheet_ = WaitFor([] { return FindDialogWindow([](HWND w) {
                          return !IsMessageBox(w) && GetParent(w) == nullptr &&
                                 SendMessageA(w, PSM_GETCURRENTPAGEHWND, 0, 0) != 0;
                        }); },
                       "the wizard");
    return sheet_;
  }
  HWND Page() { return reinterpret_cast<HWND>(SendMessageA(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)); }
  int PageIndex() {
    HWND page = Page();
    return page == nullptr ? -1 : static_cast<int>(SendMessageA(Sheet(), PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(page), 0));
  }
  bool WaitPage(int index) {
    return WaitUntil([&] { return PageIndex() == index; }, ("page " + std::to_string(index)).c_str());
  }
  // The buttons a page asked for arrive by a posted message: wait until the sheet has
  // them, so a press is not lost on a disabled button.
  bool WaitButtonEnabled(int id) {
    return WaitUntil([&] { HWND b = GetDlgItem(Sheet(), id); return b != nullptr && IsWindowEnabled(b) && IsWindowVisible(b); },
                     ("sheet button " + std::to_string(id)).c_str());
  }
  void Press(int button) { PostMessageA(Sheet(), PSM_PRESSBUTTON, button, 0); }
  void Next() {
    WaitButtonEnabled(0x3024);  // IDD_WIZNEXT
    Press(PSBTN_NEXT);
  }
  void Back() {
    WaitButtonEnabled(0x3023);  // IDD_WIZBACK
    Press(PSBTN_BACK);
  }
  void Finish() {
    WaitButtonEnabled(0x3025);  // IDD_WIZFINISH
    Press(PSBTN_FINISH);
  }
  void Cancel() { Press(PSBTN_CANCEL); }

  HWND WaitDialog(const char* caption) {
    std::string want = caption;
    return WaitFor([&] { return FindDialogWindow([&](HWND w) { return !IsMessageBox(w) && TextOf(w) == want; }); },
                   caption);
  }
  HWND WaitBox() { return WaitFor([] { return FindDialogWindow(IsMessageBox); }, "a message box"); }
  void Click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
  void Command(HWND dialog, int id) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
  bool WaitGone(HWND window) {
    return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, "a window to close");
  }
  HWND Focus() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(uiThread_, &info);
    return info.hwndFocus;
  }

  // Accepts the license on the welcome page's first Next.
  void AcceptLicense() {
    HWND license = WaitDialog("Software License Agreement");
    if (license != nullptr) {
      Click(license, 101);
      WaitGone(license);
    }
  }
  void ToDirectoryPage() {
    WaitPage(kWelcome);
    Next();
    AcceptLicense();
    WaitPage(kDirectory);
  }
  void SetEdit(const std::string& text) {
    SendMessageA(GetDlgItem(Page(), 1024), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  std::string Edit() { return TextOf(GetDlgItem(Page(), 1024)); }

  // Whatever is still open when a script ends is closed, so the wizard returns.
  void CloseEverything() {
    for (int i = 0; i < 500; ++i) {
      HWND w = FindDialogWindow([](HWND) { return true; });
      if (w == nullptr) return;
      if (IsMessageBox(w))
        PostMessageA(w, WM_COMMAND, IDOK, 0);
      else if (SendMessageA(w, PSM_GETCURRENTPAGEHWND, 0, 0) != 0)
        PostMessageA(w, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      else
        PostMessageA(w, WM_COMMAND, TextOf(w) == "Software License Agreement" ? 102 : IDCANCEL, 0);
      Sleep(20);
    }
  }

 private:
  DWORD uiThread_;
  HWND sheet_ = nullptr;
};

// Runs `body` (the wizard) on this thread while `script` drives it from a second one.
// Once the wizard has returned, this thread goes on answering the messages the script
// still sends to its windows until the script is done; posted messages, a queued quit
// request among them, stay queued.
inline INT_PTR RunWithDriver(const std::function<void(Driver&)>& script, const std::function<INT_PTR()>& body) {
  Driver driver(GetCurrentThreadId());
  std::atomic<bool> done(false), scriptDone(false), driverReady(false);
  std::thread thread([&] {
    // The driver thread's first window calls set up its window state, which under Wine
    // may load DLLs; done while this thread loads comctl32 (whose start-up registers
    // window classes), the two were seen to wait for each other for good. So the driver
    // makes its first window calls before the wizard starts.
    MSG none;
    PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE);
    FindDialogWindow([](HWND) { return false; });
    driverReady = true;
    script(driver);
    // Whatever is still open is closed. A wizard that does not end that way within half a
    // minute (its sheet never shown, say) is ended by a quit request to its thread.
    for (DWORD waited = 0; !done; waited += 50) {
      driver.CloseEverything();
      if (waited >= 30000) {
        if (waited == 30000) ADD_FAILURE() << "the wizard did not close; open: " << OpenDialogs();
        PostThreadMessageA(driver.UiThread(), WM_QUIT, 0, 0);
      }
      Sleep(50);
    }
    scriptDone = true;
  });
  while (!driverReady) Sleep(1);
  INT_PTR result = body();
  done = true;
  MSG message;
  while (!scriptDone) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  thread.join();
  return result;
}

}  // namespace kqtest

#endif
