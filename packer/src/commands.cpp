#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "archive.h"
#include "codec/format.h"
#include "build_plan.h"
#include "copy_modes.h"
#include "dir_walk.h"
#include "dos_time.h"
#include "file_io.h"
#include "ini.h"
#include "pack_error.h"
#include "manifest.h"
#include "pack_pipeline.h"
#include "pack_progress.h"
#include "platform_file.h"
#include "script_copy.h"
#include "stream_cache.h"
#include "stored_text.h"
#include "path_text.h"
#include "stub_location.h"
#include "stub_scope.h"

namespace kqpack {
namespace {

// ---- help texts --------------------------------------------------------------------

const char* const kMainHelp =
    "Usage: kqpack COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Builds and inspects KQSetup's single-file setup.exe (the setup stub followed by the\n"
    "LZHUF-packed setup script, License.txt and the application's files).\n"
    "\n"
    "Commands:\n"
    "  build    pack a setup script, a license and payload files into setup.exe\n"
    "  list     show the entries of a setup.exe\n"
    "  verify   check a setup.exe entry by entry\n"
    "  extract  unpack the entries of a setup.exe into a directory\n"
    "  manifest write the winget manifest of a setup.exe\n"
    "  help     show the help of a command (also: kqpack COMMAND --help)\n"
    "\n"
    "Exit codes: 0 success, 1 bad input, 2 usage error.\n";

// Nothing derives this text from the option list in ParseBuildArguments, so option names and
// defaults such as setup.exe have to be changed in both places.
const char* const kBuildHelp =
    "Usage: kqpack build [OPTIONS] SCRIPT [SOURCE[=STORED[:MODE]]]...\n"
    "\n"
    "Packs SCRIPT (the setup script, an INI file), the license and the payload files, in\n"
    "the order given, behind the stub. STORED is the name under which the file is\n"
    "installed, relative to the install directory ('/' is stored as '\\'); it defaults to\n"
    "the base name of SOURCE (also in SOURCE=:MODE). SOURCE is split from STORED at its\n"
    "first '='. MODE is the file's copy mode: 1 replace, 2 ask, 3 keep an existing file.\n"
    "Payload order: the files named here, then those of each --files LIST, then those of\n"
    "each --dir. In paths, '\\' and '/' both separate directories.\n"
    "\n"
    "Options:\n"
    "  --license FILE    the license text, installed as License.txt (required)\n"
    "  -o, --output FILE the setup program to write (default: setup.exe)\n"
    "  --stub FILE       the setup stub (default: kqstub.exe beside kqpack, else\n"
    "                    ../share/kqsetup/kqstub.exe from kqpack's directory)\n"
    "  --files LIST      more SOURCE[=STORED[:MODE]] lines, after those on the command line;\n"
    "                    '#' comments and blank lines are skipped, and sources are\n"
    "                    relative to the directory of LIST (repeatable)\n"
    "  --dir DIR[=PREFIX] every regular file below DIR, stored under its path relative\n"
    "                    to DIR (below PREFIX when given), sorted byte-wise by stored\n"
    "                    name; symbolic links, devices and FIFOs are refused, the output\n"
    "                    is left out (repeatable)\n"
    "  --exclude GLOB    leave out the files and directories below a --dir whose path\n"
    "                    relative to DIR matches GLOB (repeatable; see GLOBS)\n"
    "  --follow-links    take what symbolic links below a --dir point to\n"
    "  --mode MODE GLOB  copy mode MODE for the payload files whose stored name matches\n"
    "                    GLOB (repeatable; the last match wins)\n"
    "  --default-mode MODE  the copy mode of every other payload file (default 1)\n"
    "  --readonly NAME   give the payload file stored as NAME the read-only attribute\n"
    "  --hidden NAME     ... the hidden attribute\n"
    "  --system NAME     ... the system attribute (all three repeatable; NAME is\n"
    "                    matched without regard to case; files are archive otherwise)\n"
    "  -j, --jobs N      encode N files at once (default: the number of processors);\n"
    "                    the output is the same for every N\n"
    "  --fast            the fast level, for development builds: a lazy parse, several\n"
    "                    times faster and a few percent larger; any setup reads it\n"
    "  --cache DIR       keep each file's encoded stream in DIR (created when missing)\n"
    "                    under its content's SHA-256, the encoder's version and level,\n"
    "                    and take it from there when nothing of these changed: the\n"
    "                    output is the same as without the cache; a damaged entry is\n"
    "                    found by its own SHA-256 and made again; builds may share DIR\n"
    "  --cache-max SIZE  after the build, remove the entries used longest ago until DIR\n"
    "                    holds at most SIZE bytes (K, M, G, T: binary multiples)\n"
    "  --codepage CP     the ANSI code page of the Windows the installer is for\n"
    "                    (874, 932, 936, 949, 950, 1250 to 1257): the script, the\n"
    "                    license and the stored names, taken as UTF-8 (or UTF-16 with\n"
    "                    a byte-order mark), are converted to it, and the script\n"
    "                    records it as [Install] CodePage; without it they must be ASCII\n"
    "  --license-crlf    end the license's lines in CR LF (the license dialog breaks\n"
    "                    lines only there)\n"
    "  -h, --help        show this help\n"
    "\n"
    "Generated values: a script without [Install] FileNum gets it from the payload; a\n"
    "script without a [Copymode] section gets one with each payload file's copy mode\n"
    "under its key (filea to file~, then fileaa to file~~, then three letters);\n"
    "[Install] EstimatedSize gets the payload's size in KiB, and CodePage the code\n"
    "page of --codepage. Values the script gives win.\n"
    "\n"
    "GLOBS: '*' any characters within one path component, '?' one character, [abc] and\n"
    "[!abc] sets, '**' any number of components; a glob without '/' or '\\' matches the\n"
    "last component at any depth. Letters match without regard to case.\n"
    "\n"
    "Before anything is written the script and the files are checked: the script must\n"
    "be text with an [Install] section holding AppName and DefDir (a section setup\n"
    "does not read is warned about), [Install] FileNum\n"
    "must equal the number of payload files, the script must have no [Uninstall]\n"
    "section, the script and the license must hold no NUL byte and nothing beyond\n"
    "ASCII without --codepage, stored names must be\n"
    "safe names of at most 255 bytes that Windows can place as named (no device\n"
    "names such as NUL or COM1, no '.' steps, no step ending in a dot or a blank),\n"
    "unique without regard to case, no directory step of another name, and not\n"
    "License.txt or Uninstal.inf at the top, which setup writes there itself; and the\n"
    "[Uninstall] keys must suffice (at most 27,928 payload files; at most 30 [Links]).\n"
    "\n"
    "Each file is stamped with its last-write time; with SOURCE_DATE_EPOCH set (seconds\n"
    "since 1970, UTC) every file gets that time instead, so equal inputs give equal\n"
    "bytes. The output is replaced in one step, never left half written. Files are read\n"
    "and encoded piece by piece, so memory does not grow with their size; the encoded\n"
    "streams wait in temporary files beside the output. An installer that would reach\n"
    "4 GiB is refused.\n"
    "\n"
    "The installer is sealed: 64 zero bytes of the stub's header get an integrity\n"
    "record (the archive's length, CRC-32 and SHA-256) that setup checks before it\n"
    "writes anything. Sign the installer after building it:\n"
    "  osslsigncode sign ... -in setup.exe -out signed.exe\n";

const char* const kListHelp =
    "Usage: kqpack list SETUP\n"
    "\n"
    "Shows each entry of SETUP: index, stored name, size, packed size (the whole entry),\n"
    "ratio, the UTC date and time the installed file will carry, the attributes (RHSA:\n"
    "read-only, hidden, system, archive) and the copy mode from the script's [Copymode]\n"
    "section (1 overwrite, 2 ask, 3 keep existing; '-' for the script and the license).\n"
    "Names and the script's values are read in the code page the script records\n"
    "([Install] CodePage, from build --codepage) and shown in UTF-8.\n"
    "Below the table: the product (AppName, VerNum, DefDir and the code page), and\n"
    "whether SETUP carries an integrity record (the archive's length,\n"
    "CRC-32 and SHA-256, which setup checks before it writes anything) and a signature.\n"
    "Bytes behind the archive that are no entry are noted; they do not fail the list.\n"
    "Like setup, list reads no more than 27,930 entries; the bytes after them are noted too.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n";

// The 50 problems mentioned here are kMaxShownProblems written out by hand.
const char* const kVerifyHelp =
    "Usage: kqpack verify [--strict] SETUP\n"
    "\n"
    "Checks that SETUP starts with a PE stub of the right length, that its entries chain\n"
    "up to the end of the file (or, when SETUP carries an integrity record, to the end\n"
    "the record gives, with the recorded length, CRC-32 and SHA-256; only an Authenticode\n"
    "signature may follow), that headers and stored names are ones setup accepts,\n"
    "that every entry decodes to exactly its size without reading past its own stream\n"
    "(with setup's own decoder, and read strictly: the stream ends in its last byte and\n"
    "reads no ring byte before writing it), that the script and the license hold no\n"
    "NUL byte, and that the script's FileNum matches the payload entries. Every valid\n"
    "installer passes, whichever tool packed it. Prints\n"
    "\"OK: N entries; ...\" with what it found of the record and the signature, or one\n"
    "line per problem (exit code 1; past 50 problems the rest are counted). Like setup,\n"
    "verify reads no more than 27,930 entries; bytes after them are a problem.\n"
    "\n"
    "Without a record some damage still decodes cleanly; --strict also\n"
    "compares each stream with the one this kqpack writes for the bytes it decodes to\n"
    "(and refuses padding bits that are not zero), which shows such damage but refuses\n"
    "installers packed by another tool or another kqpack version.\n"
    "\n"
    "Options:\n"
    "  --strict       also re-encode and compare every stream\n"
    "  --no-reencode  the default check (kept for older scripts)\n"
    "  -h, --help     show this help\n";

const char* const kExtractHelp =
    "Usage: kqpack extract SETUP DIR\n"
    "\n"
    "Unpacks every entry of SETUP into DIR (created when missing): the setup script under\n"
    "its stored name, the license as License.txt and the payload files under their\n"
    "stored names ('\\' becomes '/'; read in the code page the script records and\n"
    "written in UTF-8, on Windows in the system's code page), each stamped with the time\n"
    "setup would give it.\n"
    "Every name is checked first: a name setup would refuse, or two entries that would\n"
    "land on one file, stop the extraction with nothing written. Symbolic links below\n"
    "DIR are never followed. Each file is decoded piece by piece into a temporary file\n"
    "beside it and renamed into place once it is whole; an entry whose stream is damaged\n"
    "is not written.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n";

// ---- options -----------------------------------------------------------------------

struct OptionSpec {
  std::string longName;  // without the dashes
  char shortName;        // 0 for none
};

struct ParsedOptions {
  // A multimap keeps values of the same name in the order they were inserted. All() returns
  // repeatable options in that order, and Last() lets the final occurrence win.
  std::multimap<std::string, std::string> values;  // long name -> value, in order
  std::vector<std::string> positional;
  std::set<std::string> flags;  // options without a value that were given
  bool help = false;

  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> all;
    auto range = values.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) all.push_back(it->second);
    return all;
  }
  // ParseOptions refuses empty values, so callers can pass "" as the fallback and take an empty
  // result to mean that the option was not given.
  std::string Last(const std::string& name, const std::string& fallback) const {
    std::vector<std::string> all = All(name);
    return all.empty() ? fallback : all.back();
  }
};

