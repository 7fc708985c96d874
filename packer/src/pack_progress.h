// The line `kqpack build` keeps redrawn on stderr while it packs, when stderr is a
// terminal: input bytes done of all (encoded or taken from the stream cache), entries
// written, how many came from the cache, and the time left at the pace so far.
#ifndef KQPACK_PACK_PROGRESS_H
#define KQPACK_PACK_PROGRESS_H

#include <chrono>
#include <string>

#include "pack_pipeline.h"

namespace kqpack {

// "kqpack: 12.5 MiB of 40.0 MiB (31%), 2 of 5 entries written, 1 from the cache, about
// 8 s left"; the time left once a second has passed and some bytes are done, the cache
// only when one is in use.
std::string DescribeProgress(const PackStatus& status, double elapsedSeconds);

// "1.5 KiB", "12.5 MiB", "999 bytes".
std::string ByteCount(uint64_t bytes);

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (kqpack passes whether stderr is a terminal).
  explicit ProgressLine(bool enabled);
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // What the packing calls; null when nothing is shown.
  PackProgress Callback();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kqpack

#endif
