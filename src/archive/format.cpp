/*
 * Turns the raw fields of an archive entry's head into values fit for the target file. Extraction
 * maps the attributes and shifts the DOS time once the stream has decoded, while the name check
 * runs before a payload path is logged or written. The functions share no state.
 */
#include "format.h"

namespace kq {

uint32_t MapAttributes(uint8_t stored) {
  unsigned a = stored;
  uint32_t result = 0;
  // Flags come off from the highest down, as each comparison relies on the larger ones being gone
  // already.
  if (a >= kAttrArchive) { result |= kAttrArchive; a -= kAttrArchive; }
  // Directory and volume bits are removed without reaching the result.
  if (a >= kAttrDirectory) a -= kAttrDirectory;
  if (a >= kAttrVolume) a -= kAttrVolume;
  if (a >= kAttrSystem) { result |= kAttrSystem; a -= kAttrSystem; }
  if (a >= kAttrHidden) { result |= kAttrHidden; a -= kAttrHidden; }
  if (a == kAttrReadOnly) result |= kAttrReadOnly;
  return result != 0 ? result : kFileAttributeNormal;
}

static unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

void AdjustDosTime(uint16_t* dosDate, uint16_t* dosTime) {
  const unsigned kSixHours = 0x3000;  // 6 in the hours field, bits 15 to 11
  uint16_t time = static_cast<uint16_t>(*dosTime + kSixHours);
  unsigned hours = time >> 11;
  // Stored hours 18 to 23 arrive here as 24 to 29; anything else was no valid hour.
  if (hours < 24 || hours > 29) {
    *dosTime = time;
    return;
  }
  // The shift passed midnight: 20:00 on 31 December 1999 gives hour 26, so 02:00 on 1 January
  // 2000.
  unsigned year = 1980 + (*dosDate >> 9);
  unsigned month = (*dosDate >> 5) & 0x0F;
  unsigned day = *dosDate & 0x1F;
  if (day < DaysInMonth(year, month)) {
    ++day;
  } else {
    day = 1;
    if (month < 12) {
      ++month;
    } else {
      month = 1;
      if (year == 1980 + 127) {  // no next year in the date word: leave it as it was
        *dosTime = time;
        return;
      }
      ++year;
    }
  }
  *dosDate = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  *dosTime = static_cast<uint16_t>(((hours - 24) << 11) | (time & 0x07FF));
}

bool IsSafeStoredName(const char* name, uint32_t length) {
  if (length == 0 || name[0] == '\\' || name[0] == '/') return false;
  uint32_t componentStart = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    // The end counts as a closing backslash, so the last component is tested too: "a\.." is
    // refused at i = 4 with componentStart 2.
    unsigned char c = i < length ? static_cast<unsigned char>(name[i]) : '\\';
    if (c == ':' || (c < 0x20 && i < length)) return false;
    if (c == '\\' || c == '/') {
      uint32_t componentLength = i - componentStart;
      if (componentLength == 2 && name[componentStart] == '.' && name[componentStart + 1] == '.')
        return false;
      componentStart = i + 1;
    }
  }
  return true;
}

}  // namespace kq
