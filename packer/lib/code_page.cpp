/*
 * Converts text and names from UTF-8 to the bytes of one ANSI code page, and such bytes back to
 * UTF-8. ConvertText and ConvertName walk their input character by character: DecodeUtf8 yields
 * the code point, EncodeProblem yields its bytes or a message, and the first problem ends the
 * walk. ReadTextFile brings UTF-16 input into the UTF-8 form that walk expects. CodePage objects
 * hold only a pointer to constant tables, whose ascending order the binary searches here depend
 * on.
 */
#include "code_page.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace kqpack {
namespace {

using code_page_tables::kPageCount;
using code_page_tables::kPages;
using code_page_tables::kTrailCount;
using code_page_tables::kTrailFirst;

std::string ByteHex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// A character as messages show it: itself in quotes, and its number.
std::string Shown(char32_t c) {
  std::string text = "\"";
  // Control characters are shown by number alone, so they don't end up raw inside a message.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) text.clear();
  else AppendUtf8(text, c);
  return text.empty() ? CodePointName(c) : text + "\" (" + CodePointName(c) + ")";
}

// Why `c` cannot go into `page`'s bytes ("" when it can); *bytes gets them. `subject`
// says what must be ASCII without a code page.
std::string EncodeProblem(char32_t c, const CodePage* page, const char* subject, std::string* bytes) {
  if (c < 0x80) {
    *bytes = std::string(1, static_cast<char>(c));
    return "";
  }
  if (page == nullptr)
    return "holds " + Shown(c) + "; without --codepage " + subject +
           " must be ASCII (give the ANSI code page of the Windows it installs on, for example --codepage 1252)";
  *bytes = page->Encode(c);
  if (bytes->empty())
    return "holds " + Shown(c) + ", which code page " + std::to_string(page->number()) + " cannot hold";
  return "";
}

}  // namespace

std::string CodePointName(char32_t c) {
  char text[16];
  // Four digits is a minimum: U+00E9 is padded, while U+1F600 prints all five.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// `at` must lie inside `text`, because its byte is read before any length check. On a return of 0,
// *out is left untouched.
size_t DecodeUtf8(const std::string& text, size_t at, char32_t* out) {
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) {
    *out = first;
    return 1;
  }
  // A continuation byte (0x80 to 0xBF) gets length 0, as it cannot start a character. 0xC0 and
  // 0xC1 pass here and fail the smallest-value test below.
  size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || first > 0xF4 || at + length > text.size()) return 0;
  // Keeps the payload bits of the first byte. For C3 A9 the mask is 0x1F, giving 3; the loop then
  // makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // The smallest character that needs each length, indexed by length. C0 80 decodes to 0, which is
  // below 0x80, so it is refused as overlong.
  static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return length;
}

// Does not check `c`: a surrogate would be written as three bytes that DecodeUtf8 rejects, so
// callers must filter those first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t FoldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // not the multiplication sign
  if (c >= 0x100 && c <= 0x17F) {
    // Windows compares names in upper case: the dotless small i is I's, the dotted
    // capital I its own.
    if (c == 0x130) return c;
    if (c == 0x131) return 'i';
    // The small letter of this capital lies in Latin-1, outside the pair scheme below.
    if (c == 0x178) return 0xFF;
    // Pairs of capital and small letter: from 0x100 capitals are even, from 0x139 odd,
    // from 0x14A even again, from 0x179 odd; 0x138 (kra) and 0x149 stand alone.
    const bool oddCapitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // A capital moves up one, a small letter stays. 0x100 is even where capitals are even, so it
    // becomes 0x101; 0x139 is odd where capitals are odd, so it becomes 0x13A.
    return (c % 2 == 1) == oddCapitals ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek capitals
  // The accented Greek capitals do not share one distance to their small letters, so they need
  // offsets of their own.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // Cyrillic capitals
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // full-width A to Z
  return c;
}

