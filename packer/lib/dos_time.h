// File times as entries carry them.
//
// The stub adds six hours to the stored DOS time (carrying hours 24 to 29 into the next
// day, kq::AdjustDosTime) and stamps the result as the file's UTC last-write time. So
// the packer stores each file's UTC time six hours earlier, in DOS form: two-second
// steps (odd seconds round down), 1980 to 2107.
#ifndef KQPACK_DOS_TIME_H
#define KQPACK_DOS_TIME_H

#include <cstdint>
#include <optional>
#include <string>

namespace kqpack {

struct DosStamp {
  uint16_t date = 0;  // bits 15-9 years since 1980, 8-5 month, 4-0 day
  uint16_t time = 0;  // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
};

// Seconds since 1970-01-01 00:00:00 UTC.
using UnixTime = int64_t;

// The earliest and latest installed times that a stored stamp can give.
constexpr UnixTime kEarliestInstalledTime = 315532800 + 6 * 3600;  // 1980-01-01 06:00:00
constexpr UnixTime kLatestInstalledTime = 4354819198;              // 2107-12-31 23:59:58

// Plain conversions between a UTC time and a DOS stamp (no six hours involved). The
// time must lie within the DOS range, 1980-01-01 to 2107-12-31.
DosStamp ToDosStamp(UnixTime utc);
UnixTime FromDosStamp(DosStamp stamp);

struct StoredTime {
  DosStamp stamp;
  bool clamped = false;  // the time lay outside the range and was moved to its edge
};

// The stamp to store so that the stub stamps the installed file with `installed`.
StoredTime StoredStampFor(UnixTime installed);

// The time the stub gives a file from its stored stamp (six hours later, with carry).
UnixTime InstalledTimeOf(DosStamp stored);

// "YYYY-MM-DD HH:MM:SS", UTC.
std::string FormatUtc(UnixTime utc);

// SOURCE_DATE_EPOCH: a decimal count of seconds; nothing else is accepted.
std::optional<UnixTime> ParseSourceDateEpoch(const std::string& text);

}  // namespace kqpack

#endif
