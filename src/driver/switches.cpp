#include "driver/switches.h"

#include "base/text.h"

namespace {

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// 1 when the word of `length` characters at `word` is `name`, without regard to case.
int IsWord(const char* word, unsigned length, const char* name) {
  return length == TextLength(name) && HasPrefixNoCase(word, name);
}

// The value of the switch word of `wordLength` characters at `p` ("/D=", "/LOG="),
// written "/X=<value>", ""/X=<value>"" or /X="<value>" (as Windows users quote a path
// with blanks). A quoted value ends at its closing quote, which must end the word; an
// unquoted one at the tail's end, or at the first blank when `toBlank`, and holds no
// quote. Returns 1 when the value can be taken.
struct SwitchValue {
  const char* text;
  unsigned length;
  const char* next;  // where reading goes on: past the value (and its closing quote)
};

int TakeValue(const char* p, unsigned wordLength, int toBlank, SwitchValue* value) {
  const int quotedWord = *p == '"';
  p += quotedWord + wordLength;
  const int quoted = quotedWord || *p == '"';
  p += quoted && !quotedWord;
  unsigned length = 0;
  while (p[length] != '\0' && p[length] != '"' && (quoted || !toBlank || !IsBlank(p[length]))) ++length;
  const char* end = p + length;
  const int taken = quoted ? *end == '"' && (end[1] == '\0' || IsBlank(end[1])) : *end != '"';
  value->text = p;
  value->length = length;
  value->next = end + (quoted && taken);
  return taken;
}

// The path of a /D= switch at `p`: to the end of the tail, or quoted, when the switches
// after it are read on. Returns where reading goes on, or 0 when the tail ends there. A
// /D= that cannot be taken (no closing quote, a quote inside the path, text right after
// the closing quote) names the empty path, which no one can install into.
const char* TakeDirectory(const char* p, SetupSwitches* switches) {
  SwitchValue value;
  if (!TakeValue(p, 3, 0, &value)) {
    switches->directory = "";
    switches->directoryLength = 0;
    return 0;
  }
  switches->directory = value.text;
  switches->directoryLength = value.length;
  return value.next;
}

// The path of a /LOG= switch at `p`, to the next blank or quoted, copied whole into
// switches->logPath; one that cannot be taken is marked so (logGiven -1). Returns where
// reading goes on.
const char* TakeLogPath(const char* p, SetupSwitches* switches) {
  SwitchValue value;
  const int taken = TakeValue(p, 5, 1, &value);
  switches->logGiven =
      taken && value.length > 0 && CopyTextPart(switches->logPath, kLogPathCapacity, value.text, value.length) ? 1
                                                                                                            : -1;
  return value.next;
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
