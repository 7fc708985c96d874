// What `kqpack build` is asked to pack, and every check made before anything is
// written. All in memory: the command line reads the files and hands their names and
// contents here.
#ifndef KQPACK_BUILD_PLAN_H
#define KQPACK_BUILD_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "ini.h"

namespace kqpack {

// One payload file: where it comes from and the name it is stored under.
struct PayloadSpec {
  std::string source;      // the path to read, as given (or joined to a list's directory)
  std::string storedName;  // with '\' as the separator
  uint8_t attributes = 0x20;
  int copyMode = 0;        // 1 to 3 from "STORED:MODE"; 0 when not given
};

// "SOURCE", "SOURCE=STORED" or "SOURCE=STORED:MODE" (split at the first '='). STORED
// defaults to the base name of SOURCE (also in "SOURCE=:MODE"); '/' in it becomes '\'.
// '\' in SOURCE is taken as '/'. A relative SOURCE is taken relative to `baseDir` when
// that is not empty. Throws PackError (naming `origin`) for an empty part or a bad MODE.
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

// What is wrong with a stored name for `kqpack build`; empty when the stub can place it.
// Stored names must also be ASCII, so that they mean the same under every code page.
std::string StoredNameProblem(const std::string& storedName);

// What keeps Windows (or setup) from placing a stored name, whatever its bytes: the rule
// the stub applies and the characters no Windows file name holds. Empty when none.
std::string UnplaceableNameProblem(const std::string& storedName);

// One of several names that must not land on one file.
struct NamedFile {
  std::string label;  // how messages name it: a source path, an entry, the license
  std::string name;   // below the install (or extract) directory; '\' or '/' separated
};

// Every name that would land on a file another one already takes, or where one name is
// a directory step of another's path ("x" and "x\y"); compared without regard to case,
// as Windows names are. Each message starts with the later name's label and names both.
std::vector<std::string> NameCollisions(const std::vector<NamedFile>& files);

// What setup itself puts at the top of the install directory beside the payload.
std::vector<NamedFile> SetupOwnFiles();

struct Findings {
  std::vector<std::string> errors;    // refuse to build
  std::vector<std::string> warnings;  // build, but tell
};

// Checks the payload's stored names (each, and duplicates) and the script against the
// payload. Every message starts with the file it is about.
Findings CheckBuildPlan(const std::string& scriptName, const IniFile& script,
                        const std::vector<PayloadSpec>& payload);

// The payload entries' names as setup would place them: each placeable, none colliding
// with another or with setup's own files. One message per problem, naming the entry.
std::vector<std::string> PayloadNameProblems(const ArchiveLayout& layout);

// The names `kqpack extract` would write below its directory: entry 0 under its stored
// name (a bare file name), entry 1 as License.txt, the payload under theirs. Each must
// be placeable, and no two may collide.
std::vector<std::string> ExtractNameProblems(const ArchiveLayout& layout);

// The key letters run from 'a' (97) to code 255.
constexpr unsigned kKeyLetterCount = 159;
static_assert(kq::kMaxSetupEntries == kKeyLetterCount + 2, "setup reads the script, the license and a file per key");
// Under a double-byte ANSI code page (Japanese, Chinese, Korean) the letters end before
// the first lead byte, 0x81: 'a' to 0x80.
constexpr unsigned kDoubleByteKeyLetterCount = 32;
// The longest target path the stub accepts: install directory, '\', name. Every target
// is logged, and the log gives back at most 254 characters of a value.
constexpr size_t kMaxTargetPath = 254;

// The two texts kqpack stores besides the payload. Setup reads both as text, which holds
// no NUL byte: behind one, kqpack's reading of the script and setup's part ways (an
// [Uninstall] section hidden there), and the license dialog ends at it.
enum class StoredText { Script, License };

// The offset of the first NUL byte among the bytes `read` gives, read piece by piece;
// nullopt when there is none.
std::optional<uint64_t> FindNulByte(const ReadInput& read);

// "holds a NUL byte at offset N; ...": why a script or a license with a NUL at `offset`
// is refused.
std::string NulByteProblem(StoredText text, uint64_t offset);

// The number of [Links] pairs setup creates: linka, linkb, ... up to the first link key
// that is missing or empty.
unsigned CountShortcuts(const IniFile& script);

}  // namespace kqpack

#endif
