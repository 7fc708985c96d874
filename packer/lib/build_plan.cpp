/*
 * Turns payload arguments and file lists into PayloadSpec records, and checks stored names and the
 * setup script before they are used. ParsePayloadSpec, called directly or once per line by
 * ParseFileList, settles each source path, copy mode and stored name; AddAttribute then looks
 * files up by that stored name. CheckBuildPlan runs its checks one after the other into one
 * Findings, so a single run reports every error and warning it can. It covers neither the
 * missing-section, AppName and CodePage checks of CheckScriptAsGiven nor the DefDir check of
 * CheckDefaultDir. Functions that return a problem as text return an empty string when there is
 * none. Names read back from an existing image pass through the same placement and collision rules
 * as names about to be packed.
 */
#include "build_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "codec/format.h"
#include "archive.h"
#include "copy_modes.h"
#include "path_text.h"
#include "pack_error.h"

namespace kqpack {
namespace {

// PrintableName turns control characters into visible escapes, so a name holding a newline cannot
// break a message into two lines.
std::string Quote(const std::string& text) { return "\"" + PrintableName(text) + "\""; }

// Blank-only text has to return early, because substr throws when it starts at npos. The '\r' is
// trimmed so that lists with CRLF line ends parse like the others; '\n' is not, as ParseFileList
// has already split on it.
std::string TrimSpace(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Setup's own files go first into the list, so a payload file stored as License.txt is the one
// reported and the message points at an entry the user can change. A name is added even when it
// has a problem of its own, so one run shows both kinds of error.
void CheckNames(const std::vector<PayloadSpec>& payload, const CodePage* page, Findings& findings) {
  std::vector<NamedFile> named = SetupOwnFiles();
  for (const PayloadSpec& item : payload) {
    std::string problem = StoredNameProblem(item.storedName, page);
    if (!problem.empty()) findings.errors.push_back(item.source + ": stored name " + problem);
    named.push_back({item.source, item.storedName});
  }
  for (const std::string& collision : NameCollisions(named)) findings.errors.push_back(collision);
}

// Names compared as Windows compares them: without regard to case (of the letters of
// the supported code pages too, for UTF-8 names), either separator.
std::string FoldName(const std::string& name) {
  std::string folded;
  // Each round moves on by at least one byte, a whole character or one undecodable byte, so the
  // loop ends on malformed input too. "Data/App.EXE" and "data\app.exe" give the same result.
  for (size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(name, at, &c);
    if (length == 0) {  // a byte of another encoding: kept, as a byte of ASCII is folded
      folded += name[at++];
      continue;
    }
    AppendUtf8(folded, c == '/' ? U'\\' : FoldCase(c));
    at += length;
  }
  return folded;
}

// The texts complete a sentence begun by UnplaceableNameProblem. A fault without a case here falls
// through to the final return and leaves that sentence without its reason, so a new enumerator
// needs its own case.
std::string StepFaultText(kq::StoredNameFault fault) {
  switch (fault) {
    case kq::NamePlaceable: return "";
    case kq::NameEmpty: return "it is empty";
    case kq::NameAbsolute: return "it starts with '\\' (an absolute path)";
    case kq::NameHasColon: return "it holds ':' (a drive or a stream)";
    case kq::NameHasControl: return "it holds a control character";
    case kq::NameHasParentStep: return "it has a '..' step, which leaves the install directory";
    case kq::NameHasDotStep: return "it has a '.' step";
    case kq::NameHasDevice:
      return "a step is a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, "
             "with or without an extension), which Windows opens as the device";
    case kq::NameStepEndsInDotOrBlank:
      return "a step ends in a dot or a blank, which Windows drops, so it would name another file";
  }
  return "";
}

// A missing FileNum counts as 0, so it passes only when there are no payload files. A value that
// is not a plain integer passes too if GetInt makes the right number of it; otherwise the message
// shows both the text and the number read from it. The sign is tested before the cast, which would
// turn a negative number into a huge count.
void CheckFileNum(const std::string& scriptName, const IniFile& script, size_t payloadCount,
                  Findings& findings) {
  std::optional<std::string> raw = script.Get("Install", "FileNum");
  long fileNum = script.GetInt("Install", "FileNum", 0);
  if (fileNum >= 0 && static_cast<size_t>(fileNum) == payloadCount) return;
  std::string shown = std::to_string(fileNum);
  if (!raw) shown += " (missing)";
  else if (!IsPlainInteger(*raw)) shown += " (" + Quote(*raw) + " reads as " + std::to_string(fileNum) + ")";
  findings.errors.push_back(scriptName + ": FileNum is " + shown + " but " +
                            std::to_string(payloadCount) + " payload files were given");
}

void CheckKeyRoom(const std::string& scriptName, const IniFile& script, size_t payloadCount,
                  Findings& findings) {
  const unsigned shortcuts = CountShortcuts(script);
  if (shortcuts > kMaxShortcuts)
    findings.errors.push_back(scriptName + ": [Links] gives " + std::to_string(shortcuts) +
                              " shortcuts, but their keys are single letters from linka to link~, " +
                              std::to_string(kMaxShortcuts) +
                              " of them: the letters past '~' are lost on Japanese, Chinese and Korean Windows; "
                              "make at most " + std::to_string(kMaxShortcuts) + " shortcuts");
  // Each payload file takes one key, License.txt and the log take the 2, and each shortcut takes
  // one. 10 files with 3 shortcuts need 15. Shortcuts past the limit already have their own error
  // above and are not counted again here.
  const size_t needed = payloadCount + 2 + std::min(shortcuts, kMaxShortcuts);
  if (needed <= kq::kKeySequenceLength) return;
  findings.errors.push_back(scriptName + ": " + std::to_string(payloadCount) +
                            " payload files, License.txt, the log and " + std::to_string(shortcuts) +
                            " shortcuts need " + std::to_string(needed) +
                            " [Uninstall] file keys, but setup keeps at most " +
                            std::to_string(kq::kKeySequenceLength) + ", so an installer holds at most " +
                            std::to_string(kMaxPayloadFiles) +
                            " payload files (fewer with shortcuts): split the product into several installers, "
                            "or pack many small files into one archive that the application unpacks");
}

// Section names compared by the letters to change (without regard to case).
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit distance table is kept. Before round i, row[j] is the cost of turning the
  // first i-1 letters of a into the first j letters of b; the first row is j insertions. "Instal"
  // against "Install" comes to 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // In order: drop a letter of a (row[j] still holds the previous round), insert a letter of b
      // (row[j - 1] is already this round's), or keep or replace the letter on the diagonal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// [Install] with AppName, and no section setup does not read (warned about).
void ShapeFindings(const std::string& scriptName, const IniFile& script, Findings& findings) {
  for (const IniFile::SectionLine& section : script.Sections()) {
    // CheckBuildPlan reports [Uninstall] as an error, so a warning with a suggested spelling would
    // only mislead here.
    if (EqualsIgnoreCase(section.name, "Uninstall")) continue;  // refused on its own
    bool known = false;
    for (const std::string& name : KnownSections()) known = known || EqualsIgnoreCase(section.name, name);
    if (!known)
      findings.warnings.push_back(scriptName + ": line " + std::to_string(section.line) + ": setup reads no section [" +
                                  section.name + "]; did you mean [" + NearestSection(section.name) + "]?");
  }
  // Without the section AppName is missing as well; returning here keeps one mistake from giving
  // two errors.
  if (!script.HasSection("Install")) {
    findings.errors.push_back(scriptName + ": has no [Install] section; setup takes AppName, DefDir and FileNum "
                              "from it and cannot install without it");
    return;
  }
  if (TrimSpace(script.GetText("Install", "AppName")).empty())
    findings.errors.push_back(scriptName + ": [Install] has no AppName; setup names the product with it on every "
                              "page, in the Start menu and in Add/Remove Programs");
}



// A CodePage the script gives itself must be the one kqpack converts to.
void CodePageKeyFindings(const std::string& scriptName, const IniFile& script, const CodePage* page,
                         Findings& findings) {
  // The key may stay in the script only when a code page was chosen and the key reads as the same
  // number. The value goes through ProfileInt, so the numbers are compared and not the spelling.
  std::optional<std::string> given = script.Get("Install", "CodePage");
  if (!given) return;
  if (page == nullptr)
    findings.errors.push_back(scriptName + ": [Install] CodePage=" + *given +
                              " is kqpack's to write: give --codepage " + TrimSpace(*given) + " instead");
  else if (ProfileInt(*given) != static_cast<long>(page->number()))
    findings.errors.push_back(scriptName + ": [Install] CodePage=" + *given + " but --codepage " +
                              std::to_string(page->number()) + " was given");
}

// The position of a [Copymode] or [Uninstall] key in the suffix sequence (nullopt for a
// key of another shape). Keys match without regard to case, as the profile functions do.
std::optional<unsigned> FileKeyIndex(const std::string& key) {
  // At least one suffix letter is needed, and the upper bound keeps index and span from growing
  // with the length of a key taken from the script.
  if (key.size() < 5 || key.size() > 4 + kq::kMaxKeySuffixLength || !EqualsIgnoreCase(key.substr(0, 4), "file"))
    return std::nullopt;
  // The suffix is read as a number in base kKeyLetterCount, while before sums the powers of that
  // base, 1 + 30 + ... for the 30 letters from 'a' to '~'. Taking 1 off that sum leaves the number
  // of shorter suffixes, which come first in the sequence. "filea" gives 0 + 1 - 1 = 0, "file~"
  // gives 29, and "fileaa" gives 0 + 31 - 1 = 30, the 31st payload file.
  unsigned index = 0, span = 1, before = 0;
  for (size_t i = 4; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(key[i])));
    if (c < kq::kKeyLetterFirst || c >= kq::kKeyLetterFirst + kq::kKeyLetterCount) return std::nullopt;
    index = index * kq::kKeyLetterCount + (c - kq::kKeyLetterFirst);
    before += span;
    span *= kq::kKeyLetterCount;
  }
  return index + before - 1;
}

// The script's own [Copymode]: a single letter past '~' (how keys past the 30th were
// spelt before) is lost on setup, which reads the suffix sequence; a key for no payload
// file is warned about.
void CheckCopymodeKeys(const std::string& scriptName, const IniFile& script, size_t payloadCount,
                       Findings& findings) {
  for (const std::string& key : script.Keys("Copymode")) {
    const std::string shown = scriptName + ": [Copymode] key " + Quote(key);
    std::optional<unsigned> index = FileKeyIndex(key);
    // Indexes count from 0, so with 3 payload files "filec" (2) is accepted and "filed" (3) gets
    // the warning below.
    if (index && *index < payloadCount) continue;
    if (index) {
      findings.warnings.push_back(shown + " is the key of payload file " + std::to_string(*index + 1) + ", but there are " +
                                  std::to_string(payloadCount) + "; setup does not read it");
      continue;
    }
    // FileKeyIndex has refused these bytes because they lie outside its letters. The cast is
    // needed: where char is signed, bytes from 0x80 up would be negative and never compare greater
    // than '~'.
    const bool legacy = key.size() == 5 && EqualsIgnoreCase(key.substr(0, 4), "file") &&
                        static_cast<unsigned char>(key[4]) > '~';
    if (!legacy) {
      findings.warnings.push_back(shown + " is no file key (filea to file~, then fileaa, ...); setup does not read it");
      continue;
    }
    // In the old spelling the letter simply ran on from 'a', so the byte gives the index directly:
    // 0x80 is 128 - 97 = 31, payload file 32, whose key in the suffix sequence is "fileab".
    const unsigned file = static_cast<unsigned char>(key[4]) - 'a';
    findings.errors.push_back(shown + " is a single letter past '~', which setup no longer reads: payload file " +
                              std::to_string(file + 1) + "'s key is " + Quote(NumberedKey("file", file)) +
                              " (filea to file~, then fileaa to file~~, then three letters); or leave out "
                              "[Copymode] and let kqpack write it");
  }
}

// The length of a text in the bytes setup reads it as (its UTF-8 length when it does
// not convert; that is refused elsewhere).
size_t AnsiLength(const std::string& text, const CodePage* page) {
  // Both parts of the path in CheckPaths are measured this way, so their lengths add up in one
  // unit.
  Converted converted = ConvertName(text, page);
  return converted.problem.empty() ? converted.bytes.size() : text.size();
}

// The 1 added below is the backslash between directory and name: a DefDir of 20 bytes and a name
// of 12 give 33. This is a warning and not an error, and only a length above kMaxTargetPath raises
// it; one equal to it still fits.
void CheckPaths(const std::string& scriptName, const IniFile& script,
                const std::vector<PayloadSpec>& payload, const CodePage* page, Findings& findings) {
  const size_t defDir = AnsiLength(script.GetText("Install", "DefDir"), page);
  for (const PayloadSpec& item : payload) {
    size_t length = defDir + 1 + AnsiLength(item.storedName, page);
    if (length > kMaxTargetPath)
      findings.warnings.push_back(scriptName + ": [Install] DefDir + \"\\\" + " +
                                  Quote(item.storedName) + " is " + std::to_string(length) +
                                  " characters; setup's paths hold " +
                                  std::to_string(kMaxTargetPath));
  }
}

// The count is capped because CheckKeyRoom has already reported the excess as an error. A target
// that matches no stored name, compared without regard to case, is only a warning.
void CheckLinks(const std::string& scriptName, const IniFile& script,
                const std::vector<PayloadSpec>& payload, Findings& findings) {
  unsigned shortcuts = std::min(CountShortcuts(script), kMaxShortcuts);
  for (unsigned i = 0; i < shortcuts; ++i) {
    std::string key = LetterKey("link", i);
    std::string target = script.GetText("Links", key);
    bool found = false;
    for (const PayloadSpec& item : payload) found = found || EqualsIgnoreCase(item.storedName, target);
    if (!found)
      findings.warnings.push_back(scriptName + ": [Links] " + key + "=" + target +
                                  " names no payload file");
  }
}

}  // namespace