[[noreturn]] void UsageError(const std::string& command, const std::string& what) {
  // The exit code tells a wrong command line apart from bad input files; a PackError thrown
  // without a code elsewhere here reports a fault in the input.
  throw PackError(command + ": " + what + " (see 'kqpack " + command + " --help')", kExitUsage);
}

// Options take a value ("--name VALUE", "--name=VALUE" or "-x VALUE") unless they are
// flags (`flagNames`, "--name" alone); "--" ends the options.
ParsedOptions ParseOptions(const Arguments& args, const std::vector<OptionSpec>& items,
                           const std::string& command, const std::set<std::string>& flagNames = {}) {
  ParsedOptions parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are too short to be options and count as positional.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    // Flags are matched on the whole argument. "--fast=1" is therefore no flag, falls through to
    // the value options and is refused there as unknown.
    if (arg.compare(0, 2, "--") == 0 && flagNames.count(arg.substr(2)) != 0) {
      parsed.flags.insert(arg.substr(2));
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    if (arg.compare(0, 2, "--") == 0) {
      size_t equals = arg.find('=');
      // For "--output=a.exe" the equals sign is at index 8, so the name is the 6 characters from
      // index 2, "output". Later equals signs stay in the value.
      name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        inlineValue = true;
      }
    }
    const OptionSpec* item = nullptr;
    for (const OptionSpec& candidate : items) {
      bool isLong = arg.compare(0, 2, "--") == 0 && candidate.longName == name;
      // A short option must stand alone: "-j 4" is accepted, but "-j4" is three characters long
      // and ends as an unknown option.
      bool isShort = arg.size() == 2 && candidate.shortName != 0 && arg[1] == candidate.shortName;
      if (isLong || isShort) item = &candidate;
    }
    if (item == nullptr) UsageError(command, "unknown option '" + arg + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) UsageError(command, "option '" + arg + "' needs a value");
      // The next argument is taken as the value whatever it looks like, even when it starts with a
      // dash, and the loop index moves past it.
      value = args[++i];
    }
    if (value.empty()) UsageError(command, "option '" + arg + "' needs a non-empty value");
    // Stored under the long name, so that "-o" and "--output" share one list and the later of them
    // wins.
    parsed.values.emplace(item->longName, value);
  }
  return parsed;
}

