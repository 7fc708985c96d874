// Setup's placement with the backdrop's progress and without it, side by side in one
// process under Wine:
//   wine kq_progress_bench.exe SETUP.EXE WORK_DIR [RUNS]
// unpacks the script and the license of SETUP.EXE into WORK_DIR, then places its payload
// into WORK_DIR\app RUNS times each way (default 3), in turns, the directory emptied
// before each run: with the progress hook the backdrop window draws from and without it,
// the window shown in both. Prints each run's time, the medians and their ratio.
// bench/progress_bench.sh packs the two payloads and runs it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/placement.h"
#include "archive/reader.h"
#include "base/progress.h"
#include "base/setup_state.h"
#include "kqtest.h"
#include "ui/backdrop.h"

namespace {

int NoStart(HWND) { return 0; }
void NoCleanup() {}

// Paints the window and takes its start command off the queue, undispatched.
void SettleWindow() {
  MSG message;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 500) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message != WM_COMMAND) DispatchMessageA(&message);
    Sleep(10);
  }
}

// One placement of the payload; its wall-clock time in seconds, or -1 when it failed.
double PlaceOnce(const std::string& program, const std::string& work, bool withProgress) {
  kqtest::RemoveTree(work + "\\app");
  std::snprintf(g_setup.scriptPath, kTextCapacity, "%s\\Uninstal.inf", work.c_str());
  std::snprintf(g_setup.licensePath, kTextCapacity, "%s\\License.txt", work.c_str());
  std::snprintf(g_setup.installDir, kInstallDirCapacity, "%s\\app", work.c_str());
  g_progress = PlacementProgress();
  g_progress.show = withProgress ? ShowPlacementProgress : nullptr;
  ArchiveReader reader;
  if (!OpenArchiveReader(reader, program.c_str())) return -1;
  double seconds = -1;
  if (ExtractNextEntry(reader, g_setup.scriptPath, Overwrite) && ExtractNextEntry(reader, g_setup.licensePath, Overwrite)) {
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    if (std::getenv("KQ_TIME_HEADS")) {
      QueryPerformanceCounter(&start);
      PayloadNamesConvert(g_setup, reader);  // the same walk over the heads as the total's
      QueryPerformanceCounter(&end);
      std::printf("the heads alone: %.1f ms\n", 1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart);
    }
    QueryPerformanceCounter(&start);
    int placed = PlacePayloadFiles(g_setup, reader);
    QueryPerformanceCounter(&end);
    if (placed == 1) seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  }
  CloseArchiveReader(reader);
  g_progress.show = nullptr;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kq_progress_bench SETUP.EXE WORK_DIR [RUNS]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string work = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  CreateDirectoryA(work.c_str(), nullptr);
  lstrcpyA(g_setup.appName, "Progress Bench");
  lstrcpyA(g_setup.appBy, "KQSetup");
  HINSTANCE module = GetModuleHandleA(nullptr);
  const BackdropActions actions = {NoStart, NoCleanup};
  if (!RegisterBackdropClass(module) || !CreateBackdropWindow(module, actions)) {
    std::fprintf(stderr, "the backdrop window could not be made\n");
    return 1;
  }
  SettleWindow();
  std::vector<double> with, without;
  for (int run = 1; run <= runs; ++run) {
    // In turns, the order swapped every run, so that neither way always goes first.
    for (int way = 0; way < 2; ++way) {
      const bool withProgress = (way == 0) == (run % 2 == 1);
      const double seconds = PlaceOnce(program, work, withProgress);
      if (seconds < 0) {
        std::fprintf(stderr, "run %d: placement failed\n", run);
        return 1;
      }
      (withProgress ? with : without).push_back(seconds);
      std::printf("run %d %s progress: %.3f s\n", run, withProgress ? "with" : "without", seconds);
      std::fflush(stdout);
    }
  }
  const double a = Median(with), b = Median(without);
  std::printf("median with progress %.3f s, without %.3f s, ratio %.4f\n", a, b, a / b);
  kqtest::RemoveTree(work + "\\app");
  return 0;
}
