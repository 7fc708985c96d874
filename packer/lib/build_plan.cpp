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

std::string Quote(const std::string& text) { return "\"" + PrintableName(text) + "\""; }

std::string TrimSpace(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string ByteHex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

void CheckNames(const std::vector<PayloadSpec>& payload, Findings& findings) {
  std::vector<NamedFile> named = SetupOwnFiles();
  for (const PayloadSpec& item : payload) {
    std::string problem = StoredNameProblem(item.storedName);
    if (!problem.empty()) findings.errors.push_back(item.source + ": stored name " + problem);
    named.push_back({item.source, item.storedName});
  }
  for (const std::string& collision : NameCollisions(named)) findings.errors.push_back(collision);
}

// Names compared as Windows compares them: without regard to case, either separator.
std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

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
  unsigned shortcuts = CountShortcuts(script);
  size_t needed = payloadCount + 2 + shortcuts;
  if (needed > kDoubleByteKeyLetterCount && needed <= kKeyLetterCount)
    findings.warnings.push_back(scriptName + ": " + std::to_string(needed) +
                                " [Uninstall] file keys are needed; on Windows with a double-byte "
                                "code page (Japanese, Chinese, Korean) only " +
                                std::to_string(kDoubleByteKeyLetterCount) +
                                " are usable, and setup fails there past them");
  if (needed <= kKeyLetterCount) return;
  findings.errors.push_back(scriptName + ": " + std::to_string(payloadCount) +
                            " payload files, License.txt, the log and " +
                            std::to_string(shortcuts) + " shortcuts need " +
                            std::to_string(needed) + " [Uninstall] file keys, but the key letters hold only " +
                            std::to_string(kKeyLetterCount));
}

void CheckPaths(const std::string& scriptName, const IniFile& script,
                const std::vector<PayloadSpec>& payload, Findings& findings) {
  std::string defDir = script.GetText("Install", "DefDir");
  for (const PayloadSpec& item : payload) {
    size_t length = defDir.size() + 1 + item.storedName.size();
    if (length > kMaxTargetPath)
      findings.warnings.push_back(scriptName + ": [Install] DefDir + \"\\\" + " +
                                  Quote(item.storedName) + " is " + std::to_string(length) +
                                  " characters; setup's paths hold " +
                                  std::to_string(kMaxTargetPath));
  }
}

