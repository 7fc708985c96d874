/*
 * Turns a setup image and the command line into three winget YAML files. RunManifest checks the
 * options before it opens the image, has the image verified, and then lets GatherFacts collect
 * each value, an option winning over what the installer's script, license or stub says. The
 * checked values travel in one PackageFacts to three functions that build the YAML text through
 * YamlLines, which quotes whatever a reader could misread. All three texts exist before the first
 * file is written, so a refused value leaves the output directory untouched. Failures are thrown
 * as PackError, with the usage exit code when an option can cure them.
 */
#include "manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "build_plan.h"
#include "code_page.h"
#include "codec/format.h"
#include "fast_sha256.h"
#include "file_io.h"
#include "ini.h"
#include "pack_error.h"
#include "path_text.h"
#include "stub_scope.h"

namespace kqpack {
namespace {

// The defaults promised here are carried out by the Pick calls in GatherFacts, by Homepage and by
// kDefaultLocale; a change to either side has to be made in both.
const char* const kManifestHelp =
    "Usage: kqpack manifest [OPTIONS] SETUP --id PUBLISHER.APP --url URL\n"
    "\n"
    "Writes the Windows Package Manager (winget) manifest of SETUP, schema 1.12.0, as\n"
    "its three files: ID.yaml (version), ID.installer.yaml and ID.locale.LOCALE.yaml\n"
    "(defaultLocale). SETUP is checked as 'kqpack verify' checks it first.\n"
    "\n"
    "From SETUP: InstallerSha256 (of the whole file, signature included, so sign\n"
    "before); Scope and ElevationRequirement from the level the stub's manifest asks\n"
    "for (requireAdministrator: machine, elevationRequired; asInvoker: user); the\n"
    "Add/Remove Programs entry setup writes (DisplayName \"AppName - VerNum\",\n"
    "Publisher, DisplayVersion VerNum); and the defaults of the options below.\n"
    "Always: InstallerType exe, Architecture x86, /S for a silent install, /D= for\n"
    "the install location, exit code 1 as cancelledByUser (0 is setup's only success).\n"
    "\n"
    "Options:\n"
    "  --id ID            PackageIdentifier, as Publisher.App (required)\n"
    "  --url URL          InstallerUrl, where SETUP is downloaded from: http:// or\n"
    "                     https:// (required)\n"
    "  --version V        PackageVersion (default: the script's VerNum)\n"
    "  -o, --output DIR   the directory to write the three files to (default: .)\n"
    "  --name NAME        PackageName (default: AppName)\n"
    "  --publisher NAME   Publisher (default: the script's Publisher, else CompReg)\n"
    "  --license-name L   License (default: the first line of the license text)\n"
    "  --description D    ShortDescription (default: AppBy)\n"
    "  --homepage URL     PackageUrl (default: the script's URL, when it is one)\n"
    "  --locale LOCALE    PackageLocale and DefaultLocale (default: en-US)\n"
    "  -h, --help         show this help\n"
    "\n"
    "The script's texts and the license are read in the code page the script records\n"
    "(kqpack build --codepage) and written as UTF-8; without one they must be ASCII.\n"
    "A value winget requires that neither SETUP nor an option gives, or one outside\n"
    "what winget takes, is a usage error naming the option to give (exit code 2).\n"
    "Equal inputs give equal files: nothing in them depends on the time.\n";

// Goes into the ManifestVersion field and the schema comment of all three files. The help text
// above spells the same number out by hand.
const char* const kManifestVersion = "1.12.0";
const char* const kDefaultLocale = "en-US";

// ---- options -----------------------------------------------------------------------

[[noreturn]] void UsageError(const std::string& what) {
  // The exit code travels inside the exception, and main returns it after printing the message.
  throw PackError("manifest: " + what + " (see 'kqpack manifest --help')", kExitUsage);
}

// What the command line asked for. The parser stores only names listed in kValueOptions and
// refuses empty values, so an empty result from Option reliably means that the option was not
// given.
struct ManifestRequest {
  std::string setup;
  std::map<std::string, std::string> options;  // long name -> the last value given
  bool help = false;

