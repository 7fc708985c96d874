// Numbered INI keys: "file" + suffix in [Uninstall] and [Copymode], "link"/"linkfile" +
// suffix in [Links]. The n-th item of a sequence (from 0) gets the suffix FormatKeySuffix
// writes for n. Suffixes use only the 30 characters 'a' (97) to '~' (126), which every
// ANSI code page keeps as they are: one character for the first 30 items, then two
// ("aa", "ab", ... "a~", "ba", ...) for the next 900, then three for the next 27,000.
// Logs written before held one character from 97 up to 255 ("legacy" letters); those
// above 126 are lead bytes on Japanese, Chinese and Korean Windows, where the profile
// functions lose them, so they are read back but never written any more.
// This header is portable C++: the stub, the packer and the host tests all include it.
#ifndef KQSETUP_CODEC_KEY_NAMES_H
#define KQSETUP_CODEC_KEY_NAMES_H

#include <stdint.h>

namespace kq {

const uint32_t kKeyLetterFirst = 'a';
const uint32_t kKeyLetterCount = 30;  // 'a' to '~'
const uint32_t kMaxKeySuffixLength = 3;
// Items a sequence has room for: 30 + 30^2 + 30^3.
const uint32_t kKeySequenceLength =
    kKeyLetterCount + kKeyLetterCount * kKeyLetterCount +
    kKeyLetterCount * kKeyLetterCount * kKeyLetterCount;
// The legacy sequence: single letters from 97 to 255.
const uint32_t kLegacyKeySequenceLength = 159;

// Writes the suffix of item `index` and a terminating NUL into `out` (room for
// kMaxKeySuffixLength + 1 characters); returns its length, or 0 (and writes only the
// NUL) for an index past kKeySequenceLength.
uint32_t FormatKeySuffix(uint32_t index, char* out);

}  // namespace kq

#endif
