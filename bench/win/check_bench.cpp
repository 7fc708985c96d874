// Setup's integrity check of a whole installer, under Wine, timed:
//   wine kq_check_bench.exe SETUP.EXE [RUNS]
// opens SETUP.EXE as setup opens itself and runs the check that setup runs before it
// writes anything (CheckArchiveIntegrity), RUNS times (default 3; the first may read from
// disk, the others from the page cache). Prints each run's time, the result and the
// archive's size and rate. Run by hand on a large installer: bench/win/run-check.sh.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "archive/reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kq_check_bench SETUP.EXE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  int failed = 0;
  for (int run = 1; run <= runs; ++run) {
    ArchiveReader reader;
    if (!OpenArchiveReader(reader, argv[1])) {
      std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
      return 1;
    }
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    const int sound = CheckArchiveIntegrity(reader);
    QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    const double megabytes = (reader.fileSize - kq::kStubLength) / 1e6;
    std::printf("run %d: %s, %.1f MB behind the stub in %.3f s (%.0f MB/s)\n", run,
                sound ? "sound" : "REFUSED", megabytes, seconds, megabytes / seconds);
    CloseArchiveReader(reader);
    failed |= !sound;
  }
  return failed;
}
