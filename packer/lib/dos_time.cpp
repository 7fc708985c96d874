#include "dos_time.h"

#include <cstdio>

#include "codec/format.h"

namespace kqpack {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr UnixTime kSixHours = 6 * 3600;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year eras of
// 146,097 days whose years start on 1 March (so the leap day ends each year).
int64_t DaysFromCivil(CivilDate date) {
  int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  // The - 399 makes the division round down for negative years: -1 gives era -1, not 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  unsigned monthFromMarch = date.month > 2 ? date.month - 3 : date.month + 9;
  // (153 * m + 2) / 5 counts the days before month m from March: 0, 31, 61, 92 and so on.
  int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. Without the last term the era's final day,
  // 146096, would give year 400 instead of 399.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned monthFromMarch = static_cast<unsigned>((5 * dayOfYear + 2) / 153);
  unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Rounds towards minus infinity, so a time before 1970 keeps a second of day from 0 to 86399: -1
// gives day -1 and second 86399.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

DosStamp ToDosStamp(UnixTime utc) {
  int64_t days = FloorDiv(utc, kSecondsPerDay);
  int64_t seconds = utc - days * kSecondsPerDay;
  CivilDate date = CivilFromDays(days);
  DosStamp stamp;
  stamp.date = static_cast<uint16_t>(((date.year - 1980) << 9) | (date.month << 5) | date.day);
  stamp.time = static_cast<uint16_t>(((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) |
                                     ((seconds % 60) / 2));
  return stamp;
}

UnixTime FromDosStamp(DosStamp stamp) {
  CivilDate date{1980 + (stamp.date >> 9), (stamp.date >> 5) & 0x0Fu, stamp.date & 0x1Fu};
  int64_t seconds = (stamp.time >> 11) * 3600 + ((stamp.time >> 5) & 0x3F) * 60 + (stamp.time & 0x1F) * 2;
  return DaysFromCivil(date) * kSecondsPerDay + seconds;
}

StoredTime StoredStampFor(UnixTime installed) {
  StoredTime result;
  if (installed < kEarliestInstalledTime) {
    installed = kEarliestInstalledTime;
    result.clamped = true;
  } else if (installed > kLatestInstalledTime) {
    installed = kLatestInstalledTime;
    result.clamped = true;
  }
  // Clamping has to come before this shift: the earliest time, 06:00 on 1980-01-01, then lands on
  // 00:00 that day, the first stamp the format holds.
  result.stamp = ToDosStamp(installed - kSixHours);
  return result;
}

UnixTime InstalledTimeOf(DosStamp stored) {
  kq::AdjustDosTime(&stored.date, &stored.time);
  return FromDosStamp(stored);
}

std::string FormatUtc(UnixTime utc) {
  int64_t days = FloorDiv(utc, kSecondsPerDay);
  int64_t seconds = utc - days * kSecondsPerDay;
  CivilDate date = CivilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::optional<UnixTime> ParseSourceDateEpoch(const std::string& text) {
  // Eighteen digits stay below 2^63, so the sum below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  UnixTime value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace kqpack
