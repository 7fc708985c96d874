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
#include "code_page.h"
#include "codec/format.h"
#include "codec/key_names.h"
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

// What is wrong with a stored name (UTF-8) for `kqpack build`; empty when the stub can
// place it. It must also convert to `page` (to ASCII without one, so that it means the
// same under every code page) and fit in 255 bytes there.
std::string StoredNameProblem(const std::string& storedName, const CodePage* page = nullptr);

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

// The completed script's DefDir (a per-user installer's may come from kqpack): an
// error when there is none.
Findings CheckDefaultDir(const std::string& scriptName, const IniFile& script);

// Checks the script as its author wrote it (before kqpack fills anything in): an
// [Install] section with AppName, sections setup reads (others are warned
// about, naming the nearest known one), and a CodePage of its own only as --codepage.
Findings CheckScriptAsGiven(const std::string& scriptName, const IniFile& script, const CodePage* page);

// Checks the payload's stored names (each, and duplicates, in `page` when given) and the
// completed script against the payload: FileNum, the key room, [Links], the script's own
// [Copymode] keys. Every message starts with the file it is about.
Findings CheckBuildPlan(const std::string& scriptName, const IniFile& script,
                        const std::vector<PayloadSpec>& payload, const CodePage* page = nullptr);

// The sections setup reads; [Uninstall] is the one it writes.
const std::vector<std::string>& KnownSections();
// The known section nearest to `name` (fewest letters changed, without regard to case).
std::string NearestSection(const std::string& name);

// The payload entries' names as setup would place them: each placeable, none colliding
// with another or with setup's own files. One message per problem, naming the entry.
// Names are read in `page` (the script's recorded CodePage) when given.
std::vector<std::string> PayloadNameProblems(const ArchiveLayout& layout, const CodePage* page = nullptr);

// The names `kqpack extract` would write below its directory: entry 0 under its stored
// name (a bare file name), entry 1 as License.txt, the payload under theirs, read in
// `page` (the script's recorded CodePage) when given. Each must be placeable, and no two
// may collide.
std::vector<std::string> ExtractNameProblems(const ArchiveLayout& layout, const CodePage* page = nullptr);

// Every file setup places or makes takes an [Uninstall] key of kq::FormatKeySuffix's
// sequence: the payload files, License.txt, the log and each shortcut.
constexpr size_t kMaxPayloadFiles = kq::kKeySequenceLength - 2;
// [Links] keys stay single letters, 'a' to '~': the letters above them are lead bytes of
// Japanese, Chinese and Korean code pages, where the profile functions lose them.
constexpr unsigned kMaxShortcuts = kq::kKeyLetterCount;
// The single letters a script may spell [Links] keys with, 'a' to code 255; CountShortcuts
// reads that far, so that a script with more than kMaxShortcuts links is seen and refused.
constexpr unsigned kKeyLetterCount = kq::kLegacyKeySequenceLength;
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

// The code page a stored script records ([Install] CodePage); nullptr for none, or one
// kqpack has no table for (its texts are then shown as bytes).
const CodePage* RecordedCodePage(const IniFile& script);

// The number of [Links] pairs the script gives: linka, linkb, ... up to the first link
// key that is missing or empty (at most kKeyLetterCount; setup reads kMaxShortcuts).
unsigned CountShortcuts(const IniFile& script);

}  // namespace kqpack

#endif
