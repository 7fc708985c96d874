#include "ui/license.h"

#include "base/names.h"
#include "base/setup_state.h"

namespace {

const int kIdLicenseText = 1010;

void RefuseLicense(HWND dialog, const char* text, const char* caption) {
  MessageBoxA(dialog, text, caption, MB_OK);
  PostQuitMessage(0);
}

// The text is held only while the dialog opens: a buffer of the file's size plus one.
void LoadLicenseText(HWND dialog) {
  HANDLE file = CreateFileA(g_setup.licensePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    RefuseLicense(dialog, "Error accessing License.txt", kSetupErrorCaption);
    return;
  }
  DWORD size = GetFileSize(file, NULL);
  // INVALID_FILE_SIZE plus one would wrap to an empty buffer.
  HGLOBAL block = size == INVALID_FILE_SIZE ? NULL : GlobalAlloc(GMEM_MOVEABLE, size + 1);
  char* text = block != NULL ? static_cast<char*>(GlobalLock(block)) : NULL;
  if (text == NULL) {
    if (block != NULL) GlobalFree(block);
    CloseHandle(file);
    RefuseLicense(dialog, "Can't get memory", kSetupErrorCaption);
    return;
  }
  DWORD got = 0;
  if (!ReadFile(file, text, size, &got, NULL)) {
    GlobalUnlock(block);
    GlobalFree(block);
    CloseHandle(file);
    RefuseLicense(dialog, kSetupErrorCaption, "File Error");
    return;
  }
  CloseHandle(file);
  text[got] = '\0';  // got never exceeds size
  SetDlgItemTextA(dialog, kIdLicenseText, text);
  SetFocus(GetDlgItem(dialog, kIdLicenseText));  // PAGE DOWN scrolls the text
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      LoadLicenseText(dialog);
      break;  // FALSE: the focus stays on the text
    case WM_COMMAND: {
      // Enter (IDOK), Escape and the close box (IDCANCEL) end nothing.
      int id = LOWORD(wParam);
      if (id == kLicenseAccept || id == kLicenseExitSetup) EndDialog(dialog, id);
      break;
    }
  }
  return FALSE;
}