// ---- shared helpers ----------------------------------------------------------------

// Every message line goes out through here. Messages quote paths, names and values from
// the input, so control characters are shown as \xHH: no file can drive the terminal.
void Say(std::ostream& out, const std::string& message) { out << "kqpack: " << PrintableName(message) << "\n"; }

void Warn(const std::string& message) { Say(std::cerr, "warning: " + message); }

// Something about the file worth knowing that does not make the command fail.
void Note(const std::string& path, const std::string& message) {
  Say(std::cerr, path + ": note: " + message);
}

// An image holds at most kq::kMaxSetupEntries entries and a few problems each; past this
// many lines the rest are only counted.
constexpr size_t kMaxShownProblems = 50;

// The problems found in `path`, one line each, the first kMaxShownProblems of them.
void ShowProblems(const std::string& path, const std::vector<std::string>& problems) {
  const size_t shown = std::min(problems.size(), kMaxShownProblems);
  for (size_t i = 0; i < shown; ++i) Say(std::cerr, path + ": " + problems[i]);
  // With 53 problems the first 50 are printed and this line says that there are 3 more.
  if (problems.size() > shown)
    Say(std::cerr, path + ": ... and " + std::to_string(problems.size() - shown) + " more problems");
}

std::string TextOf(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The time every entry is stamped with when SOURCE_DATE_EPOCH is set.
std::optional<UnixTime> SourceDateEpoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // An unset variable means that files keep their own times. A variable that is set but empty
  // still goes to the parser below.
  if (value == nullptr) return std::nullopt;
  std::optional<UnixTime> parsed = ParseSourceDateEpoch(value);
  if (!parsed)
    throw PackError(std::string("SOURCE_DATE_EPOCH: \"") + value +
                    "\" is not a decimal count of seconds");
  return parsed;
}

// The stored stamp for a file, with a warning when its time lies outside the range.
DosStamp StampFor(const std::string& path, const std::optional<UnixTime>& epoch) {
  // With an epoch given the file's own time is not looked up at all. A time outside the storable
  // range does not fail the build; the warning shows both the time asked for and the one the stamp
  // stands for.
  UnixTime installed = epoch ? *epoch : LastWriteTime(path);
  StoredTime stored = StoredStampFor(installed);
  if (stored.clamped)
    Warn(path + ": its time " + FormatUtc(installed) + " UTC lies outside " +
         FormatUtc(kEarliestInstalledTime) + " to " + FormatUtc(kLatestInstalledTime) +
         "; it is installed with " + FormatUtc(InstalledTimeOf(stored.stamp)));
  return stored.stamp;
}

// The setup image at `path`, read in place.
std::unique_ptr<FileImage> OpenImage(const std::string& path) {
  auto image = std::make_unique<FileImage>(path);
  // Refusing short files here lets the code that follows count on a full stub at the front of the
  // image.
  if (image->size() < kq::kStubLength)
    throw PackError(path + ": is " + std::to_string(image->size()) + " bytes, shorter than the " +
                    std::to_string(kq::kStubLength) + "-byte stub; no setup program");
  return image;
}

std::string AttributeLetters(uint8_t attributes) {
  // Letters have fixed places and a dash stands for a bit not set: a read-only file with the
  // archive bit shows as "R--A".
  std::string letters = "----";
  if (attributes & kq::kAttrReadOnly) letters[0] = 'R';
  if (attributes & kq::kAttrHidden) letters[1] = 'H';
  if (attributes & kq::kAttrSystem) letters[2] = 'S';
  if (attributes & kq::kAttrArchive) letters[3] = 'A';
  return letters;
}

// ---- build -------------------------------------------------------------------------

struct BuildRequest {
  // Stays empty when help was asked for, which is how RunBuild recognises that case.
  std::string script;
  std::string license;
  std::string output;
  std::string stub;
  std::vector<PayloadSpec> payload;
  unsigned jobs = 1;
  // Holds the --mode rules, the default mode and whether the user gave a mode in any form; the
  // last decides about the warning in CompletedScriptText.
  ModeChoice modes;
  const CodePage* codePage = nullptr;  // --codepage; none: every text is ASCII
  bool licenseCrlf = false;
  bool fast = false;
  std::string cacheDir;                // --cache; none: every file is encoded
  std::optional<uint64_t> cacheMax;    // --cache-max
  std::optional<InstallerScope> scope;  // --scope
};

// After a build with --cache: trims the cache to --cache-max, shows its problems and
// what it gave.
void ReportCache(StreamCache& cache, const std::optional<uint64_t>& maxBytes) {
  std::optional<TrimResult> trimmed;
  // Trimming comes before the warnings and the counts are fetched, so anything it adds to them is
  // still shown.
  if (maxBytes) trimmed = cache.Trim(*maxBytes);
  for (const std::string& warning : cache.TakeWarnings()) Warn(warning);
  const CacheCounts counts = cache.counts();
  std::string line = "stream cache " + cache.dir() + ": " + std::to_string(counts.hits) + " streams taken from it, " +
                     std::to_string(counts.stored) + " encoded and kept";
  if (counts.damaged != 0) line += ", " + std::to_string(counts.damaged) + " damaged entries made again";
  if (trimmed)
    line += "; " + std::to_string(trimmed->removed) + " entries removed, " + std::to_string(trimmed->entries) +
            " left (" + ByteCount(trimmed->bytes) + ")";
  Say(std::cout, line);
}

