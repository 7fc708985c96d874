// The setup wizard, the license dialog and the directory browser on the real dialogs:
// the wizard runs on this test's main thread, as in setup, while a driver thread finds
// the sheet, its pages and the dialogs, presses buttons and reads back what a user sees.
#include <gtest/gtest.h>

#include <windows.h>
#include <windows.h>
#include <prsht.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/setup_state.h"
#include "driver/startup.h"
#include "kqtest.h"
#include "ui/wizard.h"
#include "wizard_driver.h"

namespace {

const char kAppName[] = "KQ Hello";
const char kTitle[] = "KQ Hello Setup";
const char kDefaultDir[] = "C:\\Program Files\\KQ Hello";
const char kLicense[] = "KQ Hello License Agreement\r\n\r\nLine two.\r\n";
const char kSentence[] = " is ready to finish the installation.";

using namespace kqtest;


class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kqtest::ScratchDir("wizard");
    std::memset(&g_setup, 0, sizeof g_setup);
    g_setup.moduleHandle = GetModuleHandleA(nullptr);
    std::strcpy(g_setup.appName, kAppName);
    std::strcpy(g_setup.titleText, kTitle);
    std::strcpy(g_setup.defaultDir, kDefaultDir);
    std::strcpy(g_setup.installDir, kDefaultDir);
    std::strcpy(g_setup.licensePath, (dir_ + "\\License.txt").c_str());
    kqtest::WriteText(g_setup.licensePath, kLicense);
    SetCurrentDirectoryA("C:\\windows");
  }
  void TearDown() override { kqtest::RemoveTree(dir_); }

  // Runs the wizard here while `script` drives it; returns the wizard's result.
  INT_PTR Run(const std::function<void(Driver&)>& script) {
    return RunWithDriver(script, [] { return RunSetupWizard(nullptr); });
  }

  // Removes a quit request that the wizard left queued; true when there was one with 0.
  static bool TakeQueuedQuit() {
    MSG message;
    bool quit = false;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message == WM_QUIT) quit = message.wParam == 0;
    return quit;
  }

  std::string dir_;
};

// The welcome and finish texts, composed whole for a short name and for the longest
// the script gives (254 characters); after finish, Back and Next the finish page still
// holds the sentence once.
TEST_F(Wizard, WelcomeAndFinishPagesComposeTheirTextsOnce) {
  for (const std::string& name : {std::string(kAppName), std::string(254, 'N')}) {
    SCOPED_TRACE("AppName of " + std::to_string(name.size()) + " characters");
    const std::string title = name + " Setup";
    std::strcpy(g_setup.appName, name.c_str());
    std::strcpy(g_setup.titleText, title.c_str());
    g_setup.licenseAccepted = 0;
    std::string welcome1, welcome2, finish1, finish2, finishAgain;
    INT_PTR result = Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      welcome1 = TextOf(GetDlgItem(d.Page(), 1003));
      welcome2 = TextOf(GetDlgItem(d.Page(), 1004));
      d.ToDirectoryPage();
      d.Next();
      d.WaitPage(kFinish);
      finish1 = TextOf(GetDlgItem(d.Page(), 1003));
      finish2 = TextOf(GetDlgItem(d.Page(), 1004));
      d.Back();
      d.WaitPage(kDirectory);
      d.Next();
      d.WaitPage(kFinish);
      finishAgain = TextOf(GetDlgItem(d.Page(), 1003));
      d.Finish();
    });
    EXPECT_GT(result, 0);
    EXPECT_EQ("Welcome to " + title + "\n\nThis Setup program will install " + name + " on your computer.",
              welcome1);
    EXPECT_EQ("To install " + name + " on your computer now, click Next or press Enter.\n\n"
              "To exit Setup without installing " + name + ", click Cancel at any time.",
              welcome2);
    EXPECT_EQ(title + kSentence, finish1);
    EXPECT_EQ("To install " + name + " on your computer now, click Finish or press Enter.\n\n"
              "To exit Setup without installing, click Cancel.",
              finish2);
    EXPECT_EQ(finish1, finishAgain);
    EXPECT_EQ(title + kSentence, g_setup.titleText);
    EXPECT_EQ(1, g_setup.licenseAccepted);
    EXPECT_EQ(kDefaultDir, std::string(g_setup.installDir));
  }
}

