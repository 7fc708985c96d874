#include "ui/backdrop.h"

#include "base/names.h"
#include "base/setup_state.h"
#include "ui/backdrop_bands.h"
#include "ui/controls.h"

const char kBackdropClassName[] = "SetupWClass";
const char kBackdropCleanupTitle[] = "Setup is cleaning up...";

namespace {

// What the window runs, as its creator handed it over.
BackdropActions g_actions;

// Set by the window's first position change (its showing during creation); from then
// on every change keeps the window where it is, at 0, 0 with the screen's size.
int g_positionLocked = 0;
// Neither moved nor sized nor redrawn; changes of Z order and activation still apply.
const UINT kLockedPositionFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOOWNERZORDER;

// The name in large bold letters, drawn twice: dark red, then white 4 pixels higher and
// 2 further left, so the dark red shows as its shadow. The AppBy line sits near the
// bottom edge in the smaller font.
const int kNameTop = 330;
const int kNameBottom = 380;
const int kNameShadowOffset = 4;
const int kTitleFontHeight = -36;
const int kByLineFontHeight = -18;
const int kByLineLeft = 20;
const int kByLineAbove = 30;  // the line's top, above the client area's bottom
const int kByLineBelow = 10;  // its bottom
const COLORREF kShadowColour = RGB(128, 0, 0);
const COLORREF kTextColour = RGB(255, 255, 255);

void PostToSelf(HWND window, UINT message, WPARAM wParam) { PostMessageA(window, message, wParam, 0); }

HFONT CreateBackdropFont(int height, int weight) {
  LOGFONTA font = {};
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  lstrcpyA(font.lfFaceName, "Times New Roman");
  return CreateFontIndirectA(&font);
}

void PaintGradient(HDC dc, const RECT& client) {
  kq::BackdropBand band;
  for (int i = 0; kq::BackdropBandAt(client.bottom, i, &band); ++i) {
    RECT area = {client.left, band.top, client.right, band.bottom};
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, band.blue));
    FillRect(dc, &area, brush);
    DeleteObject(brush);
  }
}

// The whole client area is drawn at every paint, through a device context of its own
// rather than the paint's, which would clip to the part that needs it.
void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  PaintGradient(dc, client);

  HFONT titleFont = CreateBackdropFont(kTitleFontHeight, FW_BOLD);
  HGDIOBJ keptFont = SelectObject(dc, titleFont);
  SetBkMode(dc, TRANSPARENT);
  COLORREF keptColour = SetTextColor(dc, kShadowColour);
  RECT name = {client.left, kNameTop, client.right, kNameBottom};
  DrawTextA(dc, g_setup.appName, -1, &name, DT_CENTER);
  name.top -= kNameShadowOffset;
  name.right -= kNameShadowOffset;
  SetTextColor(dc, kTextColour);
  DrawTextA(dc, g_setup.appName, -1, &name, DT_CENTER);

  HFONT byLineFont = CreateBackdropFont(kByLineFontHeight, 0);
  SelectObject(dc, byLineFont);
  DeleteObject(titleFont);
  RECT byLine = {client.left + kByLineLeft, client.bottom - kByLineAbove, client.right,
                 client.bottom - kByLineBelow};
  DrawTextA(dc, g_setup.appBy, -1, &byLine, 0);

  SelectObject(dc, keptFont);
  DeleteObject(byLineFont);
  SetTextColor(dc, keptColour);
  ReleaseDC(window, dc);
  EndPaint(window, &paint);
}

void OnPositionChanging(WINDOWPOS* position) {
  if (!g_positionLocked)
    g_positionLocked = 1;
  else
    position->flags = kLockedPositionFlags;
}

// The start command: the whole installation runs here. Ending is a posted WM_DESTROY,
// which the main loop turns into the quit request.
void OnStart(HWND window) {
  if (!g_actions.start(window)) {
    PostToSelf(window, WM_DESTROY, 0);
    return;
  }
  SetWindowTextA(window, kBackdropCleanupTitle);
  SetTimer(window, kCleanupTimer, kCleanupDelayMs, NULL);
}

void OnCleanupTimer(HWND window) {
  g_actions.cleanup();
  PostToSelf(window, WM_DESTROY, 0);
}

}  // namespace

LRESULT CALLBACK BackdropWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      PostToSelf(window, WM_COMMAND, kStartCommand);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) != kStartCommand) break;
      OnStart(window);
      return 0;
    case WM_TIMER:
      OnCleanupTimer(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g_setup.exitCode);
      return 0;
    case WM_WINDOWPOSCHANGING:
      OnPositionChanging(reinterpret_cast<WINDOWPOS*>(lParam));
      return 0;
    case WM_PAINT:
      OnPaint(window);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

ATOM RegisterBackdropClass(HINSTANCE moduleHandle) {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = BackdropWindowProc;
  windowClass.hInstance = moduleHandle;
  windowClass.hIcon = LoadIconA(moduleHandle, MAKEINTRESOURCEA(kIconResource));
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  windowClass.lpszClassName = kBackdropClassName;
  return RegisterClassA(&windowClass);
}

// WS_VISIBLE alone: an overlapped window with a title bar and a border but no system
// menu and no window buttons, shown during its creation.
int CreateBackdropWindow(HINSTANCE moduleHandle, const BackdropActions& actions) {
  g_actions = actions;
  HWND window = CreateWindowExA(0, kBackdropClassName, kProductCaption, WS_VISIBLE, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                NULL, NULL, moduleHandle, NULL);
  return window != NULL;
}