// The value of --codepage: a number kqpack has a table for.
const CodePage* ParseCodePage(const std::string& value) {
  const CodePage* page = nullptr;
  // The tests for digits and length come before std::stoul, so the conversion cannot throw: what
  // reaches it is at most 99999. A number without a table leaves the pointer null and ends in the
  // same usage error as text does.
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 6)
    page = CodePage::Find(static_cast<unsigned>(std::stoul(value)));
  if (page == nullptr)
    UsageError("build", "--codepage takes one of " + CodePage::Numbers() + ", not '" + value + "'");
  return page;
}

// The value of --jobs: a count of 1 or more.
unsigned ParseJobs(const std::string& value) {
  unsigned long jobs = 0;
  size_t used = 0;
  try {
    // `used` tells how many characters were converted, so "8x" is refused: 1 of 2 was used. A
    // failed conversion sets it to 0, which cannot equal the length of a non-empty value. "-1"
    // wraps to a huge number and is caught by the upper limit.
    jobs = std::stoul(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != value.size() || jobs < 1 || jobs > 1024)
    UsageError("build", "--jobs takes a count from 1 to 1024, not '" + value + "'");
  return static_cast<unsigned>(jobs);
}

// Adds the files of every --dir; prints every refused entry and refuses after them.
void AddDirectoryFiles(std::vector<PayloadSpec>& payload, const std::vector<std::string>& dirs,
                       const WalkOptions& options) {
  std::vector<DirectoryRoot> roots;
  for (const std::string& text : dirs) roots.push_back(ParseDirectoryRoot(text));
  WalkResult walk = WalkDirectories(roots, options);
  for (const std::string& warning : walk.warnings) Warn(warning);
  // The last error is left out of the printing because it travels in the exception. The payload is
  // extended only when the walk had no errors.
  for (size_t i = 0; i + 1 < walk.errors.size(); ++i) Say(std::cerr, walk.errors[i]);
  if (!walk.errors.empty()) throw PackError(walk.errors.back());
  payload.insert(payload.end(), walk.files.begin(), walk.files.end());
}

BuildRequest ParseBuildArguments(const Arguments& givenArgs) {
  Arguments args = givenArgs;
  // --mode takes two values, MODE and GLOB, which ParseOptions cannot express. The rules are
  // therefore taken out of a copy of the arguments first; what remains follows the one-value form.
  std::vector<ModeRule> modeRules = TakeModeRules(args, "build");
  ParsedOptions options = ParseOptions(
      args, {{"stub", 0}, {"license", 0}, {"output", 'o'}, {"files", 0}, {"readonly", 0},
             {"hidden", 0}, {"system", 0}, {"jobs", 'j'}, {"dir", 0}, {"exclude", 0}, {"default-mode", 0},
             {"codepage", 0}, {"cache", 0}, {"cache-max", 0}, {"scope", 0}},
      "build", {"follow-links", "license-crlf", "fast"});
  BuildRequest request;
  // Returns before any check for required arguments, so that --help works without a script or a
  // license. The request's empty script carries the message to RunBuild.
  if (options.help) return request;
  if (options.positional.empty()) UsageError("build", "no setup script given");
  request.license = ForwardSlashes(options.Last("license", ""));
  if (request.license.empty()) UsageError("build", "--license FILE is required");
  request.script = ForwardSlashes(options.positional[0]);
  request.output = ForwardSlashes(options.Last("output", "setup.exe"));
  request.stub = ForwardSlashes(options.Last("stub", ""));
  // The default location is looked up only when --stub is absent.
  if (request.stub.empty()) request.stub = DefaultStubPath();
  request.modes.rules = modeRules;
  std::string defaultMode = options.Last("default-mode", "");
  if (!defaultMode.empty()) request.modes.defaultMode = ParseCopyMode(defaultMode, "build: --default-mode");
  // Covers the command-line options; a mode written as :MODE on a payload item is added further
  // down, once the payload is known.
  request.modes.given = !modeRules.empty() || !defaultMode.empty();
  const std::string codePage = options.Last("codepage", "");
  if (!codePage.empty()) request.codePage = ParseCodePage(codePage);
  request.licenseCrlf = options.flags.count("license-crlf") != 0;
  const std::string scope = options.Last("scope", "");
  if (!scope.empty()) {
    // Checked here as well as in ParseScope, because a wrong option value has to end with the
    // usage exit code, whereas ParseScope also serves values from the script.
    if (scope != "machine" && scope != "user") UsageError("build", "--scope takes machine or user, not '" + scope + "'");
    request.scope = ParseScope(scope, "build: --scope");
  }
  const unsigned processors = std::thread::hardware_concurrency();
  // The library may report 0 processors when it cannot tell; one job is used then. The detected
  // number passes through ParseJobs like a given one.
  request.jobs = ParseJobs(options.Last("jobs", std::to_string(processors == 0 ? 1 : processors)));
  request.fast = options.flags.count("fast") != 0;
  request.cacheDir = ForwardSlashes(options.Last("cache", ""));
  const std::string cacheMax = options.Last("cache-max", "");
  if (!cacheMax.empty()) {
    request.cacheMax = ParseByteSize(cacheMax);
    if (!request.cacheMax)
      UsageError("build", "--cache-max takes a size such as 500M or 2G (bytes, or K, M, G, T), not '" + cacheMax + "'");
    // A limit without a cache directory would have nothing to apply to, so it is treated as a
    // mistake on the command line.
    if (request.cacheDir.empty()) UsageError("build", "--cache-max needs --cache DIR");
  }
  // The first positional argument is the script, so the payload starts at index 1. Command-line
  // files, lists and directories have to be added in this order, because a file's place in the
  // payload decides its number in the script's [Copymode] section.
  for (size_t i = 1; i < options.positional.size(); ++i)
    request.payload.push_back(ParsePayloadSpec(options.positional[i], "", "build"));
  for (const std::string& givenList : options.All("files")) {
    const std::string list = ForwardSlashes(givenList);
    std::vector<PayloadSpec> listed = ParseFileList(TextOf(ReadWholeFile(list)), list);
    request.payload.insert(request.payload.end(), listed.begin(), listed.end());
  }
  // The output path goes along so that an installer written below one of the directories by an
  // earlier build is not packed into the new one.
  AddDirectoryFiles(request.payload, options.All("dir"),
                    {options.All("exclude"), options.flags.count("follow-links") != 0, request.output});
  for (const PayloadSpec& item : request.payload) request.modes.given = request.modes.given || item.copyMode != 0;
  const std::pair<const char*, uint8_t> kAttributeOptions[] = {
      {"readonly", kq::kAttrReadOnly}, {"hidden", kq::kAttrHidden}, {"system", kq::kAttrSystem}};
  // Runs after the payload is complete, so that --readonly, --hidden and --system can name files
  // from a list or a directory too. It also precedes the conversion to UTF-8 below, so the names
  // on the command line are compared in the form in which they were given.
  for (const auto& [name, bit] : kAttributeOptions)
    for (const std::string& stored : options.All(name))
      AddAttribute(request.payload, stored, bit, std::string("--") + name);
  // Stored names and what matches them are UTF-8 from here on, whatever the system gave.
  for (PayloadSpec& item : request.payload) item.storedName = platform::NameToUtf8(item.storedName);
  // The rules' globs are converted together with the stored names, since the two are matched
  // against each other later, in CompletedScriptText.
  for (ModeRule& rule : request.modes.rules) rule.glob = platform::NameToUtf8(rule.glob);
  return request;
}

// Prints every warning, then every error but the last, which it throws.
void Report(const Findings& findings) {
  // Warnings are printed even when errors follow. Without errors the function returns and the
  // build goes on; otherwise the last error is thrown, so it is not printed twice.
  for (const std::string& warning : findings.warnings) Warn(warning);
  if (findings.errors.empty()) return;
  for (size_t i = 0; i + 1 < findings.errors.size(); ++i) Say(std::cerr, findings.errors[i]);
  throw PackError(findings.errors.back());
}

void Append(Findings& to, const std::vector<std::string>& errors, const std::vector<std::string>& warnings) {
  to.errors.insert(to.errors.end(), errors.begin(), errors.end());
  to.warnings.insert(to.warnings.end(), warnings.begin(), warnings.end());
}

// The script and the license read as text; a script that is no text stops here.
void PrepareTexts(const BuildRequest& request, PreparedText& script, PreparedText& license) {
  script = PrepareScript(request.script, TextOf(ReadWholeFile(request.script)), request.codePage);
  license = PrepareLicense(request.license, TextOf(ReadWholeFile(request.license)), request.codePage,
                           request.licenseCrlf);
  // Errors in the license alone do not stop the build here; they are kept and reported by
  // CheckRequest together with the other findings. Errors in the script do stop it, because the
  // next steps parse its text. The license's findings are then shown along with them, so that one
  // run reveals both.
  if (script.errors.empty()) return;
  Findings findings;
  Append(findings, script.errors, script.warnings);
  Append(findings, license.errors, license.warnings);
  Report(findings);
}

// Runs every check that needs no payload bytes; prints all errors before refusing.
void CheckRequest(const BuildRequest& request, const PreparedText& script, const PreparedText& license,
                  const std::string& completed, const Bytes& stub) {
  // The script is judged in two forms: as the user wrote it, and as completed with the generated
  // keys. The build plan needs the second form, since a script may leave FileNum to be filled in
  // and would otherwise seem to lack it.
  Findings findings = CheckScriptAsGiven(request.script, IniFile::Parse(script.utf8), request.codePage);
  Findings plan = CheckBuildPlan(request.script, IniFile::Parse(completed), request.payload, request.codePage);
  Append(findings, plan.errors, plan.warnings);
  Findings defaultDir = CheckDefaultDir(request.script, IniFile::Parse(completed));
  Append(findings, defaultDir.errors, defaultDir.warnings);
  Append(findings, script.errors, script.warnings);
  Append(findings, license.errors, license.warnings);
  // The stub has already passed through StubForScope at this point, so the image judged is the one
  // that will be written.
  std::string stubProblem = StubProblem(stub.data(), stub.size());
  if (!stubProblem.empty()) findings.errors.push_back(request.stub + ": " + stubProblem);
  // The script's base name becomes the stored name of entry 0, so it has to fit the code page like
  // the payload's names. Its length is measured after the conversion, in the bytes that are
  // stored.
  const Converted scriptName = ConvertName(platform::NameToUtf8(BaseName(request.script)), request.codePage);
  if (!scriptName.problem.empty())
    findings.errors.push_back(request.script + ": its file name (stored with the script) " + scriptName.problem);
  else if (scriptName.bytes.size() > kMaxStoredName)
    findings.errors.push_back(request.script + ": its file name is longer than 255 bytes");
  Report(findings);
}

// Files looked at per thread at least: below that a thread costs more than it saves.
constexpr size_t kFilesPerLookingThread = 128;

// The payload's total size, for [Install] EstimatedSize; *sizes gets each file's, which
// the packing then holds it to. A file that cannot be opened is named as such: the first
// in the payload's order that fails is told of, as if they were looked at one by one (they
// are, by up to --jobs threads, each its share in order).
uint64_t PayloadBytes(const BuildRequest& request, std::vector<uint64_t>* sizes) {
  const size_t count = request.payload.size();
  sizes->assign(count, 0);
  std::vector<std::exception_ptr> errors(count);
  auto look = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      try {
        (*sizes)[i] = OpenedPayloadFileSize(request.payload[i].source);
      } catch (...) {
        errors[i] = std::current_exception();
        return;  // a later failure in this share would not be told of
      }
    }
  };
  const size_t threads = std::max<size_t>(1, std::min<size_t>(request.jobs, count / kFilesPerLookingThread));
  std::vector<std::thread> lookers;
  for (size_t t = 1; t < threads; ++t) lookers.emplace_back(look, count * t / threads, count * (t + 1) / threads);
  look(0, count / threads);
  for (std::thread& looker : lookers) looker.join();
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    total += (*sizes)[i];
  }
  return total;
}

