#include "ui/wizard.h"

#include <prsht.h>
#include <stddef.h>

#include "base/disk_space.h"
#include "base/setup_state.h"
#include "base/text.h"
#include "base/system_library.h"
#include "ui/browser.h"
#include "ui/controls.h"
#include "ui/license.h"

namespace {

// The first-version layouts of the sheet's header and page records, which every
// version of the common controls reads. The sheet steps through the page records by
// their dwSize, so the array holds records of exactly that layout.
const DWORD kSheetHeaderSize = 40;
const DWORD kSheetPageSize = 40;
static_assert(sizeof(PROPSHEETPAGEA_V1) == kSheetPageSize, "page records are first-version");
static_assert(offsetof(PROPSHEETHEADERA, pfnCallback) + sizeof(PFNPROPSHEETCALLBACK) == kSheetHeaderSize,
              "the header's first-version fields end at its callback");
const DWORD kSheetFlags = PSH_PROPSHEETPAGE | PSH_WIZARD | PSH_NOAPPLYNOW;  // 0xA8
const int kPageCount = 3;
// The sheet's own Finish button.
const int kIdFinishButton = 0x3025;
// What the sheet returns when it cannot be shown.
const INT_PTR kSheetFailed = -1;
// Answers to the sheet's notifications: go on, or stay on this page.
const LONG kAnswerGoOn = 0;
const LONG kAnswerStay = -1;
// The composed page texts: up to two application names of 254 characters, the title
// (a name and " Setup") and the fixed words around them.
const unsigned kPageTextCapacity = 1024;

typedef INT_PTR(WINAPI* PropertySheetFunction)(LPCPROPSHEETHEADERA);

// A handled notification: the answer goes into the page's result slot.
INT_PTR Answer(HWND page, LONG answer) {
  SetWindowLongA(page, DWL_MSGRESULT, answer);
  return TRUE;
}

// The sheet reads its queue before it applies the buttons, after the activation ends.
void SetWizardButtons(HWND page, DWORD buttons) {
  PostMessageA(GetParent(page), PSM_SETWIZBUTTONS, 0, buttons);
}

void SetPageText(HWND page, int id, const char* a, const char* b, const char* c = "",
                 const char* d = "", const char* e = "", const char* f = "") {
  char text[kPageTextCapacity];
  // Six parts: two compositions, each whole or refused.
  char tail[kPageTextCapacity];
  if (ComposeText(tail, kPageTextCapacity, d, e, f) && ComposeText(text, kPageTextCapacity, a, b, c, tail))
    SetDlgItemTextA(page, id, text);
}

void ComposeWelcomeTexts(HWND page) {
  const SetupState& s = g_setup;
  SetPageText(page, kIdPageText, "Welcome to ", s.titleText, "\n\nThis Setup program will install ",
              s.appName, " on your computer.");
  SetPageText(page, kIdPageHint, "To install ", s.appName,
              " on your computer now, click Next or press Enter.\n\n",
              "To exit Setup without installing ", s.appName, ", click Cancel at any time.");
}

// The license is shown on the first Next until it has been accepted once. A refusal
// queues the quit request, which ends the wizard as cancelled once this page has
// answered.
void RunLicenseStep(HWND page) {
  if (g_setup.licenseAccepted) return;
  INT_PTR result = DialogBoxParamA(g_setup.moduleHandle, MAKEINTRESOURCEA(kLicenseTemplate), page,
                                   LicenseDialogProc, 0);
  if (result == kLicenseAccept)
    g_setup.licenseAccepted = 1;
  else
    PostQuitMessage(0);
}

// The room needed and the room free on the drive of the directory in the edit.
void ShowSpace(HWND page) {
  char typed[kInstallDirCapacity];
  char text[kSpaceTextCapacity];
  SendDlgItemMessageA(page, kIdDirectoryEdit, WM_GETTEXT, sizeof typed, reinterpret_cast<LPARAM>(typed));
  // A network path is not looked up while it is typed: each step could wait for a server
  // that is not there. Next looks it up once.
  ComposeSpaceText(typed[0] == '\\' ? "" : typed, text);
  SetDlgItemTextA(page, kIdSpaceText, text);
}

// A box of the directory page, under the plain "<AppName> Setup" title: after Finish and
// Back titleText holds the finish page's sentence.
void ShowPageBox(HWND page, const char* text, UINT style) {
  char caption[kTitleCapacity];
  ComposeText(caption, sizeof caption, g_setup.appName, " Setup");
  MessageBoxA(page, text, caption, style);
}

// 1, after telling the user, when the drive of `directory` has less room free than the
// application needs.
int RefusedForSpace(HWND page, const char* directory) {
  DWORD freeKb;
  if (HasRoomFor(directory, &freeKb)) return 0;
  char space[kSpaceTextCapacity];
  char text[kPageTextCapacity];
  ComposeSpaceText(directory, space);
  ComposeText(text, kPageTextCapacity, "There is not enough room on the drive of ", directory, ".\n\n", space);
  ShowPageBox(page, text, MB_OK | MB_ICONWARNING);
  return 1;
}

// Next on the directory page: a full path is taken as typed; anything else would put
// the files below the current drive or directory, or a step of dots or a slash into
// another directory than the one spelt, so the user is asked again.
LONG TakeDirectory(HWND page) {
  char typed[kInstallDirCapacity];
  // The edit holds at most kInstallDirCapacity - 1 characters (set at WM_INITDIALOG), so
  // the text arrives whole.
  SendDlgItemMessageA(page, kIdDirectoryEdit, WM_GETTEXT, kInstallDirCapacity,
                      reinterpret_cast<LPARAM>(typed));
  if (!IsInstallDirectory(typed)) {
    char text[kPageTextCapacity];
    ComposeText(text, kPageTextCapacity,
                "Please enter the full path of the directory to install into, for example C:\\Program Files\\",
                g_setup.appName, ".");
    ShowPageBox(page, text, MB_OK);
    return kAnswerStay;
  }
  if (RefusedForSpace(page, typed)) return kAnswerStay;
  ComposeText(g_setup.installDir, kInstallDirCapacity, typed);
  return kAnswerGoOn;
}

// The sheet in the middle of the screen, over the backdrop: it comes up in the corner.
void CentreSheet(HWND page) {
  HWND sheet = GetParent(page);
  RECT frame;
  GetWindowRect(sheet, &frame);
  SetWindowPos(sheet, NULL, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ComposeWelcomeTexts(page);
      CentreSheet(page);
      return Answer(page, kAnswerGoOn);
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
          SetWizardButtons(page, PSWIZB_NEXT);
          return Answer(page, kAnswerGoOn);
        case PSN_WIZNEXT:
          RunLicenseStep(page);
          return Answer(page, kAnswerGoOn);
        case PSN_KILLACTIVE:
        case PSN_RESET:
          return Answer(page, kAnswerGoOn);
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Longer text could not be taken whole into the install directory.
      SendDlgItemMessageA(page, kIdDirectoryEdit, EM_LIMITTEXT, kInstallDirCapacity - 1, 0);
      return TRUE;
    case WM_COMMAND:
      // The figures follow the edit as it changes: typed, set on activation or by Browse.
      if (LOWORD(wParam) == kIdDirectoryEdit && HIWORD(wParam) == EN_CHANGE) ShowSpace(page);
      if (LOWORD(wParam) != kIdBrowse) return TRUE;
      BrowseForDirectory(page);
      return FALSE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
          SetWizardButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
          SendMessageA(GetDlgItem(page, kIdDirectoryEdit), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(g_setup.installDir));
          return Answer(page, kAnswerGoOn);
        case PSN_WIZNEXT:
          return Answer(page, TakeDirectory(page));
        case PSN_WIZBACK:  // the edit's text is dropped
        case PSN_KILLACTIVE:
        case PSN_RESET:
          return Answer(page, kAnswerGoOn);
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK FinishPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Once per run: the sheet's caption keeps the title it was given.
      ComposeText(g_setup.titleText, kTitleCapacity, g_setup.titleText,
                  " is ready to finish the installation.");
      SetDlgItemTextA(page, kIdPageText, g_setup.titleText);
      SetPageText(page, kIdPageHint, "To install ", g_setup.appName,
                  " on your computer now, click Finish or press Enter.\n\n",
                  "To exit Setup without installing, click Cancel.");
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
          SetWizardButtons(page, PSWIZB_BACK | PSWIZB_FINISH);
          // The focus (and so Enter) would stay on Next, hidden behind Finish: moved to
          // Finish once the sheet has shown it, which the posted buttons do first.
          PostMessageA(GetParent(page), WM_NEXTDLGCTL,
                       reinterpret_cast<WPARAM>(GetDlgItem(GetParent(page), kIdFinishButton)), TRUE);
          return Answer(page, kAnswerGoOn);
        case PSN_WIZBACK:
        case PSN_WIZFINISH:
        case PSN_KILLACTIVE:
        case PSN_RESET:
          return Answer(page, kAnswerGoOn);
      }
      break;
  }
  return FALSE;
}

