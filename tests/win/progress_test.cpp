// Placement's progress: the bar's arithmetic, what placement reports through its hook,
// the backdrop while the install sequence runs (what it draws, the messages it answers
// and those it refuses), and end to end: a packed installer of one large file and 100
// small ones driven through its wizard while a probe sends messages to the backdrop.
#include <gtest/gtest.h>

#include <windows.h>
#include <prsht.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/progress.h"
#include "base/setup_state.h"
#include "host_link.h"
#include "kqtest.h"
#include "pilot.h"
#include "setup_image.h"
#include "ui/backdrop.h"
#include "ui/backdrop_bands.h"

namespace {

using kqtest::Entry;

const int kInnerWidth = kq::kProgressFillWidth;

TEST(ProgressBar, TheFillFollowsTheBytesPlaced) {
  const unsigned long long kGiB = 1ull << 30;
  const struct {
    unsigned long long done, total;
    int width, fill;
  } rows[] = {
      {0, 100, 476, 0},
      {50, 100, 476, 238},
      {99, 100, 476, 471},
      {100, 100, 476, 476},
      {0, 0, 476, 476},        // nothing to place: full at once
      {7, 5, 476, 476},        // more than the headers said: full, not past it
      {4 * kGiB, 8 * kGiB, 476, 238},  // beyond 32 bits
      {1, 3000000000ull, 476, 0},
      {2999999999ull, 3000000000ull, 476, 475},  // one byte short is not full
      {(1ull << 40) - 1, 1ull << 40, 2047, 2046},
      {1500000000ull, 3000000000ull, 2047, 1023},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    EXPECT_EQ(rows[i].fill, kq::ProgressFill(rows[i].done, rows[i].total, rows[i].width)) << "row " << i;
  // Byte by byte over a total that needs scaling, the fill never falls back and reaches
  // the width only at the end.
  const unsigned long long total = 5 * kGiB + 12345;
  int previous = 0;
  for (unsigned long long done = 0; done < total; done += total / 1000) {
    int fill = kq::ProgressFill(done, total, 476);
    ASSERT_GE(fill, previous) << done;
    ASSERT_LT(fill, 476) << done;
    previous = fill;
  }
  EXPECT_EQ(476, kq::ProgressFill(total, total, 476));
}

// What placement reported, one row per call of the hook.
struct Report {
  unsigned files;
  std::string name;
  unsigned long long done, total;
};
std::vector<Report> g_reports;
void RecordReport() {
  g_reports.push_back({g_progress.files, g_progress.name, g_progress.done, g_progress.total});
}

std::string Noise(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>(seed >> 16);
  }
  return data;
}

// Runs setup's steps up to and through placement on a fixture program, with `hook` as
// the progress hook from the start (setup sets it before the first read).
int PlaceWithHook(const std::string& program, const std::string& dir, void (*hook)()) {
  g_progress = PlacementProgress();
  g_progress.show = hook;
  g_reports.clear();
  std::strcpy(g_setup.scriptPath, (dir + "\\Uninstal.inf").c_str());
  std::strcpy(g_setup.licensePath, (dir + "\\License.txt").c_str());
  std::strcpy(g_setup.installDir, (dir + "\\app").c_str());
  ArchiveReader reader;
  if (!OpenArchiveReader(reader, program.c_str())) return -1;
  int result = -2;
  if (ExtractNextEntry(reader, g_setup.scriptPath, Overwrite) && ExtractNextEntry(reader, g_setup.licensePath, Overwrite)) {
    g_reports.clear();  // the script and the license are not the payload
    result = PlacePayloadFiles(g_setup, reader);
  }
  CloseArchiveReader(reader);
  g_progress.show = nullptr;
  return result;
}

const std::vector<Entry> kPayload = {
    {"big.bin", Noise(300000, 1)}, {"a.txt", "ten bytes!"}, {"sub\\empty.txt", ""},
    {"c.txt", std::string(5000, 'c')}, {"d.bin", Noise(150001, 2)}};

std::vector<Entry> WithScript(const std::string& script, const std::vector<Entry>& payload) {
  std::vector<Entry> entries = {{"setup.inf", script}, {"License.txt", "terms\r\n"}};
  entries.insert(entries.end(), payload.begin(), payload.end());
  return entries;
}

TEST(PlacementProgressReports, EachFileByNameAndTheBytesAtLeastEvery64KiB) {
  const std::string dir = kqtest::ScratchDir("progress-reports");
  const std::string program = kqtest::WriteProgram(dir + "\\setup.exe", WithScript("[Install]\r\nFileNum=5\r\n", kPayload));
  g_setup.silent = 0;
  ASSERT_EQ(1, PlaceWithHook(program, dir, RecordReport));
  unsigned long long total = 0;
  for (const Entry& entry : kPayload) total += entry.data.size();
  ASSERT_FALSE(g_reports.empty());
  // The first report of each file comes before any of its bytes, under its name.
  std::vector<std::string> names;
  unsigned long long before = 0;
  for (size_t i = 0; i < g_reports.size(); ++i) {
    const Report& report = g_reports[i];
    ASSERT_EQ(total, report.total) << "report " << i;
    if (i > 0) {
      ASSERT_GE(report.done, g_reports[i - 1].done) << "report " << i;
      ASSERT_LE(report.done - g_reports[i - 1].done, 65536u) << "report " << i;
    }
    if (names.size() < report.files) {
      ASSERT_EQ(names.size() + 1, report.files) << "report " << i;
      ASSERT_EQ(before, report.done) << "report " << i << ": " << report.name;
      before += kPayload[names.size()].data.size();
      names.push_back(report.name);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"big.bin", "a.txt", "sub\\empty.txt", "c.txt", "d.bin"}), names);
  // The last report: every file there, every byte counted.
  EXPECT_EQ(5u, g_reports.back().files);
  EXPECT_EQ(total, g_reports.back().done);
  EXPECT_EQ(kPayload[4].data, kqtest::ReadText(dir + "\\app\\d.bin"));
  kqtest::RemoveTree(dir);
}