// The installer's scope: the script's [Install] Scope, or --scope, which must agree when
// both are given; for the machine when neither is.
InstallerScope ResolveScope(const BuildRequest& request, const IniFile& script) {
  // Build calls this twice: on the script as given, while completing it, and on the completed
  // text, to choose the stub. In the second call a per-user scope that came from --scope is found
  // in the script itself and agrees with the option.
  const std::optional<std::string> given = script.Get("Install", "Scope");
  if (!given) return request.scope.value_or(InstallerScope::Machine);
  const InstallerScope scope = ParseScope(*given, request.script + ": [Install] Scope");
  // A script that names the same scope as the option is accepted; only a contradiction is an
  // error, since neither side silently overrides the other.
  if (request.scope && *request.scope != scope)
    throw PackError(request.script + ": [Install] Scope=" + *given + " but --scope " + ScopeName(*request.scope));
  return scope;
}

// DefDir naming the Program Files of drive C: literally misses a machine whose system
// drive is another, and a 32-bit program's own Program Files on 64-bit Windows.
void WarnOfLiteralProgramFiles(const BuildRequest& request, const IniFile& script) {
  const std::string dir = script.GetText("Install", "DefDir");
  const std::string literal = "c:\\program files";
  // Compared in lower case, because Windows paths ignore case. For "C:\Program Files\Foo" the
  // first 16 characters match and the remaining "\Foo" is appended to the variable in the
  // suggestion. A shorter DefDir gives a shorter start and does not match.
  std::string start = dir.substr(0, literal.size());
  for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (start == literal)
    Warn(request.script + ": DefDir=" + dir + " names C:\\Program Files itself; write %ProgramFiles%" +
         dir.substr(literal.size()) + " so that setup finds the machine's own Program Files folder");
}