  std::string Option(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? "" : found->second;
  }
};

// Names as they are typed after "--"; the parser maps "-o" to "output". An option missing here is
// refused as unknown, whatever the rest of the code asks Option for.
const char* const kValueOptions[] = {"id",   "url",       "version",      "output",      "name",
                                     "publisher", "license-name", "description", "homepage", "locale"};

bool IsValueOption(const std::string& name) {
  for (const char* known : kValueOptions)
    if (name == known) return true;
  return false;
}

// "--name VALUE", "--name=VALUE" and "-o DIR"; "--" ends the options.
ManifestRequest ParseManifestArguments(const Arguments& args) {
  ManifestRequest request;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and therefore counts as a SETUP path, as does
    // everything after "--", even when it begins with a dash.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      request.help = true;
    } else {
      // A word with a single dash other than -o and -h, such as "-x", gets an empty name here and
      // is then refused as unknown.
      std::string name = arg == "-o" ? "output" : arg.compare(0, 2, "--") == 0 ? arg.substr(2) : "";
      std::optional<std::string> value;
      const size_t equals = name.find('=');
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.erase(equals);
      }
      if (!IsValueOption(name)) UsageError("unknown option '" + arg + "'");
      if (!value) {
        if (i + 1 >= args.size()) UsageError("option '" + arg + "' needs a value");
        // The next argument is taken as the value whatever it looks like: in "--name --url" the
        // name becomes "--url". Advancing i keeps it from being parsed again as an option.
        value = args[++i];
      }
      if (value->empty()) UsageError("option '" + arg + "' needs a non-empty value");
      request.options[name] = *value;
    }
  }
  // Help returns before SETUP is asked for, so "manifest --help" works alone. A bad option still
  // fails first, wherever it stands, because the whole list has been parsed by now.
  if (request.help) return request;
  if (positional.empty()) UsageError("no SETUP file given");
  if (positional.size() > 1) UsageError("expects one SETUP file, not also '" + positional[1] + "'");
  request.setup = ForwardSlashes(positional[0]);
  return request;
}

// ---- texts -------------------------------------------------------------------------

// The code points of UTF-8 text; nullopt when it is not UTF-8 (an overlong form, a
// surrogate, a cut sequence).
std::optional<std::vector<uint32_t>> Utf8CodePoints(const std::string& text) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length of the sequence: 0xE2 >> 4 is 0xE, so three
    // bytes. A continuation byte such as 0x82 matches no pattern and gives 0, which is refused.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // The mask keeps the payload bits of the lead byte: 0x7F >> 3 is 0x0F for three bytes. For E2
    // 82 AC the value runs 0x2, then 0x82, then 0x20AC, as each following byte adds six bits.
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = point << 6 | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, which
    // is below 0x80 for two bytes, so it is refused as overlong. YamlString relies on this to work
    // out byte lengths from code points.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    points.push_back(point);
    i += length;
  }
  return points;
}