// Only '/' separates here, so backslashes have to be converted beforehand. "dir/list.txt" gives
// "dir", "/list.txt" gives "/" and not an empty string, and a bare name gives "".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in '/' gives an empty name, which ParsePayloadSpec then refuses.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text is a source path, optionally followed by '=' and a stored name with a copy mode suffix.
// The first '=' splits it, so a source path cannot contain one while the stored name can. The
// origin only labels errors, and a relative source is taken from baseDir.
PayloadSpec ParsePayloadSpec(const std::string& text, const std::string& baseDir,
                             const std::string& origin) {
  size_t equals = text.find('=');
  PayloadSpec item;
  item.source = ForwardSlashes(text.substr(0, equals));
  if (item.source.empty()) throw PackError(origin + ": " + Quote(text) + " has no source file", kExitUsage);
  // A path ends at a NUL for the system: another file than the one named would be packed.
  if (item.source.find('\0') != std::string::npos)
    throw PackError(origin + ": " + Quote(text) + " holds a NUL byte in its source path", kExitUsage);
  // Without '=' there is no text to take a suffix from, so a copy mode can be given only after an
  // '='.
  std::string stored = equals == std::string::npos ? "" : text.substr(equals + 1);
  item.copyMode = TakeCopyModeSuffix(stored, origin + ": " + Quote(text));
  // The file's own base name is used when there is no '=', or when nothing but a copy mode follows
  // it. "bin/app.exe" is stored as "app.exe", while "bin/app.exe=" with nothing behind it stays
  // empty and is refused below.
  bool defaultName = equals == std::string::npos || (stored.empty() && item.copyMode != 0);
  item.storedName = defaultName ? BaseName(item.source) : stored;
  if (item.storedName.empty())
    throw PackError(origin + ": " + Quote(text) + " gives an empty stored name", kExitUsage);
  // Stored names carry backslashes from here on; UnplaceableNameProblem refuses a '/' that is
  // still there, and AddAttribute converts its argument the same way to find a match.
  for (char& c : item.storedName)
    if (c == '/') c = '\\';
  item.source = JoinPath(baseDir, item.source);
  return item;
}