// The license dialog: shown once, with the text as stored; Enter, Escape and the close
// box leave it open, so the Accept pressed after them is what ends it.
TEST_F(Wizard, LicenseIsShownOnceAndOnlyItsButtonsCloseIt) {
  int shown = 0;
  std::string text;
  bool focusOnText = false;
  INT_PTR result = Run([&](Driver& d) {
    d.WaitPage(kWelcome);
    d.Next();
    HWND license = d.WaitDialog("Software License Agreement");
    if (license == nullptr) return;
    ++shown;
    text = TextOf(GetDlgItem(license, 1010));
    EXPECT_EQ(d.Sheet(), GetWindow(license, GW_OWNER)) << "a page's dialog is owned by the sheet";
    focusOnText = d.WaitUntil([&] { return d.Focus() == GetDlgItem(license, 1010); }, "focus on the text");
    HWND edit = GetDlgItem(license, 1010);
    PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(license, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageA(license, WM_COMMAND, IDOK, 0);
    PostMessageA(license, WM_COMMAND, IDCANCEL, 0);
    Sleep(300);
    EXPECT_TRUE(IsWindowVisible(license)) << "the license dialog closed without Accept or Exit Setup";
    d.Click(license, 101);
    d.WaitGone(license);
    d.WaitPage(kDirectory);
    d.Back();
    d.WaitPage(kWelcome);
    d.Next();
    d.WaitPage(kDirectory);
    if (FindDialogWindow([](HWND w) { return TextOf(w) == "Software License Agreement"; })) ++shown;
    d.Next();
    d.WaitPage(kFinish);
    d.Finish();
  });
  EXPECT_GT(result, 0);
  EXPECT_EQ(1, shown);
  EXPECT_EQ(kLicense, text);
  EXPECT_TRUE(focusOnText);
  EXPECT_EQ(1, g_setup.licenseAccepted);
  EXPECT_FALSE(TakeQueuedQuit());
}

// Exit Setup, and a license that cannot be read, end the wizard as cancelled and leave
// the quit request queued for the program's own loop.
TEST_F(Wizard, ARefusedOrUnreadableLicenseEndsTheWizardWithZero) {
  const struct {
    const char* name;
    bool deleteLicense;
  } rows[] = {{"Exit Setup", false}, {"License.txt missing", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.deleteLicense) DeleteFileA(g_setup.licensePath);
    std::string boxText, boxCaption;
    INT_PTR result = Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      d.Next();
      if (row.deleteLicense) {
        HWND box = d.WaitBox();
        boxText = TextOf(GetDlgItem(box, 0xFFFF));
        boxCaption = TextOf(box);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
      } else {
        HWND license = d.WaitDialog("Software License Agreement");
        d.Click(license, 102);
      }
      // The sheet closes by itself; nothing more is pressed.
      d.WaitUntil([&] { return !IsWindow(d.Sheet()); }, "the wizard to close", 5000);
    });
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, g_setup.licenseAccepted);
    EXPECT_TRUE(TakeQueuedQuit()) << "the quit request stays queued";
    if (row.deleteLicense) {
      EXPECT_EQ("Error accessing License.txt", boxText);
      EXPECT_EQ("Setup Error", boxCaption);
    }
  }
}

