// The setup script and uninstall log (Uninstal.inf). The script's sections are read
// through the platform's private-profile functions; [Uninstall] is written by appending
// lines to the end of the file, each the moment the thing it names is made, so that
// logging a file costs one short write whatever the log holds already (the profile
// writer rewrites the whole file for every value).
#ifndef KQSETUP_BASE_SCRIPT_H
#define KQSETUP_BASE_SCRIPT_H

#include <stdint.h>

// A numbered key: a stem ("file", "link", "linkfile") and its suffix.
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

// The key of item `index` (from 0) of a stem's sequence: "filea" ... "file~", "fileaa"
// ... (codec/key_names.h). Returns 0 past the sequence's end.
int FormatKey(char* key, const char* stem, uint32_t index);
// The key of item `index` in the form older logs use: the stem and the single byte
// 97 + index, up to 255. Returns 0 past 255.
int FormatLegacyKey(char* key, const char* stem, uint32_t index);

// Starts the log's [Uninstall] section at the end of the file: a section of that name
// that the script carried is dropped first (its keys would name files this setup never
// placed), and the file keys count from "filea". The [Copymode] values of the FileNum
// payload files are read before (the profile functions read a file again whenever it
// has changed, so reading each as the log grows would read the whole log per file).
// Returns 0 when the file cannot be written.
int StartUninstallSection(const char* scriptPath);
// Appends "key=value" to the section. A value with a control character (which would
// end the line and start another key or section) is refused. Returns 0 when nothing
// was written, or not all of it.
int AppendUninstallEntry(const char* scriptPath, const char* key, const char* value);
// Appends `value` under the next file key, which `key` (kKeyCapacity characters) then
// holds; 0 when no key is left or the write failed.
int AppendFileEntry(const char* scriptPath, const char* value, char* key);
// The [Copymode] value (1 when none) of the file key appended last, `key`: as read at
// the section's start for the first FileNum keys, else from the file.
int CopyModeOfLastEntry(const char* scriptPath, const char* key);
// Appends the install directory, after every file key: as `dir` when the file keys all
// fit the single letters that uninstallers before the longer keys read, else as
// `folder`, which such an uninstaller does not know. Finding no folder, it says that the
// log does not match its folder and removes nothing, rather than part of the files and
// then the entry that would let a newer one remove the rest.
int AppendFolderEntry(const char* scriptPath, const char* installDir);

// Reads file key `index` (from 0) of the log at `logPath` into `out` (kValueCapacity
// characters); returns its length, 0 past the last. `legacy` starts at 0 and is set at
// the key after the single letters: a log whose key there is "file\x7F" was written by
// an earlier setup, whose keys go on in single letters up to 255; any other goes on in
// two and three letters.
unsigned ReadFileEntry(const char* logPath, uint32_t index, int* legacy, char* out);

// An upgrade, or setup run again: when `earlier`, the log in the install directory, is
// that of an earlier setup of the same application (its AppName, scope and folder), the
// files it logged that this setup has not logged are appended under the next file keys,
// so that the uninstaller removes them too; `created` (kValueCapacity characters), when
// this setup made no folder above the install directory, takes the earlier log's. Runs
// once everything else of this setup is logged, before the folder entry.
void CarryEarlierEntries(const char* scriptPath, const char* earlier, const char* installDir, const char* appName,
                         char* created);

#endif
