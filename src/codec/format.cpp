#include "format.h"

namespace kq {

uint32_t MapAttributes(uint8_t stored) {
  unsigned a = stored;
  uint32_t result = 0;
  if (a >= kAttrArchive) { result |= kAttrArchive; a -= kAttrArchive; }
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

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows' reserved device names; a step is one when the part before its first dot,
// trailing blanks dropped, is one of them ("nul", "Com1.log", "LPT1 .txt").
static bool IsDeviceStep(const char* step, uint32_t length) {
  uint32_t base = 0;
  while (base < length && step[base] != '.') ++base;
  while (base > 0 && step[base - 1] == ' ') --base;
  static const char kThreeLetter[4][4] = {"CON", "PRN", "AUX", "NUL"};
  static const char kNumbered[2][4] = {"COM", "LPT"};
  char name[4];
  if (base == 3) {
    for (uint32_t i = 0; i < 3; ++i) name[i] = UpperAscii(step[i]);
    for (unsigned k = 0; k < 4; ++k)
      if (name[0] == kThreeLetter[k][0] && name[1] == kThreeLetter[k][1] && name[2] == kThreeLetter[k][2])
        return true;
  }
  if (base == 4 && step[3] >= '1' && step[3] <= '9') {
    for (uint32_t i = 0; i < 3; ++i) name[i] = UpperAscii(step[i]);
    for (unsigned k = 0; k < 2; ++k)
      if (name[0] == kNumbered[k][0] && name[1] == kNumbered[k][1] && name[2] == kNumbered[k][2])
        return true;
  }
  return false;
}

static StoredNameFault FindStepFault(const char* step, uint32_t length) {
  if (length == 1 && step[0] == '.') return NameHasDotStep;
  if (length == 2 && step[0] == '.' && step[1] == '.') return NameHasParentStep;
  if (length > 0 && (step[length - 1] == '.' || step[length - 1] == ' ')) return NameStepEndsInDotOrBlank;
  if (IsDeviceStep(step, length)) return NameHasDevice;
  return NamePlaceable;
}

StoredNameFault FindStoredNameFault(const char* name, uint32_t length) {
  if (length == 0) return NameEmpty;
  if (name[0] == '\\' || name[0] == '/') return NameAbsolute;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ':') return NameHasColon;
    if (c < 0x20) return NameHasControl;
  }
  // Byte by byte: a double-byte character's trail byte may look like a backslash and
  // split a step in two, which can only refuse more, never let a ".." through.
  uint32_t stepStart = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != '\\' && name[i] != '/') continue;
    StoredNameFault fault = FindStepFault(name + stepStart, i - stepStart);
    if (fault != NamePlaceable) return fault;
    stepStart = i + 1;
  }
  return NamePlaceable;
}

}  // namespace kq