// The text reaches the edit control byte for byte: CR LF line ends break lines, and bare
// LF ends are not turned into CR LF (Windows' edit control then shows one line; Wine's
// breaks at a bare LF too, so the line count is checked for CR LF only).
TEST_F(Wizard, LicenseTextIsShownAsStored) {
  const struct {
    const char* name;
    const char* text;
    int lines;  // 0: not checked
  } rows[] = {{"CR LF", "one\r\ntwo\r\nthree", 3}, {"bare LF", "one\ntwo\nthree", 0}, {"empty", "", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    kqtest::WriteText(g_setup.licensePath, row.text);
    g_setup.licenseAccepted = 0;
    int lines = -1;
    std::string shown;
    Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      d.Next();
      HWND license = d.WaitDialog("Software License Agreement");
      if (license == nullptr) return;
      lines = static_cast<int>(SendDlgItemMessageA(license, 1010, EM_GETLINECOUNT, 0, 0));
      shown = TextOf(GetDlgItem(license, 1010));
      d.Click(license, 101);
      d.WaitGone(license);
      d.WaitPage(kDirectory);
      d.Cancel();
    });
    if (row.lines != 0) EXPECT_EQ(row.lines, lines);
    EXPECT_EQ(row.text, shown);
  }
}

// Cancel on any page ends the wizard with 0. Text pending in the edit is not taken; what
// Next took before (the finish page's row) stays.
TEST_F(Wizard, CancelOnEachPageReturnsZeroAndKeepsTheDirectory) {
  const char kTaken[] = "D:\\Taken by Next";
  for (int page : {kWelcome, kDirectory, kFinish}) {
    SCOPED_TRACE("page " + std::to_string(page));
    g_setup.licenseAccepted = 0;
    std::strcpy(g_setup.installDir, kDefaultDir);
    INT_PTR result = Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      if (page == kDirectory) {
        d.ToDirectoryPage();
        d.SetEdit("D:\\Typed but not taken");
      }
      if (page == kFinish) {
        d.ToDirectoryPage();
        d.SetEdit(kTaken);
        d.Next();
        d.WaitPage(kFinish);
      }
      d.Cancel();
      d.WaitUntil([&] { return !IsWindow(d.Sheet()); }, "the wizard to close", 5000);
    });
    EXPECT_EQ(0, result);
    EXPECT_EQ(page == kFinish ? kTaken : kDefaultDir, std::string(g_setup.installDir));
    EXPECT_FALSE(TakeQueuedQuit());
  }
}

// Back drops what was typed; Next stores the edit's text exactly as it stands.
TEST_F(Wizard, BackDropsTypedTextAndNextStoresItUnchanged) {
  std::string afterBack;
  const std::string typed = "E:\\Apps\\Hello World \\";  // blank and backslash kept
  INT_PTR result = Run([&](Driver& d) {
    d.ToDirectoryPage();
    EXPECT_EQ(kDefaultDir, d.Edit());
    d.SetEdit("D:\\Dropped");
    d.Back();
    d.WaitPage(kWelcome);
    d.Next();
    d.WaitPage(kDirectory);
    afterBack = d.Edit();
    d.SetEdit(typed);
    d.Next();
    d.WaitPage(kFinish);
    d.Finish();
  });
  EXPECT_GT(result, 0);
  EXPECT_EQ(kDefaultDir, afterBack);
  EXPECT_EQ(typed, std::string(g_setup.installDir));
}

// The edit takes at most 259 characters, so what the user types arrives whole in the
// install directory (a longer text would have been cut into another path).
TEST_F(Wizard, TheEditHoldsNoMoreThanTheInstallDirectory) {
  g_setup.licenseAccepted = 1;
  const std::string typed = "C:\\" + std::string(297, 'a');
  std::string held;
  INT_PTR result = Run([&](Driver& d) {
    d.WaitPage(kWelcome);
    d.Next();
    d.WaitPage(kDirectory);
    HWND edit = GetDlgItem(d.Page(), 1024);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(typed.c_str()));  // as typed or pasted
    held = d.Edit();
    d.Next();
    d.WaitPage(kFinish);
    d.Finish();
  });
  EXPECT_GT(result, 0);
  EXPECT_EQ(typed.substr(0, 259), held);
  EXPECT_EQ(held, std::string(g_setup.installDir));
}