bool IsAsciiText(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // The last search cannot fail, because a character that is not blank was just found; text with a
  // single such character gives a length of 1.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A value of the manifest and where it came from, for the messages.
struct Value {
  std::string text;            // UTF-8
  std::string source;          // "--name" or "setup.exe: [Install] AppName"
  std::string option;          // the option that gives it instead; empty when none does
  bool fromInstaller = false;  // read from the installer
  // When set, text still holds the script's raw bytes, and CheckText refuses it unless all of them
  // are ASCII.
  bool asciiOnly = false;      // from an installer that records no code page
};

// A value that does not fit: the installer is at fault when no option can give it
// instead; else the command line must (or did, wrongly).
[[noreturn]] void RefuseValue(const Value& value, const std::string& what) {
  if (!value.fromInstaller) UsageError(what);
  if (value.option.empty()) throw PackError(what);
  UsageError(what + "; give " + value.option);
}

// Checks a text field against winget's length bounds (in characters). Setup's texts are
// ANSI: without the code page the script records, only ASCII means the same everywhere.
void CheckText(const Value& value, const std::string& field, size_t minimum, size_t maximum) {
  // Emptiness is tested before the length, so a missing value gets a message that says where it
  // was looked for instead of one about 0 characters.
  if (value.text.empty()) RefuseValue(value, field + " is required, and " + value.source + " does not give it");
  // This has to come before the UTF-8 test: ANSI bytes can happen to form valid UTF-8 and would
  // then pass as different characters.
  if (value.asciiOnly && !IsAsciiText(value.text))
    RefuseValue(value, value.source + " \"" + value.text + "\" is not ASCII, and the script records no code "
                "page ([Install] CodePage): its characters depend on the Windows setup runs on, so the manifest "
                "cannot give them as " + field);
  // The bounds are compared with code points, not bytes: "Zoë" takes four bytes in UTF-8 but
  // counts as three characters.
  std::optional<std::vector<uint32_t>> points = Utf8CodePoints(value.text);
  if (!points) RefuseValue(value, value.source + " \"" + value.text + "\" is not UTF-8 text, as " + field + " must be");
  if (points->size() < minimum || points->size() > maximum)
    RefuseValue(value, field + " \"" + value.text + "\" (from " + value.source + ") has " +
                           std::to_string(points->size()) + " characters; winget takes " + std::to_string(minimum) +
                           " to " + std::to_string(maximum));
}

bool HasAnyOf(const std::string& text, const std::string& characters) {
  for (char c : text) {
    // Control characters count as a match even when the caller does not list them. The cast
    // matters where char is signed, since bytes from 0x80 up would otherwise be negative and look
    // like control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || characters.find(c) != std::string::npos) return true;
  }
  return false;
}

// PackageIdentifier: two to eight parts of 1 to 32 characters joined by '.', none of
// them blank, a control character or one of \ / : * ? " < > |.
void CheckIdentifier(const std::string& id) {
  const std::string what = "--id '" + id + "' is not a winget PackageIdentifier (Publisher.App: ";
  if (id.size() > 128) UsageError(what + "at most 128 characters)");
  if (!IsAsciiText(id) || HasAnyOf(id, " \\/:*?\"<>|")) UsageError(what + "ASCII without blanks or \\ / : * ? \" < > |)");
  size_t parts = 0;
  // The break skips the increment, so parts ends up counting the dots. "Pub.App" has its dot at 3,
  // giving a part of length 3 and then start 4; the second part also has length 3 and ends the
  // loop with parts at 1, hence the + 1 in the check below. An empty part, as in "Pub..App", has
  // length 0 and is refused.
  for (size_t start = 0;; ++parts) {
    const size_t dot = id.find('.', start);
    const size_t length = (dot == std::string::npos ? id.size() : dot) - start;
    if (length == 0 || length > 32) UsageError(what + "each part 1 to 32 characters, separated by one '.')");
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts + 1 < 2 || parts + 1 > 8) UsageError(what + "two to eight parts)");
}

// PackageVersion: up to 128 characters, none of them a control character or one of
// \ / : * ? " < > |.
void CheckVersion(const Value& version) {
  CheckText(version, "PackageVersion", 1, 128);
  // CheckText has already refused an empty, overlong or badly encoded version, so only the
  // forbidden characters are left to test.
  if (HasAnyOf(version.text, "\\/:*?\"<>|"))
    RefuseValue(version, "PackageVersion \"" + version.text + "\" (from " + version.source +
                             ") holds a character winget refuses there (\\ / : * ? \" < > | or a control character)");
}

bool IsWebUrl(const std::string& url) {
  size_t scheme = 0;
  for (const char* prefix : {"http://", "https://"})
    if (url.size() > std::string(prefix).size() && EqualsIgnoreCase(url.substr(0, std::string(prefix).size()), prefix))
      scheme = std::string(prefix).size();
  // The limit of 2048 is in bytes. Checking the encoding here means that an accepted URL cannot
  // make YamlString throw later for bad UTF-8.
  return scheme != 0 && url.size() <= 2048 && !HasAnyOf(url, " ") && Utf8CodePoints(url).has_value();
}

// The bounds are in bytes, which equals characters for whatever passes, as only ASCII letters do.
bool IsLetters(const std::string& text, size_t minimum, size_t maximum) {
  if (text.size() < minimum || text.size() > maximum) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// A locale as winget takes it: "en", "en-US", "zh-Hant-TW", "i-klingon", "x-private".
bool IsLocale(const std::string& locale) {
  if (locale.size() > 20) return false;
  std::vector<std::string> parts;
  // Splits at each '-'. A leading, trailing or doubled dash gives an empty part, which fails the
  // minimum length in IsLetters: "en-" becomes "en" and "".
  for (size_t start = 0;;) {
    const size_t dash = locale.find('-', start);
    parts.push_back(locale.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // The index of the first part that the branches below do not check themselves. For "i-klingon"
  // the second part is checked in its branch with the wider limit of 20, and next moves to 2; for
  // "en-US" it stays 1.
  size_t next = 1;
  if (parts[0] == "i" || parts[0] == "I") {
    if (parts.size() < 2 || !IsLetters(parts[1], 1, 20)) return false;
    next = 2;
  } else if (parts[0] == "x" || parts[0] == "X") {
    if (parts.size() < 2 || !IsLetters(parts[1], 1, 8)) return false;
    next = 2;
  } else if (!IsLetters(parts[0], 2, 3)) {
    return false;
  }
  // Letters only, so a numeric region such as in "es-419" is refused.
  for (size_t i = next; i < parts.size(); ++i)
    if (!IsLetters(parts[i], 1, 8)) return false;
  return true;
}

// ---- the installer -----------------------------------------------------------------

struct InstallScope {
  std::string scope;      // "machine" or "user"
  std::string elevation;  // "elevationRequired", or "" for none
};

InstallScope ScopeOf(const ImageReader& image) {
  // RunManifest has already refused an image shorter than kStubLength, so this read from offset 0
  // stays within the file.
  Bytes bytes(kq::kStubLength);
  image.ReadAt(0, bytes.data(), bytes.size());
  // Any result other than Machine is written as user scope without an elevation requirement, so a
  // new InstallerScope value would need its own case here.
  return ScopeOfStub(bytes, image.name()) == InstallerScope::Machine ? InstallScope{"machine", "elevationRequired"}
                                                                    : InstallScope{"user", ""};
}

std::string Sha256OfFile(const ImageReader& image) {
  FastSha256 sha256;
  // The image is hashed one block of 1 MiB at a time, which keeps memory use independent of its
  // size. A 2.5 MiB image is read as 1, 1 and 0.5 MiB.
  std::vector<unsigned char> block(1u << 20);
  for (uint64_t at = 0; at < image.size();) {
    // The minimum is taken in 64 bits and only then narrowed; it is at most the block size, so the
    // cast loses nothing.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(block.size(), image.size() - at));
    image.ReadAt(at, block.data(), length);
    sha256.Add(block.data(), length);
    at += length;
  }
  std::string hex;
  for (unsigned char byte : sha256.Digest()) {
    // High half first, in capitals: the byte 0x3F gives '3' and then 'F'.
    hex += "0123456789ABCDEF"[byte >> 4];
    hex += "0123456789ABCDEF"[byte & 0xF];
  }
  return hex;
}

// The first line of the license that is not blank, trimmed; only its first few
// kilobytes are kept while the entry decodes.
std::string LicenseTitle(const ImageReader& image, const EntryView& license) {
  static constexpr size_t kKept = 4096;
  std::string head;
  DecodeEntryStream(image, license, [&head](const unsigned char* data, size_t length) {
    // Appends only what still fits: with 3000 bytes held, a 2000-byte piece adds 1096, and later
    // pieces add none. The inner minimum keeps the unsigned subtraction from going below zero. The
    // callback goes on accepting data, so the entry is decoded to its end.
    head.append(reinterpret_cast<const char*>(data), std::min(length, kKept - std::min(kKept, head.size())));
  });
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find('\n', start);
    // The last line may lack a newline; it then ends with the text, and the next start lies past
    // the end and stops the loop.
    if (end == std::string::npos) end = head.size();
    std::string line = Trimmed(head.substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  // Reached when the kept part is blank or empty. CheckText then reports the license as missing
  // and names --license-name.
  return "";
}

// ---- YAML --------------------------------------------------------------------------

bool IsReservedWord(const std::string& text) {
  // YAML 1.1 readers take these words as booleans or null, so a publisher called "No" must be
  // quoted to stay a string.
  for (const char* word : {"y", "n", "yes", "no", "true", "false", "on", "off", "null"})
    if (EqualsIgnoreCase(text, word)) return true;
  return false;
}

// A string as a YAML scalar that every YAML reader takes as that same string: plain
// when it is printable ASCII that no reader could take for a number, a boolean, null,
// a comment or other syntax; else double-quoted, escaped where YAML needs it.
std::string YamlString(const std::string& text) {
  // The empty test comes first because front and back need at least one character. A version such
  // as "2.10" is quoted for its leading digit, since a reader could take it for the number 2.1;
  // "Setup: Pro" is quoted for its ": ", which would start a nested mapping.
  bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ' && text.back() != ':' &&
               std::string("-?:,[]{}#&*!|>'\"%@`<=~+.0123456789").find(text.front()) == std::string::npos &&
               text.find(": ") == std::string::npos && text.find(" #") == std::string::npos && !IsReservedWord(text);
  // A tab, another control character or any byte from 0x7F up rules out the plain form; non-ASCII
  // text is therefore always quoted.
  for (char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) return text;
  std::string quoted = "\"";
  const std::optional<std::vector<uint32_t>> points = Utf8CodePoints(text);
  if (!points) throw PackError("manifest: a text to write is not UTF-8: \"" + text + "\"");
  size_t byte = 0;
  for (uint32_t point : *points) {
    // The number of bytes follows from the code point alone, because Utf8CodePoints refuses
    // overlong forms. That keeps byte in step with the points, so unescaped characters are copied
    // as their original bytes.
    const size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    char escape[12];
    if (point == '"' || point == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(point);
    } else if (point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F) || point == 0x2028 ||
               point == 0x2029 || point == 0xFEFF || point == 0xFFFE || point == 0xFFFF) {
      // Control characters, and what YAML reads as a line break or a byte-order mark.
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(point));
      quoted += escape;
    } else {
      quoted += text.substr(byte, length);
    }
    byte += length;
  }
  return quoted + "\"";
}

// Lines of a YAML mapping, indented by `indent` blanks; "- " starts a list item.
class YamlLines {
 public:
  YamlLines& Comment(const std::string& text) { return Raw("# " + text); }
  // The prefix carries the structure: "- " opens a list item with its first key, and two blanks
  // line up further keys with it. Only the value is quoted as needed; prefix and key are written
  // as given.
  YamlLines& Field(const std::string& prefix, const std::string& key, const std::string& value) {
    return Raw(prefix + key + ": " + YamlString(value));
  }
  YamlLines& Number(const std::string& prefix, const std::string& key, long value) {
    return Raw(prefix + key + ": " + std::to_string(value));
  }
  // Writes a key without a value; the calls that follow must supply its nested lines.
  YamlLines& Open(const std::string& prefix, const std::string& key) { return Raw(prefix + key + ":"); }
  YamlLines& Item(const std::string& prefix, const std::string& value) { return Raw(prefix + "- " + YamlString(value)); }
  // The other writers end here, and the returned reference lets them be chained. The line is not
  // quoted, so text from outside must come through Field or Item.
  YamlLines& Raw(const std::string& line) {
    text_ += line + "\n";
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// ---- the manifest ------------------------------------------------------------------

struct PackageFacts {
  // Filled by GatherFacts after the checks; the three builders below write these values without
  // checking them again.
  std::string id, version, locale;
  std::string url, sha256;
  InstallScope scope;
  // The name decides over the whole entry: when arpName is empty, the other two are not written
  // either.
  std::string arpName, arpPublisher, arpVersion;  // empty: not written
  std::string publisher, name, license, description, homepage;
};

// The type goes into the name of the schema and must be the word that Footer writes as
// ManifestType, so each builder passes the same one to both.
void Header(YamlLines& yaml, const std::string& type, const PackageFacts& facts) {
  yaml.Comment("Created with kqpack manifest")
      .Comment(std::string("yaml-language-server: $schema=https://aka.ms/winget-manifest.") + type + "." +
               kManifestVersion + ".schema.json")
      .Raw("")
      .Field("", "PackageIdentifier", facts.id)
      .Field("", "PackageVersion", facts.version);
}

void Footer(YamlLines& yaml, const std::string& type) {
  yaml.Field("", "ManifestType", type).Field("", "ManifestVersion", kManifestVersion);
}

std::string VersionManifest(const PackageFacts& facts) {
  YamlLines yaml;
  Header(yaml, "version", facts);
  yaml.Field("", "DefaultLocale", facts.locale);
  Footer(yaml, "version");
  return yaml.text();
}

std::string InstallerManifest(const PackageFacts& facts) {
  YamlLines yaml;
  Header(yaml, "installer", facts);
  yaml.Field("", "InstallerType", "exe").Field("", "Scope", facts.scope.scope);
  // The items stand at the same indentation as their key, which YAML allows for a list inside a
  // mapping.
  yaml.Open("", "InstallModes").Item("", "interactive").Item("", "silent").Item("", "silentWithProgress");
  yaml.Open("", "InstallerSwitches")
      .Field("  ", "Silent", "/S")
      .Field("  ", "SilentWithProgress", "/S")
      .Field("  ", "InstallLocation", "/D=<INSTALLPATH>");
  // Setup ends with 0 when installed, 1 when the user cancelled or refused the license,
  // 2 when it failed; winget takes 0 as success and every other code as a failure.
  yaml.Open("", "ExpectedReturnCodes").Number("- ", "InstallerReturnCode", 1).Field("  ", "ReturnResponse", "cancelledByUser");
  if (!facts.scope.elevation.empty()) yaml.Field("", "ElevationRequirement", facts.scope.elevation);
  if (!facts.arpName.empty()) {
    // DisplayName opens the list item with "- ", so the fields after it, indented by two blanks,
    // belong to the same entry and cannot stand without it.
    yaml.Open("", "AppsAndFeaturesEntries").Field("- ", "DisplayName", facts.arpName);
    if (!facts.arpPublisher.empty()) yaml.Field("  ", "Publisher", facts.arpPublisher);
    if (!facts.arpVersion.empty()) yaml.Field("  ", "DisplayVersion", facts.arpVersion);
  }
  yaml.Open("", "Installers")
      .Field("- ", "Architecture", "x86")
      .Field("  ", "InstallerUrl", facts.url)
      .Field("  ", "InstallerSha256", facts.sha256);
  Footer(yaml, "installer");
  return yaml.text();
}

std::string LocaleManifest(const PackageFacts& facts) {
  YamlLines yaml;
  Header(yaml, "defaultLocale", facts);
  yaml.Field("", "PackageLocale", facts.locale)
      .Field("", "Publisher", facts.publisher)
      .Field("", "PackageName", facts.name);
  // PackageUrl is the one value here that may be missing; the others were required to be non-empty
  // by GatherFacts or have a default.
  if (!facts.homepage.empty()) yaml.Field("", "PackageUrl", facts.homepage);
  yaml.Field("", "License", facts.license).Field("", "ShortDescription", facts.description);
  Footer(yaml, "defaultLocale");
  return yaml.text();
}

// The texts of the installer as UTF-8: read in the code page its script records, else
// as they are (and then only ASCII is accepted).
class InstallerTexts {
 public:
  InstallerTexts(const std::string& setup, const IniFile& script)
      : setup_(setup), script_(script), page_(RecordedCodePage(script)) {}
  // A text of [Install], or other bytes of the installer, and where it came from.
  Value Install(const std::string& key, const std::string& option = "") const {
    return Text(script_.GetText("Install", key), "[Install] " + key, option);
  }
  Value Text(const std::string& bytes, const std::string& source, const std::string& option = "") const {
    // A null page_ means that the script records no code page: the bytes pass unconverted and the
    // last field marks them as ASCII only.
    return {page_ ? page_->ToUtf8(bytes) : bytes, setup_ + ": " + source, option, true, page_ == nullptr};
  }

 private:
  std::string setup_;
  // Held by reference, so the IniFile must outlive this object; GatherFacts declares the script
  // first for that reason.
  const IniFile& script_;
  const CodePage* page_;
};

// A value of the installer that no option replaces (the Add/Remove Programs entry is
// setup's).
Value WithoutOption(Value value) {
  // With no option named, RefuseValue throws a plain PackError instead of telling the user to give
  // an option that would not change this entry.
  value.option.clear();
  return value;
}

// An option's value when given, else the installer's.
Value Pick(const ManifestRequest& request, const std::string& option, const Value& fromInstaller) {
  const std::string given = request.Option(option);
  // A given value hides the installer's completely: the latter is then not checked for that field,
  // so an option can stand in for a text that is missing or in an unknown code page. Its own text
  // is taken as UTF-8 and not limited to ASCII.
  if (!given.empty()) return {given, "--" + option, "", false, false};
  return fromInstaller;
}

void Warn(const std::string& message) { std::cerr << "kqpack: warning: " << PrintableName(message) << "\n"; }

// The options that the installer cannot stand in for.
void CheckCommandLine(const ManifestRequest& request) {
  // Runs before the image is opened, so these mistakes are reported without reading it. Options
  // such as --version and --name are checked in GatherFacts, together with the values that replace
  // them when absent.
  const std::string id = request.Option("id");
  if (id.empty()) UsageError("--id PUBLISHER.APP is required");
  CheckIdentifier(id);
  const std::string url = request.Option("url");
  if (url.empty()) UsageError("--url URL (where the installer is downloaded from) is required");
  if (!IsWebUrl(url)) UsageError("--url '" + url + "' is not an http:// or https:// URL without blanks");
  const std::string homepage = request.Option("homepage");
  if (!homepage.empty() && !IsWebUrl(homepage))
    UsageError("--homepage '" + homepage + "' is not an http:// or https:// URL without blanks");
  const std::string locale = request.Option("locale");
  if (!locale.empty() && !IsLocale(locale)) UsageError("--locale '" + locale + "' is not a locale such as en-US");
}

// The script's URL as PackageUrl when it is one and --homepage gives none.
std::string Homepage(const ManifestRequest& request, const IniFile& script) {
  // A given homepage has already passed IsWebUrl in CheckCommandLine.
  if (!request.Option("homepage").empty()) return request.Option("homepage");
  const std::string url = script.GetText("Install", "URL");
  // This text is read straight from the script without code page conversion, hence the ASCII test.
  // An unusable URL brings only a warning, because LocaleManifest can leave PackageUrl out.
  if (url.empty() || (IsWebUrl(url) && IsAsciiText(url))) return url;
  Warn(request.setup + ": [Install] URL \"" + url + "\" is not an http:// or https:// URL; "
       "the manifest names no PackageUrl (give --homepage)");
  return "";
}

// Warns when the stub's elevation and the scope setup installs for disagree: such an
// installer fails for the user or writes where the manifest does not say.
void CheckScopeAgreement(const ManifestRequest& request, const IniFile& script, const InstallScope& scope) {
  const std::string given = script.GetText("Install", "Scope");
  // A script without a Scope counts as installing for the machine. With a stub that runs
  // asInvoker, "machine" then meets "user" and the warning is printed; the manifest keeps the
  // stub's scope either way.
  const std::string installs = given.empty() ? "machine" : given;
  if (EqualsIgnoreCase(installs, scope.scope)) return;
  Warn(request.setup + ": the stub runs " + (scope.scope == "user" ? "unelevated (asInvoker)" : "elevated") +
       ", but setup installs for scope " + installs + (given.empty() ? " (the script has no [Install] Scope)" : "") +
       "; the manifest says " + scope.scope);
}

// Everything the manifest says, each value checked against what winget takes.
PackageFacts GatherFacts(const ManifestRequest& request, const ImageReader& image, const ArchiveLayout& layout) {
  PackageFacts facts;
  facts.id = request.Option("id");
  facts.url = request.Option("url");
  facts.locale = request.Option("locale").empty() ? kDefaultLocale : request.Option("locale");

  const IniFile script = IniFile::Parse(ReadScript(image, layout));
  const InstallerTexts texts(request.setup, script);
  const Value appName = texts.Install("AppName", "--name");
  const Value verNum = texts.Install("VerNum", "--version");
  // Holds only what the installer says, Publisher first and CompReg when that is empty. It is kept
  // apart from the --publisher choice because the Add/Remove Programs entry below needs it
  // unchanged.
  Value company = texts.Install("Publisher", "--publisher");
  if (company.text.empty()) company = texts.Install("CompReg", "--publisher");

  const Value version = Pick(request, "version", verNum);
  CheckVersion(version);
  facts.version = version.text;
  const Value name = Pick(request, "name", appName);
  CheckText(name, "PackageName", 2, 256);
  facts.name = name.text;
  Value publisher = Pick(request, "publisher", company);
  // Only reached when there is no option and both keys are empty; the message should then name
  // both places, not just CompReg, which was tried last.
  if (publisher.text.empty()) publisher.source = request.setup + ": [Install] Publisher or CompReg";
  CheckText(publisher, "Publisher", 2, 256);
  facts.publisher = publisher.text;
  const Value description = Pick(request, "description", texts.Install("AppBy", "--description"));
  CheckText(description, "ShortDescription", 3, 256);
  facts.description = description.text;
  // With --license-name given, the license entry is not decoded at all; the empty text passed in
  // its place is ignored by Pick.
  const bool licenseGiven = !request.Option("license-name").empty();
  const Value license =
      Pick(request, "license-name",
           texts.Text(licenseGiven ? "" : LicenseTitle(image, layout.entries[1]), "the license's first line", "--license-name"));
  CheckText(license, "License", 3, 512);
  facts.license = license.text;
  facts.homepage = Homepage(request, script);

  // The Add/Remove Programs entry as setup writes it, by which winget knows the
  // package is installed; no option stands in for it.
  if (!appName.text.empty()) {
    // Built from the script even when --name or --version is given: AppName "Tool" and VerNum
    // "2.1" give "Tool - 2.1". Winget compares it with what is installed, so an option must not
    // alter it.
    const Value arpName{appName.text + " - " + verNum.text, request.setup + ": [Install] AppName and VerNum", "", true,
                        appName.asciiOnly};
    CheckText(arpName, "DisplayName", 1, 256);
    facts.arpName = arpName.text;
    // A missing company is no error here; the field is left out. One that is present must still
    // fit, and --publisher cannot cure it.
    if (!company.text.empty()) CheckText(WithoutOption(company), "the Add/Remove Programs Publisher", 1, 256);
    facts.arpPublisher = company.text;
    if (!verNum.text.empty()) CheckText(WithoutOption(verNum), "DisplayVersion", 1, 128);
    facts.arpVersion = verNum.text;
  }

  facts.scope = ScopeOf(image);
  CheckScopeAgreement(request, script, facts.scope);
  // Comes after every check above, so a refused value does not cost this pass over the whole
  // image.
  facts.sha256 = Sha256OfFile(image);
  return facts;
}

}  // namespace

std::string ManifestHelpText() { return kManifestHelp; }

int RunManifest(const Arguments& args) {
  const ManifestRequest request = ParseManifestArguments(args);
  if (request.help) {
    std::cout << kManifestHelp;
    return kExitOk;
  }
  // Has to follow the help test, since it insists on --id and --url.
  CheckCommandLine(request);
  FileImage image(request.setup);
  // ScopeOf later reads a full stub from the start of the image and relies on this minimum.
  if (image.size() < kq::kStubLength)
    throw PackError(request.setup + ": is " + std::to_string(image.size()) + " bytes, shorter than the " +
                    std::to_string(kq::kStubLength) + "-byte stub; no setup program");
  // A manifest for an installer that setup would refuse would only fail later, on the
  // user's machine.
  const VerifyReport report = VerifyImage(image);
  if (!report.problems.empty()) {
    // At most 50 problems are printed, so a badly damaged image does not flood the terminal; the
    // exception then ends the run before any directory is made.
    constexpr size_t kShown = 50;
    for (size_t i = 0; i < std::min(kShown, report.problems.size()); ++i)
      std::cerr << "kqpack: " << PrintableName(request.setup + ": " + report.problems[i]) << "\n";
    throw PackError(request.setup + ": is not a sound KQSetup installer (see above); no manifest written");
  }
  const ArchiveLayout layout = ReadArchive(image);
  const PackageFacts facts = GatherFacts(request, image, layout);

  const std::string dir = ForwardSlashes(request.Option("output").empty() ? "." : request.Option("output"));
  // Building the texts can still throw, so it is done before MakeDirectories. The identifier holds
  // no slash, backslash or colon and the locale only letters and dashes, so the names, such as
  // "Pub.App.locale.en-US.yaml", stay directly inside dir.
  const std::pair<std::string, std::string> files[] = {
      {facts.id + ".yaml", VersionManifest(facts)},
      {facts.id + ".installer.yaml", InstallerManifest(facts)},
      {facts.id + ".locale." + facts.locale + ".yaml", LocaleManifest(facts)}};
  MakeDirectories(dir);
  for (const auto& [name, text] : files) {
    const std::string path = JoinPath(dir, name);
    // Each file replaces its predecessor as a whole, but on its own: if a later one fails, those
    // already written stay. The line below is printed only once the file is in place.
    WriteFileAtomically(path, Bytes(text.begin(), text.end()));
    std::cout << "kqpack: wrote " << PrintableName(path) << "\n";
  }
  return kExitOk;
}

}  // namespace kqpack
