#include "base/text.h"

#include <windows.h>

unsigned TextLength(const char* text) {
  unsigned n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

int CopyTextPart(char* out, unsigned capacity, const char* text, unsigned length) {
  if (capacity == 0) return 0;
  if (length >= capacity) {
    out[0] = '\0';
    return 0;
  }
  for (unsigned i = 0; i < length; ++i) out[i] = text[i];
  out[length] = '\0';
  return 1;
}

int ComposeText(char* out, unsigned capacity, const char* a, const char* b, const char* c,
                const char* d) {
  const char* parts[4] = {a, b, c, d};
  unsigned total = 0;
  for (const char* part : parts) total += TextLength(part);
  if (capacity == 0) return 0;
  if (total >= capacity) {
    out[0] = '\0';
    return 0;
  }
  // Parts may come from `out` itself only as the first part (appending in place).
  unsigned n = TextLength(a);
  if (out != a)
    for (unsigned i = 0; i < n; ++i) out[i] = a[i];
  for (unsigned p = 1; p < 4; ++p)
    for (const char* s = parts[p]; *s != '\0'; ++s) out[n++] = *s;
  out[n] = '\0';
  return 1;
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int HasPrefixNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text)
    if (LowerAscii(*text) != LowerAscii(*prefix)) return 0;
  return 1;
}

int IsFullPath(const char* path) {
  char first = path[0];
  if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && path[1] == ':' &&
      path[2] == '\\')
    return 1;
  if (path[0] != '\\' || path[1] != '\\') return 0;
  const char* p = path + 2;
  const char* server = p;
  while (*p != '\0' && *p != '\\') p = CharNextA(p);
  if (p == server || *p != '\\') return 0;
  ++p;
  return *p != '\0' && *p != '\\';
}

// Windows drops the dots and blanks at the end of a step, so ". ." and "..." name the
// same directories as "." and "..".
int IsInstallDirectory(const char* path) {
  if (!IsFullPath(path)) return 0;
  int dots = 0;     // the current step has a dot ...
  int others = 0;   // ... and a character other than a dot or a blank
  for (const char* p = path;; p = CharNextA(p)) {
    if (*p == '/') return 0;
    if (*p == '\\' || *p == '\0') {
      if (dots && !others) return 0;
      if (*p == '\0') return 1;
      dots = others = 0;
    } else if (*p == '.') {
      dots = 1;
    } else if (*p != ' ') {
      others = 1;
    }
  }
}
