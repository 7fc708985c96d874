#include "driver/switches.h"

#include "base/text.h"

namespace {

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// 1 when the word of `length` characters at `word` is `name`, without regard to case.
int IsWord(const char* word, unsigned length, const char* name) {
  return length == TextLength(name) && HasPrefixNoCase(word, name);
}

}  // namespace

void ParseSetupSwitches(const char* tail, SetupSwitches* switches) {
  switches->silent = 0;
  switches->help = 0;
  switches->directory = 0;
  const char* p = tail;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return;
    if (HasPrefixNoCase(p, "/D=")) {
      switches->directory = p + 3;  // the rest of the tail, blanks and all
      return;
    }
    unsigned length = 0;
    while (p[length] != '\0' && !IsBlank(p[length])) ++length;
    if (IsWord(p, length, "/S")) switches->silent = 1;
    if (IsWord(p, length, "/?")) switches->help = 1;
    p += length;
  }
}