// Sources in a list are relative to the list's own directory. Blank lines and lines starting with
// '#' are skipped but still counted, so the number in an error matches what an editor shows.
std::vector<PayloadSpec> ParseFileList(const std::string& text, const std::string& listPath) {
  std::vector<PayloadSpec> items;
  const std::string dir = DirectoryOf(listPath);
  size_t lineStart = 0;
  for (unsigned lineNumber = 1; lineStart < text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = TrimSpace(text.substr(lineStart, lineEnd - lineStart));
    // For a last line without a newline this goes one past the end of the text, which ends the
    // loop.
    lineStart = lineEnd + 1;
    if (line.empty() || line.front() == '#') continue;
    try {
      items.push_back(ParsePayloadSpec(line, dir, listPath + ":" + std::to_string(lineNumber)));
    } catch (const PackError& error) {
      throw PackError(error.what(), kExitBadInput);  // a bad list is bad input, not usage
    }
  }
  return items;
}

// The bit is added to those already set, so several options can name the same file. The first
// match ends the search, and a name that matches nothing throws, so a mistyped option does not
// pass unnoticed.
void AddAttribute(std::vector<PayloadSpec>& payload, const std::string& storedName, uint8_t bit,
                  const std::string& option) {
  std::string wanted = storedName;
  for (char& c : wanted)
    if (c == '/') c = '\\';
  for (PayloadSpec& item : payload) {
    if (EqualsIgnoreCase(item.storedName, wanted)) {
      item.attributes = static_cast<uint8_t>(item.attributes | bit);
      return;
    }
  }
  throw PackError(option + " " + storedName + ": no payload file is stored under that name");
}

