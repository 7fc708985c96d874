// Stored times: what the packer stores comes back, through the stub's six hours, as the
// source file's UTC time.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "codec/format.h"
#include "dos_time.h"

namespace {

using kqpack::UnixTime;

// The C library's UTC conversion, as an independent reference.
UnixTime Utc(int year, int month, int day, int hours, int minutes, int seconds) {
  // Zeroing the structure first leaves no field undefined, including those not set below.
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hours;
  fields.tm_min = minutes;
  fields.tm_sec = seconds;
  // timegm reads the fields as UTC, where mktime would apply the time zone of the machine running
  // the test.
  return timegm(&fields);
}

TEST(StoredTime, StubsSixHoursGiveBackTheSourceTime) {
  struct Case {
    const char* name;
    UnixTime source;
  };
  // Every source has even seconds, because a stamp counts in steps of two and an odd second could
  // not come back equal. The early hours matter most: taking six hours away there crosses into the
  // previous day, month or year.
  const Case kCases[] = {
      {"hour 3: stored the evening before", Utc(2024, 5, 10, 3, 17, 42)},
      {"hour 0", Utc(2024, 5, 10, 0, 0, 0)},
      {"hour 5, last stored hour 23", Utc(2024, 5, 10, 5, 59, 58)},
      {"hour 6: stored at midnight", Utc(2024, 5, 10, 6, 0, 0)},
      {"hour 14", Utc(2024, 5, 10, 14, 30, 2)},
      {"hour 23", Utc(2024, 5, 10, 23, 59, 58)},
      {"first of a month after 30 days", Utc(2024, 5, 1, 2, 0, 0)},
      {"new year's morning", Utc(2024, 1, 1, 4, 0, 0)},
      {"1 March after a leap day", Utc(2024, 3, 1, 2, 0, 0)},
      {"leap day morning", Utc(2024, 2, 29, 1, 0, 0)},
      {"1 March of a common year", Utc(2023, 3, 1, 1, 0, 0)},
      {"1 March 2000 (leap)", Utc(2000, 3, 1, 5, 0, 0)},
      {"1 March 2100 (common)", Utc(2100, 3, 1, 0, 0, 0)},
      {"earliest", kqpack::kEarliestInstalledTime},
      {"latest", kqpack::kLatestInstalledTime},
  };
  for (const Case& c : kCases) {
    kqpack::StoredTime stored = kqpack::StoredStampFor(c.source);
    EXPECT_FALSE(stored.clamped) << c.name;
    EXPECT_EQ(kqpack::InstalledTimeOf(stored.stamp), c.source) << c.name;
    // The top five bits of the time hold the hour. Adding 18 modulo 24 subtracts six without going
    // negative: hour 3 is stored as 21, hour 6 as 0.
    EXPECT_EQ(stored.stamp.time >> 11, (c.source / 3600 % 24 + 18) % 24) << c.name << ": stored hours";
  }
}

TEST(StoredTime, OddSecondsRoundDown) {
  // Second 59 is stored as 59 / 2 = 29 and comes back as 58.
  UnixTime odd = Utc(2024, 5, 10, 12, 0, 59);
  EXPECT_EQ(kqpack::InstalledTimeOf(kqpack::StoredStampFor(odd).stamp), odd - 1);
}

TEST(StoredTime, TimesOutsideTheRangeAreClamped) {
  struct Case {
    const char* name;
    UnixTime source, installed;
  };
  const Case kCases[] = {
      {"1970", 0, kqpack::kEarliestInstalledTime},
      {"before 1980", Utc(1979, 12, 31, 23, 0, 0), kqpack::kEarliestInstalledTime},
      {"1980-01-01 05:59:59", Utc(1980, 1, 1, 5, 59, 59), kqpack::kEarliestInstalledTime},
      {"2108", Utc(2108, 1, 1, 0, 0, 0), kqpack::kLatestInstalledTime},
      {"far future", Utc(2300, 6, 1, 0, 0, 0), kqpack::kLatestInstalledTime},
  };
  // The limits are checked against the C library first, so the rows that use them do not merely
  // compare the packer with itself. The lower one is 06:00 because its stored time, six hours
  // earlier, is the first moment a DOS date can express.
  EXPECT_EQ(kqpack::kEarliestInstalledTime, Utc(1980, 1, 1, 6, 0, 0));
  EXPECT_EQ(kqpack::kLatestInstalledTime, Utc(2107, 12, 31, 23, 59, 58));
  for (const Case& c : kCases) {
    kqpack::StoredTime stored = kqpack::StoredStampFor(c.source);
    EXPECT_TRUE(stored.clamped) << c.name;
    EXPECT_EQ(kqpack::InstalledTimeOf(stored.stamp), c.installed) << c.name;
  }
}

TEST(DosStamp, AgreesWithTheCLibraryAcrossTheRange) {
  // A stride that is no whole number of days or hours walks through every field.
  for (UnixTime t = Utc(1980, 1, 1, 0, 0, 0); t <= Utc(2107, 12, 31, 23, 59, 58); t += 86400 * 23 + 3607 * 3 + 1) {
    // Each step is 23 days, 3 hours and 22 seconds, which gives about two thousand samples. The
    // checks are ASSERTs, so a fault stops the walk at its first sample instead of being reported
    // for each one.
    std::tm fields{};
    gmtime_r(&t, &fields);
    kqpack::DosStamp stamp = kqpack::ToDosStamp(t);
    // The date packs the year since 1980 above four bits of month and five of day: 10 May 2024 is
    // 44, 5 and 10.
    ASSERT_EQ(stamp.date >> 9, unsigned(fields.tm_year + 1900 - 1980)) << t;
    ASSERT_EQ((stamp.date >> 5) & 0x0F, unsigned(fields.tm_mon + 1)) << t;
    ASSERT_EQ(stamp.date & 0x1F, unsigned(fields.tm_mday)) << t;
    ASSERT_EQ(stamp.time >> 11, unsigned(fields.tm_hour)) << t;
    ASSERT_EQ((stamp.time >> 5) & 0x3F, unsigned(fields.tm_min)) << t;
    ASSERT_EQ((stamp.time & 0x1F) * 2, unsigned(fields.tm_sec / 2 * 2)) << t;
    // This pair converts without the six hours, unlike StoredStampFor and InstalledTimeOf.
    ASSERT_EQ(kqpack::FromDosStamp(stamp), t - t % 2) << t;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    ASSERT_EQ(kqpack::FormatUtc(t), text);
  }
}

TEST(SourceDateEpoch, AcceptsOnlyDecimalSeconds) {
  struct Case {
    const char* text;
    bool ok;
    UnixTime value;
  };
  // The whole text must be digits, so a valid start as in "12a" or "1e9" is not enough. The row of
  // twenty nines is beyond any 64-bit integer and must be refused, not wrapped or cut to a limit.
  const Case kCases[] = {
      {"0", true, 0},          {"1700000000", true, 1700000000}, {"", false, 0},
      {"-5", false, 0},        {"12a", false, 0},                {" 12", false, 0},
      {"1e9", false, 0},       {"0x10", false, 0},               {"99999999999999999999", false, 0},
  };
  for (const Case& c : kCases) {
    std::optional<UnixTime> parsed = kqpack::ParseSourceDateEpoch(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << "\"" << c.text << "\"";
    // The value is compared only when a result was both expected and returned; otherwise there is
    // nothing to dereference, or the check above has already failed.
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.value) << "\"" << c.text << "\"";
    }
  }
}

}  // namespace