// Next takes only a full path without dot steps or slashes; anything else is refused
// with a box owned by the page,
// and the wizard stays on the directory page with the install directory unchanged.
TEST_F(Wizard, NextTakesOnlyAFullPath) {
  const struct {
    const char* text;
    bool accepted;
  } rows[] = {
      {"C:\\Apps", true},          {"c:\\", true},          {"Z:\\a b\\c\\", true},
      {"\\\\server\\share", true}, {"\\\\srv\\share\\dir", true}, {"C:\\Apps ", true},
      {"", false},                 {"Apps", false},         {"C:", false},
      {"C:Apps", false},           {"\\Apps", false},       {"\\\\", false},
      {"\\\\server", false},       {"\\\\server\\", false}, {"\\\\\\share", false},
      {" C:\\Apps", false},        {"1:\\Apps", false},
      // A step of dots, or a slash, would name another directory than the one spelt.
      {"C:\\R\\..", false},         {"C:\\Apps\\.\\Sub", false},  {"C:\\R\\.. ", false},
      {"C:\\R\\...", false},        {"C:/Apps", false},           {"C:\\Apps/Sub", false},
      {"C:\\.kq", true},             {"C:\\Apps\\v1.2", true},     {"C:\\Apps\\..x", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    g_setup.licenseAccepted = 1;  // the license step is not under test here
    std::strcpy(g_setup.installDir, kDefaultDir);
    std::strcpy(g_setup.titleText, kTitle);
    std::string boxText, boxCaption;
    HWND boxOwner = nullptr, sheet = nullptr;
    int pageAfter = -1;
    INT_PTR result = Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      d.Next();
      d.WaitPage(kDirectory);
      sheet = d.Sheet();
      d.SetEdit(row.text);
      d.Next();
      if (row.accepted) {
        d.WaitPage(kFinish);
        pageAfter = d.PageIndex();
        d.Finish();
        return;
      }
      HWND box = d.WaitBox();
      if (box == nullptr) return;
      boxText = TextOf(GetDlgItem(box, 0xFFFF));
      boxCaption = TextOf(box);
      boxOwner = GetWindow(box, GW_OWNER);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      d.WaitGone(box);
      Sleep(100);
      pageAfter = d.PageIndex();
      d.Cancel();
    });
    if (row.accepted) {
      EXPECT_GT(result, 0);
      EXPECT_EQ(kFinish, pageAfter);
      EXPECT_EQ(row.text, std::string(g_setup.installDir));
    } else {
      EXPECT_EQ(0, result);
      EXPECT_EQ(kDirectory, pageAfter);
      EXPECT_EQ("Please enter the full path of the directory to install into, for example "
                "C:\\Program Files\\KQ Hello.",
                boxText);
      EXPECT_EQ(kTitle, boxCaption);
      EXPECT_EQ(sheet, boxOwner);  // a box owned by a page belongs to the page's window
      EXPECT_EQ(kDefaultDir, std::string(g_setup.installDir));
    }
  }
}