// With a code page the limit applies to the converted bytes, since those are stored: 100 Japanese
// characters take 300 bytes in UTF-8 but 200 in code page 932, and so fit. Only without a code
// page can the raw length decide at once. The placement rules then judge the UTF-8 text, in which
// no byte of a longer character can look like '\' or '|'.
std::string StoredNameProblem(const std::string& name, const CodePage* page) {
  const std::string quoted = Quote(name.size() > 60 ? name.substr(0, 60) + "..." : name);
  if (name.size() > kMaxStoredName && page == nullptr)
    return quoted + " is " + std::to_string(name.size()) + " bytes; at most " +
           std::to_string(kMaxStoredName) + " fit";
  Converted converted = ConvertName(name, page);
  if (!converted.problem.empty()) return quoted + " " + converted.problem;
  if (converted.bytes.size() > kMaxStoredName)
    return quoted + " is " + std::to_string(converted.bytes.size()) + " bytes in code page " +
           std::to_string(page->number()) + "; at most " + std::to_string(kMaxStoredName) + " fit";
  return UnplaceableNameProblem(name);
}

std::string UnplaceableNameProblem(const std::string& name) {
  // The message shows at most 60 bytes of the name. The cut may fall inside a UTF-8 character, and
  // PrintableName then escapes the leftover bytes.
  const std::string quoted = Quote(name.size() > 60 ? name.substr(0, 60) + "..." : name);
  kq::StoredNameFault fault = kq::FindStoredNameFault(name.data(), static_cast<uint32_t>(name.size()));
  // This has to come before name.back() below, which must not be called on an empty name;
  // NameEmpty is among the faults reported here.
  if (fault != kq::NamePlaceable) return quoted + " is refused by setup: " + StepFaultText(fault);
  for (char c : name) {
    if (std::string("<>\"|?*").find(c) != std::string::npos)
      return quoted + " holds '" + std::string(1, c) + "', which Windows file names cannot hold";
  }
  // kqpack stores '/' as '\\'; another tool's '/' passes the stub's rule as a separator,
  // but setup creates directories only at '\\', so the file could not be placed.
  if (name.find('/') != std::string::npos)
    return quoted + " holds '/'; setup creates the directories of a stored name only at '\\'";
  // A trailing backslash or two in a row leaves a step without a name, as in "data\" or
  // "data\\app.dll" with both backslashes really in the name.
  if (name.back() == '\\' || name.find("\\\\") != std::string::npos)
    return quoted + " has an empty path component";
  return "";
}

