// The setup script and uninstall log (Uninstal.inf), read and written only through the
// platform's private-profile functions: nothing of the file is held in memory, and each
// [Uninstall] entry reaches the file the moment the thing it names is made.
#ifndef KQSETUP_BASE_SCRIPT_H
#define KQSETUP_BASE_SCRIPT_H

// A numbered key: a stem ("file", "link", "linkfile") and one key letter.
const unsigned kKeyCapacity = 16;
// Every text value is read into a buffer of this size, so at most 254 characters arrive.
const unsigned kValueCapacity = 255;

extern const char kSectionInstall[];
extern const char kSectionLinks[];
extern const char kSectionCopymode[];
extern const char kSectionUninstall[];

// Reads a text value (empty when missing) into `out`, which holds kValueCapacity
// characters or more; returns the number of characters read.
unsigned ReadScriptText(const char* scriptPath, const char* section, const char* key, char* out);
int ReadScriptInt(const char* scriptPath, const char* section, const char* key, int fallback);
void WriteUninstallEntry(const char* scriptPath, const char* key, const char* value);

// Forms the first key of a sequence: the stem and the letter 'a'.
void FirstKey(char* key, const char* stem);

// Moves a key to the next letter: 'a' to 'z', then '{', '|', '}', '~' and the codes
// 127 to 255, 159 keys in all. Returns 0, leaving the key alone, when it already ends
// in 255 (wrapping would reuse "a"'s key) or the next code is a lead byte of the ANSI
// code page (which the profile functions cannot keep apart from the keys after it).
int AdvanceKeyLetter(char* key);

// The first file key of [Uninstall] whose value reads back empty, counting from
// "filea"; a non-empty key after a gap is not seen. Returns 0 when all 159 keys are
// taken.
int FindFirstFreeFileKey(const char* scriptPath, char* key);

#endif
