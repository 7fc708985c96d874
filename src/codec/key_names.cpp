/*
 * Turns an item's index into its key suffix: finds the length first, then fills the base-30 digits
 * from the right.
 */
#include "key_names.h"

namespace kq {

uint32_t FormatKeySuffix(uint32_t index, char* out) {
  uint32_t length = 1;
  uint32_t span = kKeyLetterCount;  // items with suffixes of this length
  while (index >= span) {
    // Index 30 becomes 0 at length 2, hence "aa".
    index -= span;
    span *= kKeyLetterCount;
    if (++length > kMaxKeySuffixLength) {
      out[0] = 0;
      return 0;
    }
  }
  out[length] = 0;
  for (uint32_t i = length; i-- > 0;) {
    out[i] = static_cast<char>(kKeyLetterFirst + index % kKeyLetterCount);
    index /= kKeyLetterCount;
  }
  return length;
}

}  // namespace kq
