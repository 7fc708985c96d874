// Bounded text. Every composed path or message is built here, by functions that know
// the capacity of the buffer and refuse, rather than cut, a text that does not fit:
// a path cut short would name a different file.
#ifndef KQSETUP_BASE_TEXT_H
#define KQSETUP_BASE_TEXT_H

unsigned TextLength(const char* text);

// Joins up to four parts into `out` (capacity counts the terminating NUL). Returns 1,
// or 0 with `out` left empty when the whole text would not fit.
int ComposeText(char* out, unsigned capacity, const char* a, const char* b = "",
                const char* c = "", const char* d = "");

// Copies `length` bytes of `text` and a NUL; 0 (and `out` empty) when they do not fit.
int CopyTextPart(char* out, unsigned capacity, const char* text, unsigned length);

// 1 when `path` is absolute: a drive letter, a colon and a backslash, or a UNC name
// "\\server\share" with both parts present. Anything else would resolve against the
// current drive or directory.
int IsFullPath(const char* path);

// 1 when `path` can be an install directory: a full path whose steps are separated by
// backslashes only, none of them made of dots (and blanks), such as "." or "..": the
// directory a path names must be the one it spells, both for where setup writes and for
// the log's own folder that the uninstaller compares against.
int IsInstallDirectory(const char* path);

// 1 when `text` begins with `prefix`, compared without regard to ASCII case.
int HasPrefixNoCase(const char* text, const char* prefix);

#endif
