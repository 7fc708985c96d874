#include "ui/backdrop.h"

#include "base/names.h"
#include "base/progress.h"
#include "base/setup_state.h"
#include "ui/backdrop_bands.h"
#include "ui/controls.h"

const char kBackdropClassName[] = "SetupWClass";
const char kBackdropCleanupTitle[] = "Setup is cleaning up...";

namespace {

// What the window runs, as its creator handed it over.
BackdropActions g_actions;
HWND g_window;

// Where the window is in its run. Each message that drives it acts in one phase only, so
// that nothing another program posts, and no close request, can start the sequence a
// second time, end it half-way or run the cleanup before it is done.
enum BackdropPhase {
  Waiting,     // for the start command
  Installing,  // the install sequence runs
  CleaningUp,  // completed: the cleanup timer runs
  Ending       // WM_DESTROY is posted
};
BackdropPhase g_phase = Waiting;

// What the progress strip shows now (the file it names, the bar's fill), to draw it
// again only when that changes; its font, made at the first drawing and kept; and the
// tick counts of the last handling of messages and the last drawing.
unsigned g_drawnFiles;
int g_drawnFill;
HFONT g_progressFont;
DWORD g_lastPump;
DWORD g_lastDraw;
// Queued messages are handled at least this often during long work: well within the
// time after which a window that does not answer counts as hung.
const DWORD kPumpIntervalMs = 50;
// The strip is drawn at most this often (but always once the bar is full): small files
// can follow each other faster than a screen shows them, and each drawing of the strip
// costs about as much as placing a small file.
const DWORD kDrawIntervalMs = 50;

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

// The gradient of a client area `clientBottom` pixels high, within `area`.
void PaintGradient(HDC dc, int clientBottom, const RECT& area) {
  kq::BackdropBand band;
  for (int i = 0; kq::BackdropBandAt(clientBottom, i, &band); ++i) {
    if (band.bottom <= area.top || band.top >= area.bottom) continue;
    RECT part = {area.left, band.top < area.top ? area.top : band.top, area.right,
                 band.bottom > area.bottom ? area.bottom : band.bottom};
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, band.blue));
    FillRect(dc, &part, brush);
    DeleteObject(brush);
  }
}

int ProgressFill() {
  return kq::ProgressFill(g_progress.done, g_progress.total, kq::kProgressFillWidth);
}

// The progress strip (the file's name and the bar over the gradient), composed off the
// screen and put there in one copy, so that nothing flickers however often it changes.
void DrawProgress(HDC dc, const RECT& client) {
  if (g_progress.files == 0) return;
  const int left = kq::ProgressLeft(client.right);
  const int height = kq::kProgressBottom - kq::kProgressTop;
  HDC strip = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kq::kProgressWidth, height);
  HGDIOBJ keptBitmap = SelectObject(strip, bitmap);
  SetWindowOrgEx(strip, left, kq::kProgressTop, NULL);  // drawn in client coordinates
  RECT area = {left, kq::kProgressTop, left + kq::kProgressWidth, kq::kProgressBottom};
  PaintGradient(strip, client.bottom, area);

  if (!g_progressFont) g_progressFont = CreateBackdropFont(kByLineFontHeight, 0);
  SelectObject(strip, g_progressFont);
  SetBkMode(strip, TRANSPARENT);
  SetTextColor(strip, kTextColour);
  area.bottom = kq::kProgressBarTop;
  DrawTextA(strip, g_progress.name, -1, &area, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

  // The bar: white, the gradient again inside its one-pixel frame, the fill in white.
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RECT bar = {left, kq::kProgressBarTop, left + kq::kProgressWidth, kq::kProgressBottom};
  FillRect(strip, &bar, white);
  RECT inside = {left + 1, kq::kProgressBarTop + 1, left + kq::kProgressWidth - 1, kq::kProgressBottom - 1};
  PaintGradient(strip, client.bottom, inside);
  g_drawnFill = ProgressFill();
  RECT fill = {left + kq::kProgressBarInset, kq::kProgressBarTop + kq::kProgressBarInset,
               left + kq::kProgressBarInset + g_drawnFill, kq::kProgressBottom - kq::kProgressBarInset};
  FillRect(strip, &fill, white);
  g_drawnFiles = g_progress.files;

  BitBlt(dc, left, kq::kProgressTop, kq::kProgressWidth, height, strip, left, kq::kProgressTop, SRCCOPY);
  SelectObject(strip, keptBitmap);
  DeleteObject(bitmap);
  DeleteDC(strip);
}

// The whole client area is drawn at every paint, through a device context of its own
// rather than the paint's, which would clip to the part that needs it.
void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  PaintGradient(dc, client.bottom, client);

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
  DrawProgress(dc, client);
  ReleaseDC(window, dc);
  EndPaint(window, &paint);
}

// The program's queued messages, handled as the main loop would. A quit request found
// here is left for the main loop.
void HandleQueuedMessages() {
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void OnPositionChanging(WINDOWPOS* position) {
  if (!g_positionLocked)
    g_positionLocked = 1;
  else
    position->flags = kLockedPositionFlags;
}

void EndWindow(HWND window) {
  g_phase = Ending;
  PostToSelf(window, WM_DESTROY, 0);
}

// The start command: the whole installation runs here, once. Ending is a posted
// WM_DESTROY, which the main loop turns into the quit request.
void OnStart(HWND window) {
  if (g_phase != Waiting) return;
  g_phase = Installing;
  if (!g_actions.start(window)) {
    EndWindow(window);
    return;
  }
  g_phase = CleaningUp;
  SetWindowTextA(window, kBackdropCleanupTitle);
  SetTimer(window, kCleanupTimer, kCleanupDelayMs, NULL);
}

// The cleanup timer, or a close request once the installation is complete: the log
// moves, and the program ends. Before that a close request does nothing.
void OnCleanup(HWND window) {
  if (g_phase != CleaningUp) return;
  g_actions.cleanup();
  EndWindow(window);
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
    case WM_CLOSE:
      OnCleanup(window);
      return 0;
    case WM_DESTROY:
      if (g_phase == Ending) PostQuitMessage(g_setup.exitCode);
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
  g_window = CreateWindowExA(0, kBackdropClassName, kProductCaption, WS_VISIBLE, 0, 0,
                             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                             NULL, NULL, moduleHandle, NULL);
  return g_window != NULL;
}

void ShowPlacementProgress() {
  const int fill = ProgressFill();
  const DWORD now = GetTickCount();
  if (g_window && g_progress.files && (g_progress.files != g_drawnFiles || fill != g_drawnFill) &&
      (now - g_lastDraw >= kDrawIntervalMs || fill == kq::kProgressFillWidth)) {
    g_lastDraw = now;
    RECT client;
    GetClientRect(g_window, &client);
    HDC dc = GetDC(g_window);
    DrawProgress(dc, client);
    ReleaseDC(g_window, dc);
  }
  if (now - g_lastPump >= kPumpIntervalMs) {
    HandleQueuedMessages();
    g_lastPump = GetTickCount();
  }
}