void FillPage(PROPSHEETPAGEA_V1& page, int templateId, DLGPROC procedure) {
  page.dwSize = kSheetPageSize;
  page.dwFlags = PSP_DEFAULT;
  page.hInstance = g_setup.moduleHandle;
  page.pszTemplate = MAKEINTRESOURCEA(templateId);
  page.pfnDlgProc = procedure;
  page.lParam = 0;
}

}  // namespace

INT_PTR RunSetupWizard(HWND owner) {
  HMODULE controls = LoadSystemLibrary("comctl32.dll");
  PropertySheetFunction propertySheet =
      controls != NULL
          ? reinterpret_cast<PropertySheetFunction>(
                reinterpret_cast<void*>(GetProcAddress(controls, "PropertySheetA")))
          : NULL;
  // comctl32 stays loaded: the browser's comdlg32 uses it, and so do the sheet's windows
  // until the program ends.
  if (propertySheet == NULL) return kSheetFailed;
  PROPSHEETPAGEA_V1 pages[kPageCount];
  ZeroMemory(pages, sizeof pages);
  FillPage(pages[0], kWelcomeTemplate, WelcomePageProc);
  FillPage(pages[1], kDirectoryTemplate, DirectoryPageProc);
  FillPage(pages[2], kFinishTemplate, FinishPageProc);
  PROPSHEETHEADERA header;
  ZeroMemory(&header, sizeof header);
  header.dwSize = kSheetHeaderSize;
  header.dwFlags = kSheetFlags;
  header.hwndParent = owner;
  header.pszCaption = g_setup.titleText;
  header.nPages = kPageCount;
  header.nStartPage = 0;
  header.ppsp = reinterpret_cast<LPCPROPSHEETPAGEA>(pages);
  return propertySheet(&header);
}