TEST(PlacementProgressReports, ASilentSetupCountsNothing) {
  const std::string dir = kqtest::ScratchDir("progress-silent");
  const std::string program = kqtest::WriteProgram(dir + "\\setup.exe", WithScript("[Install]\r\nFileNum=5\r\n", kPayload));
  g_setup.silent = 1;
  ASSERT_EQ(1, PlaceWithHook(program, dir, nullptr));
  g_setup.silent = 0;
  EXPECT_EQ(0u, g_progress.files);
  EXPECT_EQ(0u, g_progress.done);
  EXPECT_EQ(0u, g_progress.total);
  EXPECT_EQ(kPayload[0].data, kqtest::ReadText(dir + "\\app\\big.bin"));
  kqtest::RemoveTree(dir);
}

// A file that is there already and kept (copy mode 3) counts as placed, so that the bar
// still ends full; its bytes are not written.
TEST(PlacementProgressReports, AKeptFileCountsAsPlaced) {
  const std::string dir = kqtest::ScratchDir("progress-kept");
  const std::string program = kqtest::WriteProgram(
      dir + "\\setup.exe", WithScript("[Install]\r\nFileNum=5\r\n[Copymode]\r\nfilea=3\r\n", kPayload));
  CreateDirectoryA((dir + "\\app").c_str(), nullptr);
  kqtest::WriteText(dir + "\\app\\big.bin", "the user's own");
  g_setup.silent = 0;
  ASSERT_EQ(1, PlaceWithHook(program, dir, RecordReport));
  unsigned long long total = 0;
  for (const Entry& entry : kPayload) total += entry.data.size();
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(total, g_reports.back().total);
  EXPECT_EQ(total, g_reports.back().done) << "the bar ends short by the kept file";
  EXPECT_EQ("the user's own", kqtest::ReadText(dir + "\\app\\big.bin"));
  kqtest::RemoveTree(dir);
}