// The script as it is stored (still UTF-8): FileNum, [Copymode], EstimatedSize,
// CodePage and a per-user installer's Scope and DefDir filled in where it leaves them out.
// *payloadSizes gets the payload files' sizes.
std::string CompletedScriptText(const BuildRequest& request, const std::string& given,
                                std::vector<uint64_t>* payloadSizes) {
  const IniFile script = IniFile::Parse(given);
  std::vector<std::string> warnings;
  std::vector<int> modes = ResolveCopyModes(request.payload, request.modes, warnings);
  GeneratedKeys generated;
  generated.payloadBytes = PayloadBytes(request, payloadSizes);
  generated.codePage = request.codePage ? request.codePage->number() : 0;
  WarnOfLiteralProgramFiles(request, script);
  if (ResolveScope(request, script) == InstallerScope::User) {
    generated.scope = ScopeName(InstallerScope::User);
    // Where programs installed for one user go.
    const std::string appName = script.GetText("Install", "AppName");
    if (!appName.empty()) generated.defaultDir = "%LocalAppData%\\Programs\\" + appName;
  }
  CompletedScript completed = CompleteScript(given, script, modes, generated);
  if (request.modes.given && !completed.addedCopymode && !request.payload.empty())
    warnings.push_back(request.script + ": its own [Copymode] section gives the copy modes; "
                       "--mode, --default-mode and :MODE are not used");
  for (const std::string& warning : warnings) Warn(warning);
  return completed.text;
}

// Text in the installer's code page (checked before, so it converts).
Bytes StoredBytes(const std::string& utf8, const CodePage* page) {
  // The conversion's problem text is not looked at, so this must be called only on text that
  // Prepare or the checks on the completed script have already accepted.
  const std::string bytes = ConvertText(utf8, page).bytes;
  return Bytes(bytes.begin(), bytes.end());
}

int Build(const BuildRequest& request) {
  PreparedText script, license;
  PrepareTexts(request, script, license);
  std::vector<uint64_t> sizes;
  const std::string completed = CompletedScriptText(request, script.utf8, &sizes);
  const Bytes stub =
      StubForScope(ReadWholeFile(request.stub), ResolveScope(request, IniFile::Parse(completed)), request.stub);
  CheckRequest(request, script, license, completed, stub);
  const std::optional<UnixTime> epoch = SourceDateEpoch();
  // The texts are packed from copies unless they are stored byte for byte as given,
  // under their own names and times.
  const Bytes scriptBytes = StoredBytes(completed, request.codePage);
  const Bytes licenseBytes = StoredBytes(license.utf8, request.codePage);
  std::unique_ptr<ScriptCopy> scriptCopy, licenseCopy;
  if (scriptBytes != ReadWholeFile(request.script)) scriptCopy = std::make_unique<ScriptCopy>(request.output, scriptBytes);
  if (licenseBytes != ReadWholeFile(request.license))
    licenseCopy = std::make_unique<ScriptCopy>(request.output, licenseBytes, "the license");

  PackRequest pack;
  pack.stub = stub;
  pack.output = request.output;
  pack.jobs = request.jobs;
  if (request.fast) pack.encoder.parse = Parse::Lazy;
  std::unique_ptr<StreamCache> cache;
  if (!request.cacheDir.empty()) cache = std::make_unique<StreamCache>(request.cacheDir);
  pack.cache = cache.get();
  // The payload files were opened and their sizes taken for EstimatedSize; the texts'
  // files are checked here, as they are (a copy is a file of its own).
  auto add = [&](const std::string& path, const std::string& storedName, uint8_t attributes,
                 const std::string& stampFrom, std::optional<uint64_t> size) {
    if (!size) size = OpenedPayloadFileSize(path);  // a file that cannot be opened is named first
    pack.items.push_back({path, {storedName, StampFor(stampFrom, epoch), attributes}, size});
  };
  add(scriptCopy ? scriptCopy->path() : request.script,
      ConvertName(platform::NameToUtf8(BaseName(request.script)), request.codePage).bytes,
      kq::kAttrArchive, request.script, std::nullopt);
  add(licenseCopy ? licenseCopy->path() : request.license, kLicenseStoredName, kq::kAttrArchive, request.license,
      std::nullopt);
  for (size_t i = 0; i < request.payload.size(); ++i) {
    const PayloadSpec& item = request.payload[i];
    add(item.source, ConvertName(item.storedName, request.codePage).bytes, item.attributes, item.source, sizes[i]);
  }

  uint64_t size = 0;
  {
    ProgressLine progress(StderrIsTerminal());
    pack.progress = progress.Callback();
    size = PackSetup(pack);
  }
  Say(std::cout, "wrote " + request.output + ": " + std::to_string(pack.items.size()) + " entries (" +
                     std::to_string(request.payload.size()) + " payload files), " + std::to_string(size) + " bytes");
  if (cache) ReportCache(*cache, request.cacheMax);
  return kExitOk;
}

// ---- list --------------------------------------------------------------------------

std::string CopyModeColumn(const IniFile& script, size_t index) {
  // Payload numbering starts behind the script and the license, so entry 2 has number 0 and the
  // key filea. A missing key counts as 1, overwrite, which is also what list shows when the script
  // could not be read.
  if (index < 2) return "-";
  return std::to_string(script.GetInt("Copymode", NumberedKey("file", static_cast<unsigned>(index - 2)), 1));
}

std::string Ratio(uint64_t packed, uint64_t size) {
  // An empty file has no ratio, and the test avoids a division by zero. The packed figure covers
  // the whole entry, so small files can exceed 100%: 60 bytes for a 40-byte file show as "150.0%".
  if (size == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(size));
  return text;
}

