// The setup script and the license as kqpack stores them: read as UTF-8 (a byte-order
// mark dropped, UTF-16 with its mark converted), checked to be text setup can read, and
// converted to the installer's code page.
#ifndef KQPACK_STORED_TEXT_H
#define KQPACK_STORED_TEXT_H

#include <string>
#include <vector>

#include "code_page.h"

namespace kqpack {

struct PreparedText {
  std::string utf8;  // the text as read; the license's line ends made CR LF when asked
  std::vector<std::string> errors;    // each starts with the file's path
  std::vector<std::string> warnings;
};

// The setup script at `path` (its bytes): refused when it is empty, holds a NUL byte, is
// no UTF-8 (or marked UTF-16) text, or holds what `page` (ASCII without one) cannot.
PreparedText PrepareScript(const std::string& path, const std::string& bytes, const CodePage* page);

// The license at `path`, likewise (it may be empty). Lines that end in LF alone are warned
// about, since the license dialog breaks lines only at CR LF; `crlf` converts them instead.
PreparedText PrepareLicense(const std::string& path, const std::string& bytes, const CodePage* page, bool crlf);

// `text` with every LF that follows no CR made CR LF.
std::string WithCrLf(const std::string& text);

}  // namespace kqpack

#endif