// The sizes are taken before placement from the heads; a damaged one is still reported
// once, by placement, and setup's silence is as it was.
TEST(PlacementProgressReports, ADamagedHeadIsReportedOnce) {
  const std::string dir = kqtest::ScratchDir("progress-damaged");
  const std::string program = kqtest::WriteProgram(dir + "\\setup.exe", WithScript("[Install]\r\nFileNum=5\r\n", kPayload));
  kqtest::Bytes bytes = kqtest::ReadBytes(program);
  bytes.resize(bytes.size() - 10);  // the last entry runs past the end
  kqtest::WriteBytes(program, bytes);
  g_setup.silent = 0;
  std::vector<kqtest::Box> boxes;
  {
    kqtest::BoxAnswerer answerer({IDOK});
    EXPECT_EQ(0, PlaceWithHook(program, dir, RecordReport));
    boxes = answerer.Boxes();
  }
  EXPECT_EQ(0, g_setup.silent);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("File Error!", boxes[0].text.substr(0, boxes[0].text.find('\n'))) << boxes[0].text;
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(4u, g_reports.back().files) << "placement reached the damaged entry";
  kqtest::RemoveTree(dir);
}

int g_checkReports = 0;
void CountCheckReport() { ++g_checkReports; }

// The check of the whole file before anything is unpacked reports once per 64 KiB block
// it reads, so the program's messages are handled meanwhile; without a hook it reads the
// same and reports nothing.
TEST(IntegrityCheckReports, OncePerBlockRead) {
  auto bytes = [](const std::string& text) { return kqtest::Bytes(text.begin(), text.end()); };
  kqpack::EncoderOptions greedy;
  greedy.parse = kqpack::Parse::Greedy;
  const kqtest::Bytes image = kqpack::BuildSetupImage(
      kqtest::FakeStub(),
      {{{"setup.inf", {0x5A6C, 0x8E0F}, 0x20}, bytes("[Install]\r\nFileNum=1\r\n")},
       {{"License.txt", {0x5A6C, 0x8E0F}, 0x20}, bytes("terms\r\n")},
       {{"noise.bin", {0x5A6C, 0x8E0F}, 0x20}, bytes(Noise(700000, 3))}},
      greedy);
  const std::string dir = kqtest::ScratchDir("progress-check");
  const std::string program = dir + "\\setup.exe";
  kqtest::WriteBytes(program, image);
  const size_t blocks = (image.size() - kq::kStubLength + 65535) / 65536;
  const struct {
    const char* row;
    void (*hook)();
    int reports;
  } rows[] = {{"with a hook", CountCheckReport, static_cast<int>(blocks)}, {"silent", nullptr, 0}};
  for (const auto& row : rows) {
    g_progress = PlacementProgress();
    g_progress.show = row.hook;
    g_checkReports = 0;
    ArchiveReader reader;
    ASSERT_TRUE(OpenArchiveReader(reader, program.c_str())) << row.row;
    EXPECT_EQ(kq::RecordValid, reader.recordState) << row.row;
    EXPECT_EQ(1, CheckArchiveIntegrity(reader)) << row.row;
    CloseArchiveReader(reader);
    EXPECT_EQ(row.reports, g_checkReports) << row.row << ": " << blocks << " blocks";
  }
  g_progress.show = nullptr;
  kqtest::RemoveTree(dir);
}

// The pixels of the progress strip, as the window's own device context shows them.
struct Strip {
  int expected = -2;     // what the bytes placed call for when it was read
  int fill = -1;         // white pixels from the inner bar's left edge on, in its middle row
  bool fillWhole = false;  // and none after them
  int nameInk = 0;       // white pixels on the name line
  COLORREF afterFill = 0;  // the colour right of the fill
  bool framed = false;   // the bar's frame white all round, the gap inside it not
};