std::vector<NamedFile> SetupOwnFiles() {
  return {{"the license (setup installs it as License.txt)", kLicenseStoredName},
          {"the uninstall log (setup moves it there as Uninstal.inf)", "Uninstal.inf"}};
}

// Files are compared in order, and each is blamed on an earlier one, with at most one problem per
// file. A file that collides is not recorded, so later files are still compared with the first
// holder of the name. "data" followed by "data\x.txt" is caught by the walk over directories; in
// the other order directoryOf catches it.
std::vector<std::string> NameCollisions(const std::vector<NamedFile>& files) {
  std::map<std::string, size_t> fileAt;       // folded name -> the first file of that name
  std::map<std::string, size_t> directoryOf;  // folded directory -> the first file below it
  std::vector<std::string> problems;
  for (size_t i = 0; i < files.size(); ++i) {
    const NamedFile& file = files[i];
    const std::string folded = FoldName(file.name);
    const std::string shown = file.label + ": stored name " + Quote(file.name);
    auto same = fileAt.find(folded);
    auto below = directoryOf.find(folded);
    if (same != fileAt.end()) {
      problems.push_back(shown + " is already used by " + files[same->second].label +
                         " (names are compared without regard to case)");
      continue;
    }
    if (below != directoryOf.end()) {
      problems.push_back(shown + " is a directory of " + files[below->second].label + "'s " +
                         Quote(files[below->second].name) + "; one path cannot be both");
      continue;
    }
    bool clash = false;
    // Each backslash ends a directory that the file needs: "a\b\c.txt" is tested for files stored
    // as "a" and as "a\b".
    for (size_t cut = folded.find('\\'); cut != std::string::npos && !clash; cut = folded.find('\\', cut + 1)) {
      auto step = fileAt.find(folded.substr(0, cut));
      if (step == fileAt.end()) continue;
      problems.push_back(shown + " needs " + Quote(file.name.substr(0, cut)) + " as a directory, but " +
                         files[step->second].label + " is stored there as a file; one path cannot be both");
      clash = true;
    }
    if (clash) continue;
    fileAt.emplace(folded, i);
    // emplace leaves an existing key alone, so messages name the first file below a directory.
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1))
      directoryOf.emplace(folded.substr(0, cut), i);
  }
  return problems;
}