bool IsAscii(const std::string& text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const CodePage* CodePage::Find(unsigned number) {
  // Made once, on first use; the tables themselves are constant data.
  static const std::deque<CodePage> pages = [] {
    std::deque<CodePage> all;
    for (unsigned i = 0; i < kPageCount; ++i) all.emplace_back(&kPages[i]);
    return all;
  }();
  for (const CodePage& page : pages)
    if (page.number() == number) return &page;
  return nullptr;
}

std::string CodePage::Numbers() {
  std::string list;
  for (unsigned i = 0; i < kPageCount; ++i) list += (i == 0 ? "" : ", ") + std::to_string(kPages[i].number);
  return list;
}

bool CodePage::IsLeadByte(unsigned char byte) const {
  const uint8_t* end = tables_->leads + tables_->leadCount;
  return std::binary_search(tables_->leads, end, byte);
}

std::string CodePage::Encode(char32_t c) const {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // The table keeps a character in 16 bits. Without this test the shift below would drop the high
  // bits, and U+1F600 would be looked up as U+F600.
  if (c > 0xFFFF) return "";
  const uint32_t key = static_cast<uint32_t>(c) << 16;
  const uint32_t* end = tables_->encode + tables_->encodeCount;
  // The key has zero low bits, so it sorts at or before each entry for `c`. For U+00E9 it is
  // 0x00E90000, and the search stops at an entry such as 0x00E900E9. When `c` has no entry, it
  // stops at a later character or at the end, which the next test catches.
  const uint32_t* found = std::lower_bound(tables_->encode, end, key);
  if (found == end || (*found >> 16) != c) return "";
  const uint32_t bytes = *found & 0xFFFF;
  if (bytes <= 0xFF) return std::string(1, static_cast<char>(bytes));
  return std::string{static_cast<char>(bytes >> 8), static_cast<char>(bytes & 0xFF)};
}

std::string CodePage::ToUtf8(const std::string& bytes) const {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    char32_t c = b < 0x80 ? b : tables_->single[b - 0x80];
    // A lead byte at the very end has no trail byte, so it is read alone through the single-byte
    // table.
    if (b >= 0x80 && IsLeadByte(b) && i + 1 < bytes.size()) {
      const unsigned char trail = static_cast<unsigned char>(bytes[i + 1]);
      if (trail >= kTrailFirst) {
        const size_t row = static_cast<size_t>(std::lower_bound(tables_->leads, tables_->leads + tables_->leadCount, b) -
                                               tables_->leads);
        // The table is laid out row by row: for the second lead byte (row 1) and a trail of
        // kTrailFirst + 3, the index is kTrailCount + 3.
        c = tables_->doubles[row * kTrailCount + (trail - kTrailFirst)];
        // A pair that stands for no character uses up only its first byte, and the trail byte is
        // then read afresh in the next round.
        if (c != 0) {
          AppendUtf8(out, c);
          ++i;
          continue;
        }
      }
    }
    // 0 marks a byte without a character, except for the NUL byte, which is itself character 0.
    if (c == 0 && b != 0) out += static_cast<char>(b);
    else AppendUtf8(out, c);
  }
  return out;
}

// Counts the LF bytes before `at`, so a CR on its own starts no new line. `at` may equal the size
// of the text but not exceed it.
size_t LineOf(const std::string& text, size_t at) {
  return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

Converted ConvertText(const std::string& text, const CodePage* page) {
  Converted done;
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text, at, &c);
    // LineOf counts from the start of the text, so calling it for every character would make the
    // conversion quadratic.
    auto line = [&text, at] { return "line " + std::to_string(LineOf(text, at)) + " "; };  // only for a problem
    // Has to return here: with a length of 0, `at` would not advance and the loop would never end.
    if (length == 0) {
      done.problem = line() + "holds the byte " + ByteHex(static_cast<unsigned char>(text[at])) +
                     ", which starts no UTF-8 character (kqpack reads text as UTF-8, or as UTF-16 "
                     "with a byte-order mark)";
      return done;
    }
    std::string bytes;
    std::string problem = EncodeProblem(c, page, "the setup script and the license", &bytes);
    if (!problem.empty()) {
      done.problem = line() + problem;
      return done;
    }
    done.bytes += bytes;
    at += length;
  }
  return done;
}

Converted ConvertName(const std::string& name, const CodePage* page) {
  Converted done;
  for (size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(name, at, &c);
    if (length == 0) {
      done.problem = "holds the byte " + ByteHex(static_cast<unsigned char>(name[at])) +
                     ", which starts no UTF-8 character (kqpack takes names as UTF-8)";
      return done;
    }
    std::string bytes;
    std::string problem = EncodeProblem(c, page, "stored names", &bytes);
    if (!problem.empty()) {
      done.problem = problem;
      return done;
    }
    // Two bytes can come only from page->Encode, so `page` is not null below. In code page 932,
    // for example, U+8868 is 0x95 0x5C, and 0x5C is the backslash.
    if (bytes.size() == 2 && (bytes[1] == '\\' || bytes[1] == '/')) {
      done.problem = "holds " + Shown(c) + ", whose second byte in code page " + std::to_string(page->number()) +
                     " is '" + bytes.substr(1) + "' (" + ByteHex(static_cast<unsigned char>(bytes[1])) +
                     "), which setup would take for a directory separator";
      return done;
    }
    done.bytes += bytes;
    at += length;
  }
  return done;
}

TextFile ReadTextFile(const std::string& bytes) {
  TextFile file;
  auto starts = [&bytes](const char* mark, size_t length) { return bytes.compare(0, length, mark, length) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) {
    file.utf8 = bytes.substr(3);
    file.encoding = "UTF-8 with a byte-order mark";
    return file;
  }
  const bool little = starts("\xFF\xFE", 2);
  if (!little && !starts("\xFE\xFF", 2)) {
    // Without a mark nothing is checked here; malformed UTF-8 comes to light when the text is
    // converted.
    file.utf8 = bytes;
    file.encoding = "UTF-8";
    return file;
  }
  file.encoding = little ? "UTF-16 LE" : "UTF-16 BE";
  // `unit` reads two bytes at a time, so an even size is what keeps its second read inside
  // `bytes`.
  if (bytes.size() % 2 != 0) {
    file.problem = "is " + file.encoding + " (it starts with that byte-order mark) but has an odd number of bytes";
    return file;
  }
  auto unit = [&bytes, little](size_t at) -> char32_t {
    const unsigned char a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  for (size_t at = 2; at < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 2 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // The line is counted in the UTF-8 made so far, which ends just before the bad unit.
      file.problem = "is " + file.encoding + ", but line " + std::to_string(LineOf(file.utf8, file.utf8.size())) +
                     " holds a lone surrogate " + CodePointName(c) + ", which is no character";
      return file;
    }
    AppendUtf8(file.utf8, c);
  }
  return file;
}

}  // namespace kqpack