Strip ReadStrip(HDC dc, int clientRight) {
  Strip strip;
  const int left = kq::ProgressLeft(clientRight) + kq::kProgressBarInset;
  const int row = (kq::kProgressBarTop + kq::kProgressBottom) / 2;
  int x = 0;
  while (x < kInnerWidth && GetPixel(dc, left + x, row) == RGB(255, 255, 255)) ++x;
  strip.fill = x;
  strip.afterFill = x < kInnerWidth ? GetPixel(dc, left + x, row) : 0;
  strip.fillWhole = true;
  for (int rest = x; rest < kInnerWidth; ++rest)
    if (GetPixel(dc, left + rest, row) == RGB(255, 255, 255)) strip.fillWhole = false;
  const int outer = kq::ProgressLeft(clientRight), right = outer + kq::kProgressWidth - 1;
  const int middle = outer + kq::kProgressWidth / 2;
  const COLORREF white = RGB(255, 255, 255);
  strip.framed = GetPixel(dc, middle, kq::kProgressBarTop) == white &&
                 GetPixel(dc, middle, kq::kProgressBottom - 1) == white && GetPixel(dc, outer, row) == white &&
                 GetPixel(dc, right, row) == white && GetPixel(dc, middle, kq::kProgressBarTop + 1) != white &&
                 GetPixel(dc, right - 1, row) != white;
  for (int y = kq::kProgressTop; y < kq::kProgressBarTop; ++y)
    for (int xx = kq::ProgressLeft(clientRight); xx < kq::ProgressLeft(clientRight) + kq::kProgressWidth; ++xx)
      if (GetPixel(dc, xx, y) == RGB(255, 255, 255)) ++strip.nameInk;
  return strip;
}

// The longest time a window took to answer WM_NULL, sent from a thread of its own every
// `periodMs` until stopped.
class Probe {
 public:
  Probe(HWND window, DWORD periodMs) : window_(window), thread_([this, periodMs] { Run(periodMs); }) {}
  ~Probe() { Stop(); }
  // Stops the probe; messages sent to this thread meanwhile are answered, so that a
  // probe of a window of this thread is not left waiting.
  void Stop() {
    stop_ = true;
    MSG message;
    while (!ended_) {
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
      Sleep(1);
    }
    if (thread_.joinable()) thread_.join();
  }
  DWORD longest() const { return longest_; }
  int sent() const { return sent_; }
  int unanswered() const { return unanswered_; }

 private:
  void Run(DWORD periodMs) {
    while (!stop_) {
      DWORD_PTR result = 0;
      DWORD start = GetTickCount();
      LRESULT answered = SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
      DWORD took = GetTickCount() - start;
      ++sent_;
      if (!answered) ++unanswered_;
      longest_ = std::max<DWORD>(longest_, took);
      Sleep(periodMs);
    }
    ended_ = true;
  }
  HWND window_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> longest_{0};
  std::atomic<int> sent_{0};
  std::atomic<int> unanswered_{0};
  std::thread thread_;
};

// What the start action saw while it played a placement.
struct SequenceSeen {
  int starts = 0;
  int cleanups = 0;
  bool windowAlive = true;
  bool quitQueued = false;
  std::string titleDuring;
  Strip early, half, halfRepainted, end;
  DWORD longestWait = 0;
  int probes = 0;
  int unanswered = 0;
};
SequenceSeen g_seen;

// The strip once the hook has had the chance to draw what changed: it draws at most
// every 50 ms, so the read waits that long and reports once more.
Strip ReadAfterReport(HWND window, const RECT& client) {
  Sleep(60);
  g_progress.show();
  HDC dc = GetDC(window);
  Strip strip = ReadStrip(dc, client.right);
  ReleaseDC(window, dc);
  strip.expected = kq::ProgressFill(g_progress.done, g_progress.total, kInnerWidth);
  return strip;
}