std::vector<std::string> PayloadNameProblems(const ArchiveLayout& layout, const CodePage* page) {
  std::vector<std::string> problems;
  std::vector<NamedFile> named = SetupOwnFiles();
  // Entries 0 and 1, the script and the license, are not payload. An image with fewer than three
  // entries leaves only setup's own names to compare.
  for (size_t i = 2; i < layout.entries.size(); ++i) {
    const EntryView& entry = layout.entries[i];
    // A double-byte character's trail byte may be '|' or '\\': the characters are judged.
    const std::string name = page ? page->ToUtf8(entry.meta.name) : entry.meta.name;
    const std::string label = "entry " + std::to_string(entry.index) + " (" + PrintableName(name) + ")";
    std::string problem = UnplaceableNameProblem(name);
    if (!problem.empty()) problems.push_back(label + ": stored name " + problem);
    named.push_back({label, name});
  }
  for (const std::string& collision : NameCollisions(named)) problems.push_back(collision);
  return problems;
}

std::vector<std::string> ExtractNameProblems(const ArchiveLayout& layout, const CodePage* page) {
  std::vector<std::string> problems;
  std::vector<NamedFile> named;
  for (const EntryView& entry : layout.entries) {
    const std::string name = page ? page->ToUtf8(entry.meta.name) : entry.meta.name;
    // The license is written under a fixed name, so its stored name is not judged; the fixed one
    // takes part in the collision check instead. The uninstall log is not reserved here, unlike in
    // PayloadNameProblems.
    if (entry.index == 1) {
      named.push_back({DescribeEntry(entry) + ", the license written as License.txt", kLicenseStoredName});
      continue;
    }
    std::string problem = UnplaceableNameProblem(name);
    // This is tested only when the name has no other problem, so the script gets one message and
    // not two.
    if (problem.empty() && entry.index == 0 && name.find_first_of("\\/") != std::string::npos)
      problem = Quote(name) + " is the setup script's and must be a bare file name";
    const std::string label = "entry " + std::to_string(entry.index) + " (" + PrintableName(name) + ")";
    if (!problem.empty()) problems.push_back(label + ": stored name " + problem);
    named.push_back({label, name});
  }
  for (const std::string& collision : NameCollisions(named)) problems.push_back(collision);
  return problems;
}

