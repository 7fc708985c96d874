#include "driver/switches.h"

#include "base/text.h"

namespace {

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// 1 when the word of `length` characters at `word` is `name`, without regard to case.
int IsWord(const char* word, unsigned length, const char* name) {
  return length == TextLength(name) && HasPrefixNoCase(word, name);
}

// The path of a /D= switch at `p`: "/D=<path to the end>", "/D="<path>"" or
// ""/D=<path>"" (as Windows users quote a path with blanks). A quoted path ends at its
// closing quote, and the switches after it are read on; returns where reading goes on,
// or 0 when the tail ends there. A /D= that cannot be taken (no closing quote, a quote
// inside the path, text right after the closing quote) names the empty path, which no
// one can install into.
const char* TakeDirectory(const char* p, SetupSwitches* switches) {
  const int quotedWord = *p == '"';
  p += quotedWord + 3;
  const int quoted = quotedWord || *p == '"';
  p += quoted && !quotedWord;
  unsigned length = 0;
  while (p[length] != '\0' && p[length] != '"') ++length;
  const char* end = p + length;
  switches->directory = p;
  switches->directoryLength = length;
  if (quoted ? *end == '"' && (end[1] == '\0' || IsBlank(end[1])) : *end == '\0') return quoted ? end + 1 : 0;
  switches->directory = "";
  switches->directoryLength = 0;
  return 0;
}

// The path of a /LOG= switch at `p` ("/LOG=", or its quoted forms with the quote
// before or after "/LOG="), copied whole into switches->logPath; one that cannot be
// taken is marked so (logGiven -1). Returns where reading goes on.
const char* TakeLogPath(const char* p, SetupSwitches* switches) {
  const int quotedWord = *p == '"';
  p += quotedWord + 5;
  const int quoted = quotedWord || *p == '"';
  p += quoted && !quotedWord;
  unsigned length = 0;
  while (p[length] != '\0' && (quoted ? p[length] != '"' : !IsBlank(p[length]) && p[length] != '"')) ++length;
  const char* end = p + length;
  // A quoted path closes with a quote that ends the word; an unquoted one holds none.
  const int closed = quoted ? *end == '"' && (end[1] == '\0' || IsBlank(end[1])) : *end != '"';
  switches->logGiven = closed && length > 0 && CopyTextPart(switches->logPath, kLogPathCapacity, p, length) ? 1 : -1;
  return end + (quoted && closed);
}

}  // namespace

void ParseSetupSwitches(const char* tail, SetupSwitches* switches) {
  switches->silent = 0;
  switches->help = 0;
  switches->logGiven = 0;
  switches->directory = 0;
  switches->directoryLength = 0;
  const char* p = tail;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return;
    if (HasPrefixNoCase(p + (*p == '"'), "/D=")) {
      p = TakeDirectory(p, switches);
      if (p == 0) return;
      continue;
    }
    if (HasPrefixNoCase(p + (*p == '"'), "/LOG=")) {
      p = TakeLogPath(p, switches);
      continue;
    }
    unsigned length = 0;
    while (p[length] != '\0' && !IsBlank(p[length])) ++length;
    if (IsWord(p, length, "/S")) switches->silent = 1;
    if (IsWord(p, length, "/?")) switches->help = 1;
    p += length;
  }
}