// Plays a placement of 8 MiB in two files, with 10 ms of work per 64 KiB, while every
// message that could stop or restart it waits in the queue.
int PlayPlacement(HWND window) {
  ++g_seen.starts;
  PostMessageA(window, WM_COMMAND, kStartCommand, 0);
  PostMessageA(window, WM_CLOSE, 0, 0);
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // what Alt+F4 asks for
  PostMessageA(window, WM_TIMER, kCleanupTimer, 0);
  PostMessageA(window, WM_DESTROY, 0, 0);
  RECT client;
  GetClientRect(window, &client);
  Probe probe(window, 20);
  const unsigned long long total = 8 << 20;
  g_progress.total = total;
  g_progress.done = g_progress.next = 0;
  for (unsigned file = 1; file <= 2; ++file) {
    g_progress.files = file;
    std::strcpy(g_progress.name, file == 1 ? "first.bin" : "second\\file.txt");
    g_progress.show();
    while (g_progress.done < total * file / 2) {
      for (int block = 0; block < 16; ++block) CountPlacedBytes(4096);
      Sleep(10);
      if (g_seen.early.fill < 0 && g_progress.done >= total / 8) g_seen.early = ReadAfterReport(window, client);
    }
    if (file == 1) {
      g_seen.half = ReadAfterReport(window, client);
      // A paint of the whole window draws the strip as it stands.
      InvalidateRect(window, nullptr, TRUE);
      UpdateWindow(window);
      HDC dc = GetDC(window);
      g_seen.halfRepainted = ReadStrip(dc, client.right);
      ReleaseDC(window, dc);
      g_seen.halfRepainted.expected = g_seen.half.expected;
    }
  }
  // A full bar is drawn at once, whenever the last drawing was.
  g_progress.show();
  HDC dc = GetDC(window);
  g_seen.end = ReadStrip(dc, client.right);
  ReleaseDC(window, dc);
  g_seen.end.expected = kInnerWidth;
  probe.Stop();
  g_seen.longestWait = probe.longest();
  g_seen.probes = probe.sent();
  g_seen.unanswered = probe.unanswered();
  g_seen.windowAlive = IsWindow(window) != FALSE;
  MSG message;
  g_seen.quitQueued = PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
  char title[64] = "";
  GetWindowTextA(window, title, sizeof title);
  g_seen.titleDuring = title;
  return 1;
}

void CountCleanup() { ++g_seen.cleanups; }