// A stored name as a UTF-8 terminal shows it: read in the script's code page.
std::string ShownName(const std::string& name, const CodePage* page) {
  // Decoding comes first and masking second: PrintableName then works on UTF-8 text and not on the
  // raw bytes of a code page.
  return PrintableName(page ? page->ToUtf8(name) : name);
}

// Terminal columns of a shown name: one per character, two for East Asian wide ones.
size_t ShownWidth(const std::string& shown) {
  size_t width = 0;
  for (size_t at = 0; at < shown.size();) {
    char32_t c = 0;
    size_t length = DecodeUtf8(shown, at, &c);
    // A length of 0 means that no character could be decoded here. Stepping one byte keeps the
    // loop moving and counts that byte as one column.
    at += length == 0 ? 1 : length;
    // The ranges cover East Asian scripts and full-width forms. A name of one Hangul syllable
    // followed by "a" is 3 columns wide, though it takes 4 bytes.
    width += (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                     (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                     (c >= 0xFFE0 && c <= 0xFFE6)
                 ? 2
                 : 1;
  }
  return width;
}

void PrintTable(const ArchiveLayout& layout, const IniFile& script) {
  const CodePage* page = RecordedCodePage(script);
  // Starts at the width of the heading "Name", so the column is never narrower than its title.
  size_t nameWidth = 4;
  for (const EntryView& entry : layout.entries)
    nameWidth = std::max(nameWidth, ShownWidth(ShownName(entry.meta.name, page)));
  char line[2048];
  std::snprintf(line, sizeof line, "%5s  %-*s  %10s  %10s  %7s  %-19s  %4s  %s\n", "#",
                static_cast<int>(nameWidth), "Name", "Size", "Packed", "Ratio", "Installed (UTC)",
                "Attr", "Mode");
  std::cout << line;
  for (const EntryView& entry : layout.entries) {
    const std::string name = ShownName(entry.meta.name, page);
    // Padded by hand because printf's field width counts bytes, which would misalign names with
    // characters beyond ASCII. The count of blanks cannot go below zero, since nameWidth is the
    // largest of these same widths. The heading is ASCII and can use the field width.
    const std::string padded = name + std::string(nameWidth - ShownWidth(name), ' ');
    std::snprintf(line, sizeof line, "%5zu  %s  %10u  %10u  %7s  %-19s  %4s  %s\n", entry.index,
                  padded.c_str(), entry.uncompressedSize,
                  entry.totalLength, Ratio(entry.totalLength, entry.uncompressedSize).c_str(),
                  FormatUtc(InstalledTimeOf(entry.meta.stamp)).c_str(),
                  AttributeLetters(entry.meta.attributes).c_str(), CopyModeColumn(script, entry.index).c_str());
    std::cout << line;
  }
}

// The line under the table that names the product, its values read in the script's code
// page: "Product: AppName VerNum, into DefDir (code page N)".
void PrintProduct(const IniFile& script) {
  const std::string appName = script.GetText("Install", "AppName");
  // Without a product name the whole line is left out, even when a version or directory is
  // present. This is also the outcome for a script that could not be read.
  if (appName.empty()) return;
  const CodePage* page = RecordedCodePage(script);
  auto shown = [page](const std::string& value) { return PrintableName(page ? page->ToUtf8(value) : value); };
  const std::string version = script.GetText("Install", "VerNum");
  const std::string defDir = script.GetText("Install", "DefDir");
  std::cout << "\nProduct: " << shown(appName) << (version.empty() ? "" : " " + shown(version))
            << (defDir.empty() ? "" : ", into " + shown(defDir))
            << (page ? " (code page " + std::to_string(page->number()) + ")" : "") << "\n";
}

// The scope the stub's manifest asks for; nothing for a stub without a manifest kqpack
// reads (verify judges the stub).
void PrintScope(const FileImage& image) {
  // Reads just the stub's length from the front of the image, as the manifest lies in the stub and
  // the archive may be large.
  Bytes stub(std::min<uint64_t>(image.size(), kq::kStubLength));
  image.ReadAt(0, stub.data(), stub.size());
  InstallerScope scope;
  try {
    scope = ScopeOfStub(stub, image.name());
  } catch (const PackError&) {
    return;
  }
  std::cout << "Scope: " << ScopeName(scope)
            << (scope == InstallerScope::User ? " (installs for the user who starts it, without elevation)\n"
                                              : " (installs for every user, as an administrator)\n");
}

// The lines under the table: the integrity record and the signature.
void PrintSealing(kq::RecordState record, const kq::IntegrityRecord& recorded, uint64_t signatureLength) {
  std::string first = DescribeRecord(record, recorded);
  // DescribeRecord returns a phrase in lower case because verify prints it in the middle of a
  // line; here it opens one.
  first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
  std::cout << "\n" << first << "\n";
  if (signatureLength != 0)
    std::cout << "Signed: " << signatureLength << " bytes of Authenticode signature behind the archive\n";
}

// ---- extract -----------------------------------------------------------------------

// Where an entry goes below DIR, its name read in the code page the script records and
// spelt as the file API takes it; "" when it must not be written.
std::string ExtractPath(const EntryView& entry, const CodePage* page) {
  // The license's stored name is ignored: entry 1 goes to the fixed name, whatever the archive
  // calls it.
  if (entry.index == 1) return kLicenseStoredName;
  const std::string name = page ? page->ToUtf8(entry.meta.name) : entry.meta.name;
  // The check is made on the converted name, which is the one that will be written, and not on the
  // raw bytes.
  if (!kq::IsSafeStoredName(name.data(), static_cast<uint32_t>(name.size()))) return "";
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  // A trailing separator names a directory and a double one an empty step; neither is a place for
  // a file. This runs after the backslashes were turned, so that both spellings are caught.
  if (path.back() == '/' || path.find("//") != std::string::npos) return "";
  // The script has to land directly in DIR, so a stored name with a directory part is refused for
  // entry 0 while payload files may have one.
  if (entry.index == 0 && path.find('/') != std::string::npos) return "";
  return platform::NameFromUtf8(path);
}

}  // namespace

std::string HelpText(const std::string& command) {
  if (command.empty()) return kMainHelp;
  if (command == "build") return kBuildHelp;
  if (command == "list") return kListHelp;
  if (command == "verify") return kVerifyHelp;
  if (command == "extract") return kExtractHelp;
  if (command == "manifest") return ManifestHelpText();
  // An empty text tells the caller that there is no such command.
  return "";
}

int RunBuild(const Arguments& args) {
  BuildRequest request = ParseBuildArguments(args);
  // Parsing refuses a command line without a script, so an empty one can only mean that help was
  // asked for.
  if (request.script.empty()) {
    std::cout << kBuildHelp;
    return kExitOk;
  }
  return Build(request);
}

int RunList(const Arguments& args) {
  ParsedOptions options = ParseOptions(args, {}, "list");
  if (options.help) {
    std::cout << kListHelp;
    return kExitOk;
  }
  if (options.positional.size() != 1) UsageError("list", "expects exactly one SETUP file");
  const std::string path = ForwardSlashes(options.positional[0]);
  const std::unique_ptr<FileImage> image = OpenImage(path);
  const ArchiveLayout layout = ReadArchive(*image);
  // Structural problems do not stop the list: they are copied, the entries that could be read are
  // shown, and the problems follow on the error stream. They still make the exit code
  // kExitBadInput.
  std::vector<std::string> problems = layout.problems;
  std::string scriptProblem;
  // Parsed even when reading failed, so that the table can be printed with default copy modes; the
  // message added below says so.
  IniFile script = IniFile::Parse(ReadScript(*image, layout, &scriptProblem));
  if (!scriptProblem.empty())
    problems.push_back(scriptProblem + ", so the setup script was not read and the copy modes shown are the defaults");
  PrintTable(layout, script);
  PrintProduct(script);
  PrintScope(*image);
  PrintSealing(layout.record, layout.recorded, layout.signatureLength);
  ShowProblems(path, problems);
  // Bytes behind the archive are noted apart from the problems, so they leave the exit code alone.
  if (!layout.trailing.empty()) Note(path, layout.trailing);
  return problems.empty() ? kExitOk : kExitBadInput;
}

int RunVerify(const Arguments& args) {
  ParsedOptions options = ParseOptions(args, {}, "verify", {"no-reencode", "strict"});
  if (options.help) {
    std::cout << kVerifyHelp;
    return kExitOk;
  }
  if (options.positional.size() != 1) UsageError("verify", "expects exactly one SETUP file");
  // --no-reencode changes nothing by itself, as the default is not to re-encode. Together with
  // --strict it contradicts it, and neither is preferred.
  if (options.flags.count("strict") != 0 && options.flags.count("no-reencode") != 0)
    UsageError("verify", "--strict and --no-reencode exclude each other");
  const std::string path = ForwardSlashes(options.positional[0]);
  VerifyOptions verify;
  verify.strict = options.flags.count("strict") != 0;
  // The opened image is a temporary that lives until the end of this statement. After it, only the
  // report may be used.
  VerifyReport report = VerifyImage(*OpenImage(path), verify);
  ShowProblems(path, report.problems);
  if (!report.problems.empty()) return kExitBadInput;
  std::cout << "OK: " << report.entryCount << " entries; "
            << (report.record == kq::RecordValid ? DescribeRecord(report.record, report.recorded) + ", matches"
                                                  : DescribeRecord(report.record, report.recorded))
            << (report.signatureLength != 0 ? "; signed" : "") << "\n";
  return kExitOk;
}

// Decodes one entry to `relative` below `dir`, into a temporary file renamed into place
// once it is whole; a damaged entry leaves nothing behind. "" or what was wrong.
std::string ExtractOne(const ImageReader& image, const EntryView& entry, const std::string& dir,
                       const std::string& relative) {
  ExtractedFile out(dir, relative);
  DecodeOutcome outcome = DecodeEntryStream(image, entry, [&out](const unsigned char* data, size_t length) {
    out.Write(data, length);
  });
  // Commit is skipped for a stream that did not decode completely, so the temporary file is not
  // renamed into place. The check has to stand between the last write and the commit, because
  // damage may show only at the end of a stream.
  if (!outcome.complete(entry)) return DescribeDamage(outcome, entry) + "; not written";
  // The file gets the time the stamp stands for, as an installed file would, and not the time of
  // extraction.
  out.Commit(InstalledTimeOf(entry.meta.stamp));
  return "";
}

int RunExtract(const Arguments& args) {
  ParsedOptions options = ParseOptions(args, {}, "extract");
  if (options.help) {
    std::cout << kExtractHelp;
    return kExitOk;
  }
  if (options.positional.size() != 2) UsageError("extract", "expects a SETUP file and a DIR");
  const std::string path = ForwardSlashes(options.positional[0]);
  const std::string dir = ForwardSlashes(options.positional[1]);
  const std::unique_ptr<FileImage> image = OpenImage(path);
  const ArchiveLayout layout = ReadArchive(*image);
  std::vector<std::string> problems = layout.problems;
  // Names are judged all at once, before anything is written: a name that cannot be
  // placed, or two that land on one file, stop the extraction cleanly.
  // Names are written as the characters of the code page the script records.
  const CodePage* page = layout.entries.empty() ? nullptr : RecordedCodePage(IniFile::Parse(ReadScript(*image, layout)));
  // Judges the names of the whole archive together, which is what reveals two entries landing on
  // one file. ExtractPath below looks at one entry at a time and could not see that.
  const std::vector<std::string> nameProblems = ExtractNameProblems(layout, page);
  if (!nameProblems.empty()) {
    problems.insert(problems.end(), nameProblems.begin(), nameProblems.end());
    ShowProblems(path, problems);
    // Thrown after the single problems were shown, so this last message can refer to them. DIR has
    // not been created yet at this point.
    throw PackError(path + ": the stored names above cannot be extracted; nothing was written");
  }
  MakeDirectories(dir);
  size_t written = 0;
  for (const EntryView& entry : layout.entries) {
    std::string target = ExtractPath(entry, page);
    // One refused entry does not end the extraction. It is recorded as a problem and the loop goes
    // on, as it does for an entry with a damaged stream, so the intact files are still written.
    if (target.empty()) {
      problems.push_back(DescribeEntry(entry) + ": setup would refuse this stored name; not written");
      continue;
    }
    std::string problem = ExtractOne(*image, entry, dir, target);
    if (!problem.empty()) {
      problems.push_back(DescribeEntry(entry) + ": " + problem);
      continue;
    }
    ++written;
  }
  ShowProblems(path, problems);
  if (!layout.trailing.empty()) Note(path, layout.trailing);
  // Both numbers are given because the two can differ after a partial extraction. The exit code
  // then reports the failure, as it does for structural problems with all files written.
  Say(std::cout, "extracted " + std::to_string(written) + " of " + std::to_string(layout.entries.size()) +
                     " entries to " + dir);
  return problems.empty() ? kExitOk : kExitBadInput;
}

}  // namespace kqpack
