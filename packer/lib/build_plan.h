// What `kqpack build` is asked to pack, and every check made before anything is
// written. All in memory: the command line reads the files and hands their names and
// contents here.
#ifndef KQPACK_BUILD_PLAN_H
#define KQPACK_BUILD_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "ini.h"

namespace kqpack {

// One payload file: where it comes from and the name it is stored under.
struct PayloadSpec {
  std::string source;      // the path to read, as given (or joined to a list's directory)
  std::string storedName;  // with '\' as the separator
  uint8_t attributes = 0x20;
};

// "SOURCE" or "SOURCE=STORED" (split at the first '='). STORED defaults to the base name
// of SOURCE; '/' in it becomes '\'. A relative SOURCE is taken relative to `baseDir`
// when that is not empty. Throws PackError (naming `origin`) for an empty part.
PayloadSpec ParsePayloadSpec(const std::string& text, const std::string& baseDir,
                             const std::string& origin);

// A file list: one SOURCE[=STORED] a line, '#' comments and blank lines skipped, sources relative
// to the list's own directory. Errors name the list and the line.
std::vector<PayloadSpec> ParseFileList(const std::string& text, const std::string& listPath);

// The directory part of a path ("" for a bare name) and the last component.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

// Gives `bit` to the payload file stored as `storedName` (case-insensitive); throws
// PackError naming `option` when no payload file has that name.
void AddAttribute(std::vector<PayloadSpec>& payload, const std::string& storedName, uint8_t bit,
                  const std::string& option);

// What is wrong with a stored name; empty when the stub can place it.
std::string StoredNameProblem(const std::string& storedName);

struct Findings {
  std::vector<std::string> errors;    // refuse to build
  std::vector<std::string> warnings;  // build, but tell
};

// Checks the payload's stored names (each, and duplicates) and the script against the
// payload. Every message starts with the file it is about.
Findings CheckBuildPlan(const std::string& scriptName, const IniFile& script,
                        const std::vector<PayloadSpec>& payload);

// The key letters run from 'a' (97) to code 255.
constexpr unsigned kKeyLetterCount = 159;
// Under a double-byte ANSI code page (Japanese, Chinese, Korean) the letters end before
// the first lead byte, 0x81: 'a' to 0x80.
constexpr unsigned kDoubleByteKeyLetterCount = 32;
// The longest target path the stub accepts: install directory, '\', name. Every target
// is logged, and the log gives back at most 254 characters of a value.
constexpr size_t kMaxTargetPath = 254;

// The number of [Links] pairs setup creates: linka, linkb, ... up to the first link key
// that is missing or empty.
unsigned CountShortcuts(const IniFile& script);

}  // namespace kqpack

#endif