void CheckLinks(const std::string& scriptName, const IniFile& script,
                const std::vector<PayloadSpec>& payload, Findings& findings) {
  unsigned shortcuts = CountShortcuts(script);
  for (unsigned i = 0; i < shortcuts; ++i) {
    std::string key = NumberedKey("link", i);
    std::string target = script.GetText("Links", key);
    bool found = false;
    for (const PayloadSpec& item : payload) found = found || EqualsIgnoreCase(item.storedName, target);
    if (!found)
      findings.warnings.push_back(scriptName + ": [Links] " + key + "=" + target +
                                  " names no payload file");
  }
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PayloadSpec ParsePayloadSpec(const std::string& text, const std::string& baseDir,
                             const std::string& origin) {
  size_t equals = text.find('=');
  PayloadSpec item;
  item.source = ForwardSlashes(text.substr(0, equals));
  if (item.source.empty()) throw PackError(origin + ": " + Quote(text) + " has no source file", kExitUsage);
  // A path ends at a NUL for the system: another file than the one named would be packed.
  if (item.source.find('\0') != std::string::npos)
    throw PackError(origin + ": " + Quote(text) + " holds a NUL byte in its source path", kExitUsage);
  std::string stored = equals == std::string::npos ? "" : text.substr(equals + 1);
  item.copyMode = TakeCopyModeSuffix(stored, origin + ": " + Quote(text));
  bool defaultName = equals == std::string::npos || (stored.empty() && item.copyMode != 0);
  item.storedName = defaultName ? BaseName(item.source) : stored;
  if (item.storedName.empty())
    throw PackError(origin + ": " + Quote(text) + " gives an empty stored name", kExitUsage);
  for (char& c : item.storedName)
    if (c == '/') c = '\\';
  item.source = JoinPath(baseDir, item.source);
  return item;
}

std::vector<PayloadSpec> ParseFileList(const std::string& text, const std::string& listPath) {
  std::vector<PayloadSpec> items;
  const std::string dir = DirectoryOf(listPath);
  size_t lineStart = 0;
  for (unsigned lineNumber = 1; lineStart < text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = TrimSpace(text.substr(lineStart, lineEnd - lineStart));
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

std::string StoredNameProblem(const std::string& name) {
  const std::string quoted = Quote(name.size() > 60 ? name.substr(0, 60) + "..." : name);
  if (name.size() > kMaxStoredName)
    return quoted + " is " + std::to_string(name.size()) + " bytes; at most " +
           std::to_string(kMaxStoredName) + " fit";
  for (unsigned char c : name) {
    if (c >= 0x80)
      return quoted + " holds the byte " + ByteHex(c) +
             "; stored names must be ASCII (the stub reads them as ANSI bytes)";
  }
  return UnplaceableNameProblem(name);
}

std::string UnplaceableNameProblem(const std::string& name) {
  const std::string quoted = Quote(name.size() > 60 ? name.substr(0, 60) + "..." : name);
  kq::StoredNameFault fault = kq::FindStoredNameFault(name.data(), static_cast<uint32_t>(name.size()));
  if (fault != kq::NamePlaceable) return quoted + " is refused by setup: " + StepFaultText(fault);
  for (char c : name) {
    if (std::string("<>\"|?*").find(c) != std::string::npos)
      return quoted + " holds '" + std::string(1, c) + "', which Windows file names cannot hold";
  }
  // kqpack stores '/' as '\\'; another tool's '/' passes the stub's rule as a separator,
  // but setup creates directories only at '\\', so the file could not be placed.
  if (name.find('/') != std::string::npos)
    return quoted + " holds '/'; setup creates the directories of a stored name only at '\\'";
  if (name.back() == '\\' || name.find("\\\\") != std::string::npos)
    return quoted + " has an empty path component";
  return "";
}

std::vector<NamedFile> SetupOwnFiles() {
  return {{"the license (setup installs it as License.txt)", kLicenseStoredName},
          {"the uninstall log (setup moves it there as Uninstal.inf)", "Uninstal.inf"}};
}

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
    for (size_t cut = folded.find('\\'); cut != std::string::npos && !clash; cut = folded.find('\\', cut + 1)) {
      auto step = fileAt.find(folded.substr(0, cut));
      if (step == fileAt.end()) continue;
      problems.push_back(shown + " needs " + Quote(file.name.substr(0, cut)) + " as a directory, but " +
                         files[step->second].label + " is stored there as a file; one path cannot be both");
      clash = true;
    }
    if (clash) continue;
    fileAt.emplace(folded, i);
    for (size_t cut = folded.find('\\'); cut != std::string::npos; cut = folded.find('\\', cut + 1))
      directoryOf.emplace(folded.substr(0, cut), i);
  }
  return problems;
}

std::vector<std::string> PayloadNameProblems(const ArchiveLayout& layout) {
  std::vector<std::string> problems;
  std::vector<NamedFile> named = SetupOwnFiles();
  for (size_t i = 2; i < layout.entries.size(); ++i) {
    const EntryView& entry = layout.entries[i];
    std::string problem = UnplaceableNameProblem(entry.meta.name);
    if (!problem.empty()) problems.push_back(DescribeEntry(entry) + ": stored name " + problem);
    named.push_back({DescribeEntry(entry), entry.meta.name});
  }
  for (const std::string& collision : NameCollisions(named)) problems.push_back(collision);
  return problems;
}

std::vector<std::string> ExtractNameProblems(const ArchiveLayout& layout) {
  std::vector<std::string> problems;
  std::vector<NamedFile> named;
  for (const EntryView& entry : layout.entries) {
    const std::string& name = entry.meta.name;
    if (entry.index == 1) {
      named.push_back({DescribeEntry(entry) + ", the license written as License.txt", kLicenseStoredName});
      continue;
    }
    std::string problem = UnplaceableNameProblem(name);
    if (problem.empty() && entry.index == 0 && name.find_first_of("\\/") != std::string::npos)
      problem = Quote(name) + " is the setup script's and must be a bare file name";
    if (!problem.empty()) problems.push_back(DescribeEntry(entry) + ": stored name " + problem);
    named.push_back({DescribeEntry(entry), name});
  }
  for (const std::string& collision : NameCollisions(named)) problems.push_back(collision);
  return problems;
}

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

std::string NulByteProblem(StoredText text, uint64_t offset) {
  const std::string where = "holds a NUL byte at offset " + std::to_string(offset) + "; ";
  if (text == StoredText::Script)
    return where + "setup reads the setup script as text and fails on it";
  return where + "setup shows the license as text, which would end there";
}

unsigned CountShortcuts(const IniFile& script) {
  unsigned count = 0;
  while (count < 256 - 'a' && !script.GetText("Links", NumberedKey("link", count)).empty()) ++count;
  return count;
}

Findings CheckBuildPlan(const std::string& scriptName, const IniFile& script,
                        const std::vector<PayloadSpec>& payload) {
  Findings findings;
  CheckNames(payload, findings);
  CheckFileNum(scriptName, script, payload.size(), findings);
  if (script.HasSection("Uninstall"))
    findings.errors.push_back(scriptName + ": has an [Uninstall] section; setup writes its log "
                              "there and existing keys would shift every copy mode");
  CheckKeyRoom(scriptName, script, payload.size(), findings);
  CheckPaths(scriptName, script, payload, findings);
  CheckLinks(scriptName, script, payload, findings);
  return findings;
}

}  // namespace kqpack