// Reads 64 KiB at a time until read returns 0 and stops at the first NUL. Only the n bytes just
// read are searched, since the rest of the block may be left from an earlier round. With a full
// first block, a NUL at index 4 of the second is at offset 65536 + 4 = 65540.
std::optional<uint64_t> FindNulByte(const ReadInput& read) {
  std::vector<unsigned char> block(1u << 16);
  uint64_t offset = 0;
  for (size_t n = read(block.data(), block.size()); n != 0; n = read(block.data(), block.size())) {
    auto nul = std::find(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n), 0);
    if (nul != block.begin() + static_cast<std::ptrdiff_t>(n)) return offset + static_cast<uint64_t>(nul - block.begin());
    offset += n;
  }
  return std::nullopt;
}

// The text begins with a verb, so the caller has to put the name of the file in front of it.
std::string NulByteProblem(StoredText text, uint64_t offset) {
  const std::string where = "holds a NUL byte at offset " + std::to_string(offset) + "; ";
  if (text == StoredText::Script)
    return where + "setup reads the setup script as text and fails on it";
  return where + "setup shows the license as text, which would end there";
}

// A missing key reads as 0 and gives nullptr, as does a number out of range. The range is tested
// before the cast because a negative number would become a large unsigned one.
const CodePage* RecordedCodePage(const IniFile& script) {
  const long number = script.GetInt("Install", "CodePage", 0);
  return number > 0 && number < 65536 ? CodePage::Find(static_cast<unsigned>(number)) : nullptr;
}

// Counting stops at the first key that is missing or empty: with linka, linkb and linkd the result
// is 2.
unsigned CountShortcuts(const IniFile& script) {
  unsigned count = 0;
  while (count < kKeyLetterCount && !script.GetText("Links", LetterKey("link", count)).empty()) ++count;
  return count;
}

// The order matters to NearestSection, which settles ties in favour of the earlier name.
// [Uninstall] is left out and handled by ShapeFindings and CheckBuildPlan.
const std::vector<std::string>& KnownSections() {
  static const std::vector<std::string> known = {"Install", "Links", "Copymode"};
  return known;
}

// Some name is returned however far off the input is, because the search starts from the first
// known section and only a strictly smaller distance replaces it.
std::string NearestSection(const std::string& name) {
  std::string nearest = KnownSections().front();
  for (const std::string& known : KnownSections())
    if (EditDistance(name, known) < EditDistance(name, nearest)) nearest = known;
  return nearest;
}

// A script without [Install] gets no finding here, because CheckScriptAsGiven already reports the
// missing section. A DefDir of blanks counts as missing.
Findings CheckDefaultDir(const std::string& scriptName, const IniFile& script) {
  Findings findings;
  if (script.HasSection("Install") && TrimSpace(script.GetText("Install", "DefDir")).empty())
    findings.errors.push_back(scriptName + ": [Install] has no DefDir; setup offers it as the install directory, "
                              "and a silent install has no other");
  return findings;
}

Findings CheckScriptAsGiven(const std::string& scriptName, const IniFile& script, const CodePage* page) {
  Findings findings;
  ShapeFindings(scriptName, script, findings);
  CodePageKeyFindings(scriptName, script, page, findings);
  return findings;
}

// The findings keep the order of the calls, with name problems first. An [Uninstall] section does
// not stop the remaining checks, and the [Copymode] keys are examined only when the script brings
// that section itself.
Findings CheckBuildPlan(const std::string& scriptName, const IniFile& script,
                        const std::vector<PayloadSpec>& payload, const CodePage* page) {
  Findings findings;
  CheckNames(payload, page, findings);
  CheckFileNum(scriptName, script, payload.size(), findings);
  if (script.HasSection("Uninstall"))
    findings.errors.push_back(scriptName + ": has an [Uninstall] section; setup writes its log "
                              "there and existing keys would shift every copy mode");
  CheckKeyRoom(scriptName, script, payload.size(), findings);
  if (script.HasSection("Copymode")) CheckCopymodeKeys(scriptName, script, payload.size(), findings);
  CheckPaths(scriptName, script, payload, page, findings);
  CheckLinks(scriptName, script, payload, findings);
  return findings;
}

}  // namespace kqpack
