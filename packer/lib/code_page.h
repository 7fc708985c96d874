// Text as kqpack takes it (UTF-8, or UTF-16 with a byte-order mark) and as setup reads it:
// bytes of one ANSI code page, which the Windows it runs on must have as its own. The
// setup script, the license and the stored names are converted with the same code page,
// which the stored script records ([Install] CodePage); without one they must be ASCII,
// which every ANSI code page reads alike.
#ifndef KQPACK_CODE_PAGE_H
#define KQPACK_CODE_PAGE_H

#include <string>
#include <vector>

#include "code_page_tables.h"

namespace kqpack {

// "U+00E9".
std::string CodePointName(char32_t c);

// The character at `at` of the UTF-8 `text` into *out; returns its length, or 0 for a
// byte that starts no well-formed character (overlong, a surrogate, past U+10FFFF, cut).
size_t DecodeUtf8(const std::string& text, size_t at, char32_t* out);
void AppendUtf8(std::string& out, char32_t c);
bool IsAscii(const std::string& text);

// `c` in lower case, for comparing names as Windows does: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the full-width Latin letters (the letters of the code
// pages kqpack converts to that have two cases); any other character as it is.
char32_t FoldCase(char32_t c);

class CodePage {
 public:
  // The code page of that number; nullptr when kqpack has no table for it.
  static const CodePage* Find(unsigned number);
  // "874, 932, 936, ...": every number Find knows.
  static std::string Numbers();

  unsigned number() const { return tables_->number; }
  bool doubleByte() const { return tables_->leadCount != 0; }
  bool IsLeadByte(unsigned char byte) const;
  // The one or two bytes of `c`; empty when the code page cannot hold it.
  std::string Encode(char32_t c) const;
  // `bytes` read in this code page, as UTF-8. A byte that stands for no character is kept
  // as it is (not UTF-8, so messages show it as \xHH).
  std::string ToUtf8(const std::string& bytes) const;

  explicit CodePage(const code_page_tables::PageTables* tables) : tables_(tables) {}

 private:
  const code_page_tables::PageTables* tables_;
};

// A text or a name converted for setup, or why it cannot be.
struct Converted {
  std::string bytes;
  std::string problem;  // empty when converted
};

// The UTF-8 `text` (a script or a license) in `page`, or in ASCII for no page. A problem
// names the 1-based line and the character: one the code page cannot hold, one beyond
// ASCII without a code page (naming --codepage), or a byte that is no UTF-8 (no text).
Converted ConvertText(const std::string& text, const CodePage* page);

// A stored name (UTF-8) in `page`, or ASCII for no page. Besides what ConvertText refuses,
// a character whose second byte is '\\' or '/' is refused: setup and kqpack split names
// into directories at those bytes. A problem starts with what the name holds ("holds ...").
Converted ConvertName(const std::string& name, const CodePage* page);

// A text file's bytes as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 LE or BE with
// its mark is converted; anything else is taken as it is (and must be UTF-8). `problem`
// names what a UTF-16 text holds that is no character.
struct TextFile {
  std::string utf8;
  std::string encoding;  // "UTF-8", "UTF-8 with a byte-order mark", "UTF-16 LE", "UTF-16 BE"
  std::string problem;
};
TextFile ReadTextFile(const std::string& bytes);

// The 1-based line of offset `at` in `text`.
size_t LineOf(const std::string& text, size_t at);

}  // namespace kqpack

#endif