// After Finish and Back the finish page has extended titleText by its sentence; the
// directory page's box still carries the plain "<AppName> Setup".
TEST_F(Wizard, TheDirectoryBoxKeepsThePlainTitleAfterFinishAndBack) {
  g_setup.licenseAccepted = 1;
  std::string caption, finishText;
  INT_PTR result = Run([&](Driver& d) {
    d.WaitPage(kWelcome);
    d.Next();
    d.WaitPage(kDirectory);
    d.Next();
    d.WaitPage(kFinish);
    finishText = TextOf(GetDlgItem(d.Page(), 1003));
    d.Back();
    d.WaitPage(kDirectory);
    d.SetEdit("relative");
    d.Next();
    HWND box = d.WaitBox();
    if (box == nullptr) return;
    caption = TextOf(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    d.WaitGone(box);
    d.Cancel();
  });
  EXPECT_EQ(0, result);
  EXPECT_EQ(std::string(kTitle) + kSentence, finishText);
  EXPECT_EQ(kTitle, caption);
}

// One press of the Return key, as the keyboard gives it: into the input queue, to the
// window that has the keyboard focus, not a message posted to a chosen window.
void PressEnter() {
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

// Enter does what the page's text says: Next on the welcome page (which shows the
// license) and on the directory page (which takes the edit's text), Finish on the
// finish page.
TEST_F(Wizard, EnterGoesNextAndFinishes) {
  g_setup.licenseAccepted = 0;
  std::string focusAtWelcome;
  bool licenseShown = false;
  int afterDirectory = -1, afterBack = -1;
  INT_PTR result = Run([&](Driver& d) {
    d.WaitPage(kWelcome);
    d.WaitButtonEnabled(0x3024);
    char cls[64] = "";
    GetClassNameA(d.Focus(), cls, sizeof cls);
    focusAtWelcome = std::string(cls) + " '" + TextOf(d.Focus()) + "'";
    PressEnter();
    HWND license = d.WaitDialog("Software License Agreement");
    licenseShown = license != nullptr;
    if (license == nullptr) return;
    d.Click(license, 101);
    d.WaitGone(license);
    if (!d.WaitPage(kDirectory)) return;
    d.WaitButtonEnabled(0x3024);
    d.SetEdit("C:\\KQ Entered");
    PressEnter();
    d.WaitPage(kFinish);
    afterDirectory = d.PageIndex();
    // Back, and Enter on each page again.
    d.Back();
    d.WaitPage(kDirectory);
    d.WaitButtonEnabled(0x3024);
    PressEnter();
    d.WaitPage(kFinish);
    afterBack = d.PageIndex();
    d.WaitButtonEnabled(0x3025);
    PressEnter();
    d.WaitUntil([&] { return !IsWindow(d.Sheet()); }, "the sheet to close after Enter");
  });
  EXPECT_TRUE(licenseShown) << "focus at the welcome page: " << focusAtWelcome;
  EXPECT_EQ(kFinish, afterDirectory);
  EXPECT_EQ(kFinish, afterBack);
  EXPECT_GT(result, 0);
  EXPECT_EQ("C:\\KQ Entered", std::string(g_setup.installDir));
}

// The sheet stands in the middle of the screen (the backdrop covers all of it).
TEST_F(Wizard, TheSheetIsCentredOnTheScreen) {
  RECT frame = {};
  Run([&](Driver& d) {
    d.WaitPage(kWelcome);
    GetWindowRect(d.Sheet(), &frame);
    d.Cancel();
  });
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  ASSERT_GT(width, 100);
  EXPECT_NEAR((GetSystemMetrics(SM_CXSCREEN) - width) / 2, frame.left, 1);
  EXPECT_NEAR((GetSystemMetrics(SM_CYSCREEN) - height) / 2, frame.top, 1);
}

// The browser as its hook leaves it after the first paint, recorded against the
// geometry the dialog had when it was created.
struct BrowserGeometry {
  int windowWidth = 0, windowHeight = 0;  // at creation
  int fileListRight = 0;                  // xr: the file list's right edge, client pixels
  int labelWidth = 0, labelHeight = 0;
  int okWidth = 0, cancelWidth = 0;
  int created = 0;
};
BrowserGeometry g_browser;

LRESULT CALLBACK RecordBrowser(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  // Before the dialog's own WM_INITDIALOG: the controls exist, the title is not set yet.
  if (code == HC_ACTION && call->message == WM_INITDIALOG && GetDlgItem(call->hwnd, 1120) != nullptr &&
      GetDlgItem(call->hwnd, 1121) != nullptr) {
    RECT window, list, label, ok, cancel;
    GetWindowRect(call->hwnd, &window);
    GetWindowRect(GetDlgItem(call->hwnd, 1120), &list);
    GetWindowRect(GetDlgItem(call->hwnd, 1088), &label);
    GetWindowRect(GetDlgItem(call->hwnd, IDOK), &ok);
    GetWindowRect(GetDlgItem(call->hwnd, IDCANCEL), &cancel);
    POINT corner = {list.right, list.bottom};
    ScreenToClient(call->hwnd, &corner);
    g_browser.windowWidth = window.right - window.left;
    g_browser.windowHeight = window.bottom - window.top;
    g_browser.fileListRight = corner.x;
    g_browser.labelWidth = label.right - label.left;
    g_browser.labelHeight = label.bottom - label.top;
    g_browser.okWidth = ok.right - ok.left;
    g_browser.cancelWidth = cancel.right - cancel.left;
    ++g_browser.created;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

RECT ClientRectOf(HWND dialog, int id) {
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class Browser : public Wizard {
 protected:
  void SetUp() override {
    Wizard::SetUp();
    g_browser = BrowserGeometry();
    hook_ = SetWindowsHookExA(WH_CALLWNDPROC, RecordBrowser, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook_);
  }
  void TearDown() override {
    UnhookWindowsHookEx(hook_);
    Wizard::TearDown();
  }
  // Opens the browser from the directory page and waits for the end of its reshape,
  // whose last step gives the focus to the directory list.
  static HWND OpenBrowser(Driver& d) {
    d.Click(d.Page(), 1007);
    HWND browser = d.WaitDialog("Select directory");
    if (browser == nullptr) return nullptr;
    d.WaitUntil([&] { return ClientRectOf(browser, 1120).right < 0 && d.Focus() == GetDlgItem(browser, 1121); },
                "the reshape, ending with the focus on the directory list");
    return browser;
  }
  HHOOK hook_ = nullptr;
};

TEST_F(Browser, TheFirstPaintReshapesItIntoADirectoryPicker) {
  const BrowserGeometry* seen = &g_browser;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("Browse pressed " + std::to_string(run) + " time(s)");
    g_setup.licenseAccepted = 0;
    g_browser.created = 0;
    Run([&](Driver& d) {
      d.ToDirectoryPage();
      for (int press = 1; press <= run; ++press) {
        HWND browser = OpenBrowser(d);
        if (browser == nullptr) return;
        EXPECT_EQ(press, seen->created);
        RECT window;
        GetWindowRect(browser, &window);
        int xr = seen->fileListRight;
        // Every control moved left by xr + 1: the file list now ends left of the view.
        EXPECT_EQ(-1, ClientRectOf(browser, 1120).right);
        EXPECT_EQ(seen->windowWidth - xr + 16, window.right - window.left);
        EXPECT_EQ(seen->windowHeight, window.bottom - window.top);
        RECT ok = ClientRectOf(browser, IDOK), cancel = ClientRectOf(browser, IDCANCEL),
             label = ClientRectOf(browser, 1088);
        EXPECT_EQ(180, ok.left);
        EXPECT_EQ(60, ok.top);
        EXPECT_EQ(seen->okWidth, ok.right - ok.left);
        EXPECT_EQ(180, cancel.left);
        EXPECT_EQ(100, cancel.top);
        EXPECT_EQ(seen->cancelWidth, cancel.right - cancel.left);
        EXPECT_EQ(20, label.left);
        EXPECT_EQ(30, label.top);
        EXPECT_EQ(seen->labelWidth + 100, label.right - label.left);
        EXPECT_EQ(seen->labelHeight, label.bottom - label.top);
        EXPECT_EQ("", TextOf(GetDlgItem(browser, 1088)));
        EXPECT_EQ(GetDlgItem(browser, 1121), d.Focus());
        d.Command(browser, IDCANCEL);
        d.WaitGone(browser);
      }
      d.Cancel();
    });
  }
}

// OK, Cancel and a change of directory, each as the directory page then shows it. A
// label the dialog shortened with "...", or one longer than its 255 characters, is not
// taken. The process's current directory is the same after the dialog as before.
TEST_F(Browser, OkTakesTheLabelOnlyAfterADirectoryChange) {
  const std::string longLabel = "C:\\" + std::string(300, 'b');
  const struct {
    const char* name;
    bool changeDirectory;
    int button;
    const char* installDir;  // before Browse
    const char* label;       // what the label shows at OK when set; else the dialog's own
  } rows[] = {
      {"OK without a change puts installDir back into the edit", false, IDOK, kDefaultDir, nullptr},
      {"Cancel changes nothing", false, IDCANCEL, kDefaultDir, nullptr},
      {"a change then OK takes the label", true, IDOK, kDefaultDir, nullptr},
      {"a change then Cancel changes nothing", true, IDCANCEL, kDefaultDir, nullptr},
      {"OK with an empty installDir keeps the typed text", false, IDOK, "", nullptr},
      {"a label shortened with ... is not taken", true, IDOK, kDefaultDir, "C:\\...\\Deep\\Folder"},
      {"a label over 255 characters is not taken", true, IDOK, kDefaultDir, longLabel.c_str()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    g_setup.licenseAccepted = 1;
    std::strcpy(g_setup.installDir, row.installDir);
    std::string label, edit;
    bool focusOnEdit = false;
    Run([&](Driver& d) {
      d.WaitPage(kWelcome);
      d.Next();
      d.WaitPage(kDirectory);
      d.SetEdit("D:\\Typed");
      HWND browser = OpenBrowser(d);
      if (browser == nullptr) return;
      if (row.changeDirectory) {
        // Double-click the first entry of the directory list: the root of the drive.
        HWND list = GetDlgItem(browser, 1121);
        SendMessageA(list, LB_SETCURSEL, 0, 0);
        PostMessageA(browser, WM_COMMAND, MAKEWPARAM(1121, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
        d.WaitUntil([&] { return !TextOf(GetDlgItem(browser, 1088)).empty(); }, "the label to show the directory");
      }
      if (row.label != nullptr)
        SendMessageA(GetDlgItem(browser, 1088), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(row.label));
      label = TextOf(GetDlgItem(browser, 1088));
      d.Command(browser, row.button);
      d.WaitGone(browser);
      HWND editWindow = GetDlgItem(d.Page(), 1024);
      focusOnEdit = d.WaitUntil([&] { return d.Focus() == editWindow; }, "focus on the edit");
      edit = d.Edit();
      d.Cancel();
    });
    EXPECT_TRUE(focusOnEdit);
    char current[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, current);
    EXPECT_EQ(0, lstrcmpiA("C:\\windows", current)) << current;
    bool taken = row.changeDirectory && row.button == IDOK && row.label == nullptr;
    if (row.changeDirectory) {
      EXPECT_FALSE(label.empty());
      if (row.label == nullptr) EXPECT_EQ(std::string::npos, label.find("..."));
    } else {
      EXPECT_EQ("", label);
    }
    std::string expectedDir = taken ? label : row.installDir;
    EXPECT_EQ(expectedDir, std::string(g_setup.installDir));
    bool editTakesDir = row.button == IDOK && !expectedDir.empty();
    EXPECT_EQ(editTakesDir ? expectedDir : std::string("D:\\Typed"), edit);
  }
}

}  // namespace

namespace {

// comctl32 is not one of Windows' known DLLs: loaded by name, a comctl32.dll beside the
// program would run inside the installer. This test copies itself beside a planted one
// that leaves a marker when loaded, and runs the copy; the build tells Wine to prefer
// such a native DLL to its own (comctl32=n,b). The copy first shows that a load by name
// does pick up the planted DLL, then runs the wizard, which must not.
const char kChildMode[] = "KQ_WIZARD_CHILD";

// Runs the copy and returns its exit code (-1 when it did not end in time). Its dialogs
// are driven by the copy itself, so nothing here answers them.
int RunChild(const std::string& program, const std::string& tail) {
  std::string line = "\"" + program + "\" " + tail;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(PlantedControls, TheWizardLoadsComctl32FromTheSystemDirectory) {
  if (std::getenv(kChildMode) != nullptr) GTEST_SKIP() << "runs in the parent only";
  std::string planted = kqtest::WinePathFromEnv("KQ_PLANTED_COMCTL32");
  ASSERT_FALSE(planted.empty()) << "KQ_PLANTED_COMCTL32 must name the planted comctl32.dll";
  std::string dir = kqtest::ScratchDir("planted");
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string program = dir + "\\setup.exe";
  ASSERT_TRUE(CopyFileA(self, program.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(planted.c_str(), (dir + "\\comctl32.dll").c_str(), FALSE));
  std::string marker = dir + "\\comctl32.dll.loaded";

  const struct {
    const char* mode;
    bool loads;
  } rows[] = {{"by-name", true}, {"wizard", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    DeleteFileA(marker.c_str());
    SetEnvironmentVariableA(kChildMode, row.mode);
    EXPECT_EQ(0, RunChild(program, "--gtest_filter=PlantedControlsChild.*"));
    EXPECT_EQ(row.loads, kqtest::Exists(marker));
  }
  SetEnvironmentVariableA(kChildMode, nullptr);
  kqtest::RemoveTree(dir);
}

// Libraries planted beside the program under the names of system DLLs, with Wine told to
// prefer native ones (the build sets <name>=n,b for this test). A later load by name takes the planted file
// until the start-up has restricted the search to the system directory; what Wine's own
// DLLs import before the program's first instruction (version, imm32 and zlib1 here) is
// loaded from beside the program whatever the program does. On Windows imm32 is one of
// the known DLLs, which always come from the system directory.
TEST(PlantedLibraries, AfterTheStartUpLoadsByNameComeFromTheSystemDirectory) {
  if (std::getenv(kChildMode) != nullptr) GTEST_SKIP() << "runs in the parent only";
  std::string planted = kqtest::WinePathFromEnv("KQ_PLANTED_COMCTL32");
  ASSERT_FALSE(planted.empty()) << "KQ_PLANTED_COMCTL32 must name the planted DLL";
  const struct {
    const char* name;
    bool loadedAtStart;  // imported by Wine's own DLLs: there before any code of the program
  } rows[] = {{"uxtheme.dll", false}, {"dwmapi.dll", false}, {"version.dll", true},
              {"imm32.dll", true},    {"zlib1.dll", true}};
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  for (const auto& row : rows) {
    for (bool hardened : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (hardened ? ", after the start-up's restriction" : ", plain"));
      std::string dir = kqtest::ScratchDir("planted-lib");
      std::string program = dir + "\\setup.exe";
      ASSERT_TRUE(CopyFileA(self, program.c_str(), FALSE));
      ASSERT_TRUE(CopyFileA(planted.c_str(), (dir + "\\" + row.name).c_str(), FALSE));
      SetEnvironmentVariableA(kChildMode, ((hardened ? "hardened:" : "by-name:") + std::string(row.name)).c_str());
      EXPECT_EQ(0, RunChild(program, "--gtest_filter=PlantedControlsChild.*"));
      SetEnvironmentVariableA(kChildMode, nullptr);
      EXPECT_EQ(row.loadedAtStart || !hardened, kqtest::Exists(dir + "\\" + row.name + ".loaded"));
      kqtest::RemoveTree(dir);
    }
  }
}

TEST(PlantedControlsChild, Run) {
  const char* mode = std::getenv(kChildMode);
  if (mode == nullptr) GTEST_SKIP() << "runs in the copy only";
  const std::string text = mode;
  if (text.rfind("by-name:", 0) == 0 || text.rfind("hardened:", 0) == 0) {
    if (text[0] == 'h') HardenDllSearch();
    LoadLibraryA(text.substr(text.find(':') + 1).c_str());
    return;
  }
  if (std::strcmp(mode, "by-name") == 0) {
    EXPECT_NE(nullptr, LoadLibraryA("comctl32.dll"));
    return;
  }
  std::memset(&g_setup, 0, sizeof g_setup);
  g_setup.moduleHandle = GetModuleHandleA(nullptr);
  std::strcpy(g_setup.titleText, kTitle);
  char license[MAX_PATH];
  GetTempPathA(MAX_PATH, license);
  std::strcat(license, "kq-planted-license.txt");
  kqtest::WriteText(license, kLicense);
  std::strcpy(g_setup.licensePath, license);
  INT_PTR result = RunWithDriver(
      [](Driver& d) {
        // The browser too: comdlg32 must not bring in the planted DLL either.
        d.ToDirectoryPage();
        d.Click(d.Page(), 1007);
        HWND browser = d.WaitDialog("Select directory");
        d.Command(browser, IDCANCEL);
        d.WaitGone(browser);
        d.Cancel();
      },
      [] { return RunSetupWizard(nullptr); });
  EXPECT_EQ(0, result) << "the system's wizard, cancelled";
}

}  // namespace
