/*
 * Turns a PackStatus into one line of text and keeps it redrawn on stderr. The callback takes the
 * time since its ProgressLine was made, has DescribeProgress build the text and draws it over the
 * line before. It holds a pointer to that ProgressLine, so it must not be called once the object
 * is gone.
 */
#include "pack_progress.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace kqpack {
namespace {

std::string TimeLeft(double seconds) {
  // Rounds to the nearest second but not below 1, so 0.2 s reads "1 s"; 3725 s gives "1 h 2 min",
  // its seconds dropped.
  const unsigned long whole = std::max(1ul, static_cast<unsigned long>(seconds + 0.5));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string ByteCount(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DescribeProgress(const PackStatus& status, double elapsedSeconds) {
  // With nothing to pack this is 100, which also avoids dividing by zero; otherwise it rounds
  // down, 12.5 of 40 MiB giving 31.
  const unsigned percent =
      status.bytesTotal == 0 ? 100 : static_cast<unsigned>(status.bytesDone * 100 / status.bytesTotal);
  std::string line = "kqpack: " + ByteCount(status.bytesDone) + " of " + ByteCount(status.bytesTotal) + " (" +
                     std::to_string(percent) + "%), " + std::to_string(status.entriesWritten) + " of " +
                     std::to_string(status.entriesTotal) + " entries written";
  if (status.caching) line += ", " + std::to_string(status.fromCache) + " from the cache";
  if (elapsedSeconds >= 1 && status.bytesDone > 0 && status.bytesDone < status.bytesTotal) {
    // Assumes the pace so far holds: 10 s for 25 of 100 MiB leaves 10 * 75 / 25 = 30 s.
    const double left = elapsedSeconds * static_cast<double>(status.bytesTotal - status.bytesDone) /
                        static_cast<double>(status.bytesDone);
    line += ", about " + TimeLeft(left) + " left";
  }
  return line;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (enabled_ && shown_) std::cerr << "\r\033[K" << std::flush;
}

PackProgress ProgressLine::Callback() {
  if (!enabled_) return nullptr;
  return [this](const PackStatus& status) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The carriage return and the erase to the line's end keep a shorter text from leaving the
    // tail of a longer one.
    std::cerr << "\r\033[K" << DescribeProgress(status, elapsed) << std::flush;
    shown_ = true;
  };
}

}  // namespace kqpack