// One window per process: the backdrop's phase is program-wide.
TEST(BackdropDuringTheSequence, DrawsTheProgressAnswersAndRefusesWhatWouldStopIt) {
  lstrcpyA(g_setup.appName, "Progress");
  lstrcpyA(g_setup.appBy, "by KQ");
  g_setup.exitCode = 37;
  g_progress = PlacementProgress();
  g_progress.show = ShowPlacementProgress;
  HINSTANCE module = GetModuleHandleA(nullptr);
  ASSERT_NE(0, RegisterBackdropClass(module));
  const BackdropActions actions = {PlayPlacement, CountCleanup};
  ASSERT_EQ(1, CreateBackdropWindow(module, actions));
  HWND window = FindWindowA(kBackdropClassName, nullptr);
  ASSERT_NE(nullptr, window);
  // The main loop, as setup runs it; once the sequence is done a close request ends it.
  MSG message;
  bool closeSent = false;
  int quitCode = -1;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      char title[64] = "";
      GetWindowTextA(window, title, sizeof title);
      if (!closeSent && std::string(title) == kBackdropCleanupTitle) {
        EXPECT_EQ(0, g_seen.cleanups) << "the cleanup waits for its timer or a close request";
        PostMessageA(window, WM_CLOSE, 0, 0);
        closeSent = true;
      }
      Sleep(5);
      continue;
    }
    if (message.message == WM_QUIT) {
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  g_progress.show = nullptr;
  EXPECT_EQ(1, g_seen.starts) << "the start command runs once";
  EXPECT_TRUE(g_seen.windowAlive);
  EXPECT_FALSE(g_seen.quitQueued) << "no close request ended the run";
  EXPECT_EQ("KQSetup", g_seen.titleDuring);
  EXPECT_TRUE(closeSent);
  EXPECT_EQ(1, g_seen.cleanups) << "the close request after the sequence cleans up, once";
  EXPECT_EQ(37, quitCode);
  // Messages were answered throughout.
  EXPECT_GT(g_seen.probes, 20);
  EXPECT_EQ(0, g_seen.unanswered);
  EXPECT_LT(g_seen.longestWait, 250u);
  // The bar: an eighth, a half (also after a paint of the whole window), full; each
  // fill exactly what the bytes placed say, the rest of the bar not white.
  const struct {
    const char* row;
    const Strip& strip;
    int fill;
  } strips[] = {
      {"early", g_seen.early, kInnerWidth / 8},
      {"half", g_seen.half, kInnerWidth / 2},
      {"half, repainted", g_seen.halfRepainted, kInnerWidth / 2},
      {"end", g_seen.end, kInnerWidth},
  };
  for (const auto& s : strips) {
    EXPECT_NEAR(s.fill, s.strip.expected, 1) << s.row;
    EXPECT_EQ(s.strip.expected, s.strip.fill) << s.row;
    EXPECT_TRUE(s.strip.fillWhole) << s.row;
    EXPECT_TRUE(s.strip.framed) << s.row;
    EXPECT_GT(s.strip.nameInk, 30) << s.row << ": the file's name is drawn";
    if (s.strip.fill < kInnerWidth) EXPECT_EQ(0, GetRValue(s.strip.afterFill) | GetGValue(s.strip.afterFill)) << s.row;
  }
  EXPECT_NE(g_seen.half.nameInk, g_seen.end.nameInk) << "the second file's name replaced the first";
  EXPECT_EQ(g_seen.half.nameInk, g_seen.halfRepainted.nameInk);
}


// End to end. The product (tests/win/progress_product.sh): Big.dat of 300,000,000 bytes,
// then 100 small files below small\, packed with kqpack's fast level.
const char kBigName[] = "Big.dat";
const size_t kBigSize = 300000000;
const int kSmallFiles = 100;
const char kInstallDir[] = "C:\\Progress Probe";

// The strip read from the screen, once.
struct ScreenStrip {
  DWORD at = 0;       // tick count
  int fill = -1;      // as Strip
  bool fillWhole = false;
  int nameLeft = 0, nameRight = -1;  // the name line's white pixels, left and right ends
};

ScreenStrip ReadScreenStrip(HWND backdrop) {
  ScreenStrip strip;
  strip.at = GetTickCount();
  RECT client;
  GetClientRect(backdrop, &client);
  POINT origin = {kq::ProgressLeft(client.right), kq::kProgressTop};
  ClientToScreen(backdrop, &origin);
  const int width = kq::kProgressWidth, height = kq::kProgressBottom - kq::kProgressTop;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ kept = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const DWORD* pixels = static_cast<const DWORD*>(bits);
  auto white = [&](int x, int y) { return (pixels[y * width + x] & 0xFFFFFF) == 0xFFFFFF; };
  const int row = (kq::kProgressBarTop + kq::kProgressBottom) / 2 - kq::kProgressTop;
  int x = 0;
  while (x < kInnerWidth && white(kq::kProgressBarInset + x, row)) ++x;
  strip.fill = x;
  strip.fillWhole = true;
  for (int rest = x; rest < kInnerWidth; ++rest)
    if (white(kq::kProgressBarInset + rest, row)) strip.fillWhole = false;
  strip.nameLeft = width;
  for (int y = 0; y < kq::kProgressBarTop - kq::kProgressTop; ++y)
    for (int xx = 0; xx < width; ++xx)
      if (white(xx, y)) {
        strip.nameLeft = std::min(strip.nameLeft, xx);
        strip.nameRight = std::max(strip.nameRight, xx);
      }
  SelectObject(memory, kept);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return strip;
}

