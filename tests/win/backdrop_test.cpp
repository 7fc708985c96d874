// The backdrop window on its own, in this process: the band arithmetic of its gradient,
// the window as created (class, title, place, the start command it posts), what its
// paint leaves on the screen, and the position lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/setup_state.h"
#include "ui/backdrop.h"
#include "ui/backdrop_bands.h"

namespace {

TEST(BackdropBands, FollowTheClientHeight) {
  const struct {
    int height;
    int bandHeight;
    int bands;
    int lastBlue;
    int pastBottom;  // how far the last band reaches below the client area
  } cases[] = {
      {200, 1, 200, 56, 0},
      {700, 3, 234, 22, 2},
      {1000, 4, 250, 6, 0},
      {1099, 4, 275, 0, 1},
      {219, 1, 219, 37, 0},  // fewer rows than bands per height: bands of one pixel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bandHeight, kq::BackdropBandHeight(c.height)) << "height " << c.height;
    std::vector<kq::BackdropBand> bands;
    kq::BackdropBand band;
    while (kq::BackdropBandAt(c.height, static_cast<int>(bands.size()), &band)) bands.push_back(band);
    ASSERT_EQ(static_cast<size_t>(c.bands), bands.size()) << "height " << c.height;
    for (size_t i = 0; i < bands.size(); ++i) {
      ASSERT_EQ(static_cast<int>(i) * c.bandHeight, bands[i].top) << "height " << c.height << " band " << i;
      ASSERT_EQ(bands[i].top + c.bandHeight, bands[i].bottom) << "height " << c.height << " band " << i;
      // One step darker per band, black from the 256th band on.
      int blue = i < 255 ? 255 - static_cast<int>(i) : 0;
      ASSERT_EQ(blue, bands[i].blue) << "height " << c.height << " band " << i;
    }
    EXPECT_EQ(255, bands.front().blue) << "height " << c.height;
    EXPECT_EQ(c.lastBlue, bands.back().blue) << "height " << c.height;
    EXPECT_EQ(c.height + c.pastBottom, bands.back().bottom) << "height " << c.height;
  }
  // A client area of no height still has bands one pixel high, and none to paint.
  EXPECT_EQ(1, kq::BackdropBandHeight(0));
  kq::BackdropBand band;
  EXPECT_EQ(0, kq::BackdropBandAt(0, 0, &band));
}

HWND FindBackdrop() { return FindWindowA(kBackdropClassName, nullptr); }

// Takes the queued messages for the window off its queue without dispatching them (the
// start command would run the install sequence) and returns the WM_COMMANDs found.
std::vector<WPARAM> TakeCommands(HWND window) {
  std::vector<WPARAM> commands;
  MSG message;
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    if (message.message == WM_COMMAND)
      commands.push_back(message.wParam);
    else if (message.message != WM_TIMER)
      DispatchMessageA(&message);
  }
  return commands;
}

bool AtFullScreen(HWND window, std::string* where) {
  RECT r;
  GetWindowRect(window, &r);
  *where = std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
  return r.left == 0 && r.top == 0 && r.right == GetSystemMetrics(SM_CXSCREEN) &&
         r.bottom == GetSystemMetrics(SM_CYSCREEN);
}

// The bounding box of the pixels of one colour.
struct Ink {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  void Add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// The pixels of `text` drawn white on black, on a bitmap of its own, in a font made from
// the title's LOGFONT: every field 0 but height -36, weight 700, pitch and family 0x22
// and the face "Times New Roman".
Ink InkOfTitle(HDC screen, const char* text) {
  LOGFONTA logFont = {};
  logFont.lfHeight = -36;
  logFont.lfWeight = 700;
  logFont.lfPitchAndFamily = 0x22;
  lstrcpyA(logFont.lfFaceName, "Times New Roman");
  HFONT font = CreateFontIndirectA(&logFont);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ keptFont = SelectObject(dc, font);
  SIZE extent = {};
  GetTextExtentPoint32A(dc, text, lstrlenA(text), &extent);
  // A margin of a line's height on each side: a glyph may reach past its advance.
  const int margin = extent.cy;
  RECT area = {0, 0, extent.cx + 2 * margin, extent.cy + 2 * margin};
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right, area.bottom);
  HGDIOBJ keptBitmap = SelectObject(dc, bitmap);
  FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutA(dc, margin, margin, text, lstrlenA(text));
  Ink ink;
  for (int y = 0; y < area.bottom; ++y)
    for (int x = 0; x < area.right; ++x)
      if (GetPixel(dc, x, y) == RGB(255, 255, 255)) ink.Add(x, y);
  SelectObject(dc, keptBitmap);
  SelectObject(dc, keptFont);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  return ink;
}

