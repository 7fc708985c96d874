// Setup's extraction of one large entry, under Wine, with the process's peak memory:
//   wine kq_extract_bench.exe SETUP.EXE TARGET [INDEX]
// extracts entries 0 to INDEX - 1 (default 2: the script and the license) beside TARGET,
// then entry INDEX to TARGET, and prints the time that entry took and the process's
// peak private bytes (PeakPagefileUsage) and peak working set. Run by hand on a large
// installer; bench/run-bench.sh shows how.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extract_call.h"
#include "codec/format.h"
#include "base/setup_state.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kq_extract_bench SETUP.EXE TARGET [INDEX]\n");
    return 2;
  }
  const std::string program = argv[1];
  const std::string target = argv[2];
  const int index = argc > 3 ? std::atoi(argv[3]) : 2;
  for (int i = 0; i <= index; ++i) {
    char path[kTextCapacity];
    std::string name = i == index ? target : target + ".entry" + std::to_string(i);
    std::snprintf(path, sizeof path, "%s", name.c_str());
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int result = kqtest::ExtractFrom(program.c_str(), path, i == 0 ? kqtest::kFirstEntry : Overwrite, "");
    QueryPerformanceCounter(&end);
    if (result != 1) {
      std::fprintf(stderr, "entry %d: extraction failed\n", i);
      return 1;
    }
    if (i == index)
      std::printf("entry %d: %.2f s\n", i, static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  }
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  std::printf("peak private bytes: %.2f MiB\npeak working set: %.2f MiB\n",
              counters.PeakPagefileUsage / 1048576.0, counters.PeakWorkingSetSize / 1048576.0);
  return 0;
}
