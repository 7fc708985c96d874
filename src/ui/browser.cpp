#include "ui/browser.h"

#include <commdlg.h>

#include "base/setup_state.h"
#include "base/text.h"
#include "base/system_library.h"
#include "ui/controls.h"

namespace {

// Controls of the old-style file-open dialog.
const int kIdDirectoryLabel = 1088;  // stc1: the directory the dialog is in
const int kIdFileList = 1120;        // lst1: everything left of its right edge is scrolled away
const int kIdDirectoryList = 1121;   // lst2

// The request's size without the later extension fields, which selects the layout that
// every version of the dialog knows.
const DWORD kOpenFileNameSize = 76;
// OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLEHOOK | OFN_NOVALIDATE |
// OFN_NONETWORKBUTTON | OFN_LONGNAMES; without OFN_EXPLORER the hook selects the
// old-style dialog and sees each message before the dialog's own procedure.
const DWORD kBrowseFlags = 0x22012C;

typedef BOOL(WINAPI* GetOpenFileNameFunction)(LPOPENFILENAMEA);

// Set at the start of each run of the dialog, cleared by the reshape at its first paint.
int g_reshapePending = 0;

void MoveChild(HWND dialog, int id, int x, int y, int extraWidth) {
  HWND child = GetDlgItem(dialog, id);
  RECT rect;
  GetWindowRect(child, &rect);
  MoveWindow(child, x, y, rect.right - rect.left + extraWidth, rect.bottom - rect.top, TRUE);
}

// Scrolls the file list and everything left of its right edge out of view, narrows the
// dialog to what is left and lays out OK, Cancel and the label beside the directory
// list. All numbers are pixels.
void ReshapeBrowser(HWND dialog) {
  RECT fileList, window;
  GetWindowRect(GetDlgItem(dialog, kIdFileList), &fileList);
  GetWindowRect(dialog, &window);
  POINT corner = {fileList.right, fileList.bottom};
  ScreenToClient(dialog, &corner);
  int xr = corner.x;
  ScrollWindowEx(dialog, -(xr + 1), 0, NULL, NULL, NULL, NULL, SW_SCROLLCHILDREN);
  SetWindowPos(dialog, NULL, 0, 0, window.right - window.left - xr + 16, window.bottom - window.top,
               SWP_NOMOVE);
  MoveChild(dialog, IDCANCEL, 180, 100, 0);
  MoveChild(dialog, IDOK, 180, 60, 0);
  MoveChild(dialog, kIdDirectoryLabel, 20, 30, 100);
  SetFocus(GetDlgItem(dialog, kIdDirectoryList));
}

// The label's text becomes the install directory unless it is empty (the user never
// changed directory), shortened with "..." by the dialog, or longer than the label's
// 255 characters (read whole or not at all: a cut path would name another directory).
void TakeDirectoryLabel(HWND dialog) {
  HWND label = GetDlgItem(dialog, kIdDirectoryLabel);
  if (GetWindowTextLengthA(label) >= static_cast<int>(kTextCapacity)) return;
  char text[kTextCapacity];
  if (GetWindowTextA(label, text, kTextCapacity) == 0) return;
  for (const char* p = text; *p != '\0'; ++p)
    if (p[0] == '.' && p[1] == '.' && p[2] == '.') return;
  ComposeText(g_setup.installDir, kInstallDirCapacity, text);
}

// comdlg32 imports comctl32 by name, so it too is loaded from the system directory,
// after the wizard has loaded comctl32 from there; it stays loaded for the next Browse.
// A dialog that cannot be shown counts as Cancel.
BOOL RunOpenDialog(OPENFILENAMEA* request) {
  HMODULE dialogs = LoadSystemLibrary("comdlg32.dll");
  GetOpenFileNameFunction getOpenFileName =
      dialogs != NULL ? reinterpret_cast<GetOpenFileNameFunction>(
                            reinterpret_cast<void*>(GetProcAddress(dialogs, "GetOpenFileNameA")))
                      : NULL;
  return getOpenFileName != NULL ? getOpenFileName(request) : FALSE;
}

}  // namespace

UINT_PTR CALLBACK BrowseHookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      g_reshapePending = 1;
      SetDlgItemTextA(dialog, kIdDirectoryLabel, "");
      break;
    case WM_PAINT:
      if (g_reshapePending) {
        g_reshapePending = 0;
        ReshapeBrowser(dialog);
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) TakeDirectoryLabel(dialog);
      break;
  }
  return 0;
}

void BrowseForDirectory(HWND page) {
  char file[kTextCapacity] = "*.*";
  OPENFILENAMEA request;
  ZeroMemory(&request, sizeof request);
  request.lStructSize = kOpenFileNameSize;
  request.hwndOwner = page;
  request.lpstrFilter = "*.*\0*.*\0";  // one pair; the literal's own NUL ends the list
  request.lpstrFile = file;
  request.nMaxFile = kTextCapacity;
  request.lpstrTitle = "Select directory";
  request.Flags = kBrowseFlags;
  request.lpfnHook = BrowseHookProc;
  // OFN_NOCHANGEDIR asks the dialog to put the current directory back; Wine's old-style
  // dialog leaves it where the user went, so it is put back here as well.
  char current[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, current);
  BOOL chosen = RunOpenDialog(&request);
  if (length > 0 && length < MAX_PATH) SetCurrentDirectoryA(current);
  if (chosen && g_setup.installDir[0] != '\0')
    SetDlgItemTextA(page, kIdDirectoryEdit, g_setup.installDir);
  SetFocus(GetDlgItem(page, kIdDirectoryEdit));
}