// One window per process: the position lock is program-wide and set once.
class Backdrop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lstrcpyA(g_setup.appName, "WWWWWW");
    lstrcpyA(g_setup.appBy, "WWWWWWWWWW by KQ");
    module_ = GetModuleHandleA(nullptr);
    atom_ = RegisterBackdropClass(module_);
    // The start command is taken off the queue, never dispatched: the actions must not run.
    const BackdropActions actions = {[](HWND) {
                                       ADD_FAILURE() << "the start action ran";
                                       return 0;
                                     },
                                     [] { ADD_FAILURE() << "the cleanup action ran"; }};
    created_ = CreateBackdropWindow(module_, actions);
    window_ = FindBackdrop();
    char title[64] = "";
    if (window_) GetWindowTextA(window_, title, sizeof title);
    title_ = title;
    if (window_) commands_ = TakeCommands(window_);
  }

  static HINSTANCE module_;
  static ATOM atom_;
  static int created_;
  static HWND window_;
  static std::string title_;
  static std::vector<WPARAM> commands_;
};

HINSTANCE Backdrop::module_;
ATOM Backdrop::atom_;
int Backdrop::created_;
HWND Backdrop::window_;
std::string Backdrop::title_;
std::vector<WPARAM> Backdrop::commands_;

TEST_F(Backdrop, IsCreatedVisibleAtFullScreenAndPostsTheStartCommand) {
  ASSERT_NE(0, atom_);
  ASSERT_EQ(1, created_);
  ASSERT_NE(nullptr, window_);
  EXPECT_EQ("KQSetup", title_);
  WNDCLASSA windowClass;
  ASSERT_TRUE(GetClassInfoA(module_, kBackdropClassName, &windowClass));
  EXPECT_EQ(static_cast<UINT>(CS_HREDRAW | CS_VREDRAW), windowClass.style);
  EXPECT_EQ(GetStockObject(LTGRAY_BRUSH), windowClass.hbrBackground);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), windowClass.hCursor);
  EXPECT_NE(nullptr, windowClass.hIcon);
  EXPECT_EQ(LoadIconA(module_, MAKEINTRESOURCEA(300)), windowClass.hIcon) << "icon 300";
  LONG style = GetWindowLongA(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_FALSE(style & WS_SYSMENU) << "no system menu, no window buttons";
  EXPECT_EQ(0, GetWindowLongA(window_, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE);
  std::string where;
  EXPECT_TRUE(AtFullScreen(window_, &where)) << where;
  // Exactly one start command waited in the queue: WM_COMMAND 100.
  ASSERT_EQ(1u, commands_.size());
  EXPECT_EQ(static_cast<WPARAM>(kStartCommand), commands_[0]);
}

// What the screen shows after a paint, read back pixel by pixel.
TEST_F(Backdrop, PaintsTheGradientTheNameAndTheByLine) {
  ASSERT_NE(nullptr, window_);
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
  RECT client;
  GetClientRect(window_, &client);
  HDC dc = GetDC(window_);
  const int x = 2;  // left of the name and of the by-line
  COLORREF top = GetPixel(dc, x, 0);
  EXPECT_EQ(RGB(0, 0, 255), top) << std::hex << top;
  // Down the left edge the blue falls band by band and never rises.
  const int bandHeight = kq::BackdropBandHeight(client.bottom);
  int previous = 256;
  for (int y = 0; y < client.bottom && y < 255 * bandHeight; y += bandHeight) {
    COLORREF colour = GetPixel(dc, x, y);
    ASSERT_EQ(0, GetRValue(colour) | GetGValue(colour)) << "y " << y;
    ASSERT_EQ(previous - 1, GetBValue(colour)) << "y " << y;
    previous = GetBValue(colour);
  }
  // White name pixels only inside 326-380, dark red shadow pixels only inside 330-380.
  Ink white, red;
  for (int y = 250; y < 460 && y < client.bottom; ++y)
    for (int xx = 0; xx < client.right; xx += 1) {
      COLORREF colour = GetPixel(dc, xx, y);
      if (colour == RGB(255, 255, 255))
        white.Add(xx, y);
      else if (colour == RGB(128, 0, 0))
        red.Add(xx, y);
    }
  EXPECT_GE(white.top, 326);
  EXPECT_LT(white.bottom, 380);
  EXPECT_GT(white.bottom, white.top) << "the name is drawn in white";
  EXPECT_GE(red.top, 330);
  EXPECT_LT(red.bottom, 380);
  EXPECT_GT(red.bottom, red.top) << "the shadow is drawn in dark red";
  // The white name lies 2 pixels left of and 4 above the dark red one. Where the two
  // overlap the white covers the red, so the shadow's own edges are its right and bottom.
  EXPECT_EQ(white.right + 2, red.right) << "the shadow 2 pixels to the right";
  EXPECT_EQ(white.bottom + 4, red.bottom) << "the shadow 4 pixels lower";
  // The title font: the name spans what it spans drawn alone in a font made from the
  // title's LOGFONT (36 pixels, bold).
  Ink alone = InkOfTitle(dc, g_setup.appName);
  EXPECT_NEAR(alone.Width(), white.Width(), 1) << "a bold name";
  EXPECT_NEAR(alone.Height(), white.Height(), 1) << "36 pixels high";
  // The by-line: white pixels between bottom - 30 and bottom - 10, from x = 20 on.
  int byLine = 0, byLineLeft = client.right;
  for (int y = client.bottom - 40; y < client.bottom; ++y)
    for (int xx = 0; xx < client.right / 2; ++xx)
      if (GetPixel(dc, xx, y) == RGB(255, 255, 255)) {
        ++byLine;
        EXPECT_GE(y, client.bottom - 30);
        EXPECT_LT(y, client.bottom - 10);
        byLineLeft = std::min(byLineLeft, xx);
      }
  EXPECT_GT(byLine, 0);
  EXPECT_GE(byLineLeft, 20);
  ReleaseDC(window_, dc);
}

// After the first change (the showing) every change gets the locked flags, whole: what
// the caller asked for is dropped.
TEST_F(Backdrop, ALaterPositionChangeGetsTheLockedFlagsWhole) {
  ASSERT_NE(nullptr, window_);
  WINDOWPOS position = {window_, nullptr, 100, 80, 300, 200, SWP_SHOWWINDOW | SWP_NOZORDER};
  EXPECT_EQ(0, SendMessageA(window_, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position)));
  // SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOOWNERZORDER, and nothing else.
  EXPECT_EQ(0x20Bu, position.flags) << std::hex << position.flags;
}

TEST_F(Backdrop, StaysAtFullScreenWhateverIsAsked) {
  ASSERT_NE(nullptr, window_);
  const struct {
    const char* row;
    void (*ask)(HWND);
  } asks[] = {
      {"SetWindowPos move and size", [](HWND w) { SetWindowPos(w, nullptr, 100, 80, 300, 200, SWP_NOZORDER); }},
      {"MoveWindow", [](HWND w) { MoveWindow(w, 50, 50, 640, 480, TRUE); }},
      {"maximise", [](HWND w) { ShowWindow(w, SW_SHOWMAXIMIZED); }},
      {"minimise", [](HWND w) { ShowWindow(w, SW_MINIMIZE); }},
      {"restore", [](HWND w) { ShowWindow(w, SW_RESTORE); }},
      {"move only", [](HWND w) { SetWindowPos(w, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
  };
  for (const auto& ask : asks) {
    ask.ask(window_);
    TakeCommands(window_);
    std::string where;
    EXPECT_TRUE(AtFullScreen(window_, &where)) << ask.row << ": " << where;
  }
}

}  // namespace
