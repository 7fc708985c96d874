// The shared format helpers: attribute cascade, six-hour adjustment, stored-name rule.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codec/format.h"
#include "codec/key_names.h"
#include "stored_name_cases.h"

namespace {

// The rows pin three outcomes. Bits outside 0x27 are dropped, a remainder of zero becomes 0x80,
// and 0x40 gives a fixed 0x26. The fixed value ignores the low bits: 0xFF has the read-only bit
// set, yet 0x26 lacks it.
TEST(MapAttributes, FollowsTheCascade) {
  struct Case {
    uint8_t stored;
    uint32_t expected;
    const char* why;
  };
  const Case kCases[] = {
      {0x20, 0x20, "archive"},
      {0x00, 0x80, "nothing kept: normal"},
      {0x21, 0x21, "archive and read-only"},
      {0x10, 0x80, "the directory bit is dropped"},
      {0x08, 0x80, "the volume bit is dropped"},
      {0x18, 0x80, "directory and volume dropped"},
      {0x27, 0x27, "archive, system, hidden, read-only"},
      {0x3F, 0x27, "all six bits: directory and volume dropped"},
      {0x01, 0x01, "read-only alone"},
      {0x03, 0x03, "hidden and read-only"},
      {0x06, 0x06, "system and hidden"},
      {0x40, 0x26, "0x40 gives archive, system and hidden"},
      {0xFF, 0x26, "high bits run down the cascade as 0x40 does"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(kq::MapAttributes(c.stored), c.expected) << "0x" << std::hex << unsigned{c.stored} << ": " << c.why;
}

// Packs a DOS date: years since 1980 from bit 9, month from bit 5, day in the low five bits.
// Date(2024, 5, 10) is 44 << 9 | 5 << 5 | 10 = 0x58AA. Nothing is range-checked, and seven bits of
// year end at 2107.
uint16_t Date(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved, so an odd second would be rounded down; the rows below use even ones.
// Time(17, 48, 0) is 0x8E00.
uint16_t Time(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

TEST(AdjustDosTime, AddsSixHoursCarryingIntoTheNextDay) {
  struct Case {
    const char* name;
    uint16_t date, time, expectedDate, expectedTime;
  };
  // The carry starts at 18:00, where 18 + 6 reaches 24. Minutes and seconds pass through
  // unchanged, and the day, month and year roll over by the calendar. In the last row the year
  // field is already at its maximum of 127, so there is no later date to carry into.
  const Case kCases[] = {
      {"17:48 stays on the day", Date(2024, 5, 10), Time(17, 48, 0), Date(2024, 5, 10), Time(23, 48, 0)},
      {"00:00 becomes 06:00", Date(2024, 5, 10), Time(0, 0, 0), Date(2024, 5, 10), Time(6, 0, 0)},
      {"18:00 is midnight next day", Date(2024, 5, 10), Time(18, 0, 0), Date(2024, 5, 11), Time(0, 0, 0)},
      {"end of a 30-day month", Date(2024, 4, 30), Time(22, 10, 10), Date(2024, 5, 1), Time(4, 10, 10)},
      {"end of the year", Date(2023, 12, 31), Time(23, 59, 58), Date(2024, 1, 1), Time(5, 59, 58)},
      {"28 Feb of a leap year", Date(2024, 2, 28), Time(20, 0, 0), Date(2024, 2, 29), Time(2, 0, 0)},
      {"29 Feb of a leap year", Date(2024, 2, 29), Time(19, 0, 0), Date(2024, 3, 1), Time(1, 0, 0)},
      {"28 Feb of a common year", Date(2023, 2, 28), Time(20, 0, 0), Date(2023, 3, 1), Time(2, 0, 0)},
      {"2000 is a leap year", Date(2000, 2, 28), Time(18, 30, 0), Date(2000, 2, 29), Time(0, 30, 0)},
      {"2100 is no leap year", Date(2100, 2, 28), Time(18, 30, 0), Date(2100, 3, 1), Time(0, 30, 0)},
      {"2107 has no next year: date kept, hours field 24",
       Date(2107, 12, 31), Time(18, 0, 0), Date(2107, 12, 31), static_cast<uint16_t>(24u << 11)},
  };
  for (const Case& c : kCases) {
    // AdjustDosTime rewrites both words in place, so it gets copies and the const row stays intact
    // for the comparison.
    uint16_t date = c.date, time = c.time;
    kq::AdjustDosTime(&date, &time);
    EXPECT_EQ(date, c.expectedDate) << c.name;
    EXPECT_EQ(time, c.expectedTime) << c.name;
  }
}

// The stub's rule, row by row of the table the Windows-side placement test runs too.
TEST(StoredNameRule, FindsEachFaultOfTheSharedTable) {
  for (const StoredNameCase& c : StoredNameCases()) {
    const uint32_t length = static_cast<uint32_t>(c.name.size());
    EXPECT_EQ(kq::FindStoredNameFault(c.name.data(), length), c.fault) << "\"" << c.name << "\"";
    // The yes-or-no form must agree with the detailed one: true exactly where the fault is
    // NamePlaceable.
    EXPECT_EQ(kq::IsSafeStoredName(c.name.data(), length), c.fault == kq::NamePlaceable)
        << "\"" << c.name << "\"";
  }
}

}  // namespace

namespace {

TEST(KeySuffix, RunsThroughOneTwoAndThreeLettersOfThePortableRange) {
  struct Case {
    uint32_t index;
    const char* expected;
  };
  // With 30 characters from 'a' to '~', one letter covers 0 to 29, two cover 30 to 929 and three
  // cover 930 to 27929. Index 961 is 31 past the first three-letter suffix, and 31 = 1 * 30 + 1,
  // hence "abb". Past the end the result is an empty string of length 0.
  const Case kCases[] = {
      {0, "a"},      {25, "z"},      {26, "{"},     {29, "~"},     {30, "aa"},
      {31, "ab"},    {59, "a~"},     {60, "ba"},    {929, "~~"},   {930, "aaa"},
      {961, "abb"},  {27929, "~~~"}, {27930, ""},   {0xFFFFFFFFu, ""},
  };
  for (const Case& c : kCases) {
    // The 'x' filling makes a missing terminator show up in the string comparison.
    char out[kq::kMaxKeySuffixLength + 1] = {'x', 'x', 'x', 'x'};
    uint32_t length = kq::FormatKeySuffix(c.index, out);
    EXPECT_STREQ(out, c.expected) << c.index;
    EXPECT_EQ(length, std::string(c.expected).size()) << c.index;
  }
}

TEST(KeySuffix, EveryItemHasItsOwnSuffixOfPortableCharacters) {
  std::set<std::string> seen;
  // Asserts stop the test at the first bad item, which avoids thousands of repeated failures.
  for (uint32_t i = 0; i < kq::kKeySequenceLength; ++i) {
    char out[kq::kMaxKeySuffixLength + 1];
    ASSERT_NE(kq::FormatKeySuffix(i, out), 0u) << i;
    for (const char* p = out; *p; ++p) ASSERT_TRUE(*p >= 'a' && *p <= '~') << i;
    // insert reports false in .second when the set already holds the suffix.
    ASSERT_TRUE(seen.insert(out).second) << "suffix of item " << i << " repeats: " << out;
  }
  // The total is 30 + 900 + 27000, the one-, two- and three-letter suffixes together.
  EXPECT_EQ(kq::kKeySequenceLength, 27930u);
}

}  // namespace