// How wide `text` is drawn in the strip's font (the by-line's: 18 pixels, Times New
// Roman), from its first white pixel to its last.
int InkWidth(const char* text) {
  LOGFONTA logFont = {};
  logFont.lfHeight = -18;
  logFont.lfPitchAndFamily = 0x22;
  lstrcpyA(logFont.lfFaceName, "Times New Roman");
  HFONT font = CreateFontIndirectA(&logFont);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 600, 40);
  HGDIOBJ keptBitmap = SelectObject(dc, bitmap);
  HGDIOBJ keptFont = SelectObject(dc, font);
  RECT area = {0, 0, 600, 40};
  FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutA(dc, 20, 5, text, lstrlenA(text));
  int left = 600, right = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 600; ++x)
      if (GetPixel(dc, x, y) == RGB(255, 255, 255)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  SelectObject(dc, keptFont);
  SelectObject(dc, keptBitmap);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return right - left + 1;
}

// A picture of the screen for the README, when KQ_PROGRESS_SHOTS names a directory of
// the host: the host's ImageMagick takes it.
void Screenshot(const char* name) {
  const char* dir = std::getenv("KQ_PROGRESS_SHOTS");
  if (dir == nullptr || *dir == '\0') return;
  std::string command = std::string("Z:\\usr\\bin\\import -window root ") + dir + "/" + name + ".png";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST(ProgressEndToEnd, ALargeFileAndManySmallOnesInstallWhileTheBackdropAnswers) {
  const std::string program = kqtest::WinePathFromEnv("KQ_PROGRESS_PRODUCT");
  ASSERT_FALSE(program.empty()) << "KQ_PROGRESS_PRODUCT names no installer";
  const DWORD testStart = GetTickCount();
  pilot::Process process;
  ASSERT_TRUE(pilot::Start("\"" + program + "\"", &process));
  HWND backdrop = pilot::WaitBackdrop(process.id, 60000);  // after the check of 180 MB
  ASSERT_NE(nullptr, backdrop);
  HWND sheet = pilot::WaitSheet(process.id);
  ASSERT_NE(nullptr, sheet);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Welcome));
  pilot::PressButton(sheet, PSBTN_NEXT);
  HWND license = pilot::WaitWindow(process.id, "#32770", "Software License Agreement");
  ASSERT_NE(nullptr, license);
  pilot::Click(license, 101);  // Accept
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Directory));
  pilot::PressButton(sheet, PSBTN_NEXT);
  ASSERT_TRUE(pilot::WaitPage(sheet, pilot::Page::Finish));

  // From the first Finish to the completion message: the probe every 100 ms, the strip
  // read every 100 ms or so, one round of close requests while the big file is placed.
  std::vector<ScreenStrip> strips;
  pilot::Box completion;
  bool closeAsked = false, earlyShot = false, halfShot = false;
  DWORD placementStart = 0;
  {
    Probe probe(backdrop, 100);
    pilot::PressButton(sheet, PSBTN_FINISH);
    placementStart = GetTickCount();
    while (GetTickCount() - placementStart < 180000 && WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT) {
      completion = pilot::WaitMessageBox(process.id, "", 100);
      if (completion.window != nullptr) break;
      if (IsWindow(sheet) && IsWindowVisible(sheet)) continue;  // the wizard still covers the strip
      ScreenStrip strip = ReadScreenStrip(backdrop);
      strips.push_back(strip);
      if (!closeAsked && strip.fill > kInnerWidth / 5 && strip.fill < kInnerWidth * 3 / 5) {
        PostMessageA(backdrop, WM_CLOSE, 0, 0);
        PostMessageA(backdrop, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageA(backdrop, WM_SYSKEYDOWN, VK_F4, 1 << 29);  // Alt+F4
        closeAsked = true;
      }
      if (!earlyShot && strip.fill > kInnerWidth / 10) {
        Screenshot("progress-early");
        earlyShot = true;
      }
      if (!halfShot && strip.fill >= kInnerWidth / 2) {
        Screenshot("progress-half");
        halfShot = true;
      }
    }
    probe.Stop();
    const DWORD placementMs = GetTickCount() - placementStart;
    std::printf("longest wait for WM_NULL: %lu ms over %d probes in %lu ms from Finish to the completion message\n",
                probe.longest(), probe.sent(), placementMs);
    EXPECT_LT(probe.longest(), 1000u);
    EXPECT_EQ(0, probe.unanswered());
    EXPECT_GT(probe.sent(), 10) << "placement took " << placementMs << " ms";
  }
  ASSERT_NE(nullptr, completion.window) << "no completion message";
  EXPECT_EQ("Setup Complete", completion.caption);
  // The box stands over the strip: moved aside, it uncovers the bar, which is full.
  SetWindowPos(completion.window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Sleep(500);
  ScreenStrip end = ReadScreenStrip(backdrop);
  Screenshot("progress-end");
  pilot::Click(completion.window, IDOK);
  DWORD exitCode = 0xFFFF;
  EXPECT_TRUE(pilot::WaitExit(process, 40000, &exitCode));
  pilot::Close(process);
  EXPECT_EQ(0u, exitCode);
  std::printf("the test took %lu ms\n", GetTickCount() - testStart);

  // The bar advanced through several moments, never back, and ends full.
  EXPECT_TRUE(closeAsked) << "no sample caught the bar between a fifth and three fifths";
  std::vector<int> fills;
  for (const ScreenStrip& strip : strips) {
    if (strip.fill < 0) continue;
    EXPECT_TRUE(strip.fillWhole) << "at " << strip.at - placementStart << " ms";
    if (!fills.empty()) EXPECT_GE(strip.fill, fills.back()) << "at " << strip.at - placementStart << " ms";
    fills.push_back(strip.fill);
  }
  std::vector<int> distinct = fills;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GE(distinct.size(), 5u) << "the bar should advance visibly while the big file is placed";
  EXPECT_EQ(kInnerWidth, end.fill);
  EXPECT_TRUE(end.fillWhole);
  // The names: while the bar was part-way the big file's, as wide as its name drawn in
  // the strip's font; at the end a small file's.
  const int bigWidth = InkWidth(kBigName);
  const int smallWidth = InkWidth("small\\f050.txt");
  int bigSeen = 0;
  for (const ScreenStrip& strip : strips)
    if (strip.fill > 0 && strip.fill < kInnerWidth * 9 / 10 && std::abs(strip.nameRight - strip.nameLeft + 1 - bigWidth) <= 1)
      ++bigSeen;
  EXPECT_GE(bigSeen, 3) << "the big file's name, " << bigWidth << " pixels wide";
  EXPECT_NEAR(smallWidth, end.nameRight - end.nameLeft + 1, 1) << "the last small file's name";

  // Everything is in place: the close requests changed nothing.
  WIN32_FILE_ATTRIBUTE_DATA big = {};
  ASSERT_TRUE(GetFileAttributesExA((std::string(kInstallDir) + "\\" + kBigName).c_str(), GetFileExInfoStandard, &big));
  EXPECT_EQ(kBigSize, (static_cast<unsigned long long>(big.nFileSizeHigh) << 32) | big.nFileSizeLow);
  const std::string sources = program.substr(0, program.find_last_of('\\')) + "\\small";
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    ASSERT_EQ(kqtest::ReadText(sources + "\\" + name), kqtest::ReadText(std::string(kInstallDir) + "\\small\\" + name)) << name;
  }
  EXPECT_TRUE(kqtest::Exists(std::string(kInstallDir) + "\\Uninstal.inf")) << "the cleanup ran";
}
}  // namespace
