/*
 * Settles the copy mode of each payload file and writes the modes, with any missing [Install]
 * keys, into the setup script. Modes from a stored name's suffix and from --mode options both pass
 * through ParseCopyMode. ResolveCopyModes turns the rules into one mode per file in payload order,
 * and CompleteScript numbers the [Copymode] keys by that position, so the order must not change in
 * between. The script is edited as text: lines are added and what was there is kept.
 */
#include "copy_modes.h"

#include "glob_match.h"
#include "pack_error.h"

namespace kqpack {
namespace {

// Line ends are trimmed too, so a line holding only CR LF counts as blank.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsSectionLine(const std::string& line) {
  std::string trimmed = Trim(line);
  return !trimmed.empty() && trimmed.front() == '[';
}

// The name of the section a line opens, read the way IniFile reads it.
std::string SectionOf(const std::string& line) {
  std::string trimmed = Trim(line);
  // Called only after IsSectionLine, which ensures a leading '['; on an empty string the substr(1)
  // below would throw.
  size_t close = trimmed.find(']');
  // For "[ Install ]" the bracket is at 10, so nine characters are taken and trimmed to "Install".
  // Without a ']' the rest of the line is the name.
  return Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct Line {
  size_t end;  // offset just past its line end
  std::string text;
};

// Each text keeps its line end, and the offsets hold only while the script text is unchanged.
// Empty text gives no lines.
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    size_t newline = text.find('\n', start);
    size_t end = newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back({end, text.substr(start, end - start)});
    start = end;
  }
  return lines;
}

// Where a line appended to the first [Install] section goes: just past its last non-blank
// line. npos when the script has no [Install] section.
size_t InstallInsertPoint(const std::vector<Line>& lines) {
  size_t point = std::string::npos;
  bool inside = false;
  for (const Line& line : lines) {
    if (IsSectionLine(line.text)) {
      if (inside) break;
      inside = EqualsIgnoreCase(SectionOf(line.text), "Install");
      // The header is the starting point, so a section without content still gets its keys right
      // below it.
      if (inside) point = line.end;
      continue;
    }
    if (inside && !Trim(line.text).empty()) point = line.end;
  }
  return point;
}

// `text` ends in a line end (`eol` added when its last line has none).
std::string WithFinalLineEnd(std::string text, const std::string& eol) {
  if (!text.empty() && text.back() != '\n') text += eol;
  return text;
}

// The script's own line end: LF when its first line ends in a bare LF, else CR LF.
std::string LineEndOf(const std::string& text) {
  size_t newline = text.find('\n');
  // The test for 0 keeps a text that starts with LF from being read before its first byte.
  return newline != std::string::npos && (newline == 0 || text[newline - 1] != '\r') ? "\n" : "\r\n";
}

// Expects a text that ends in a line end. After the last other character, "x\n" has one LF, found
// by both searches, while "x\n\n" has two, so the positions differ.
bool EndsWithBlankLine(const std::string& text) {
  size_t last = text.find_last_not_of("\r\n");
  if (last == std::string::npos) return true;
  return text.find('\n', last) != text.rfind('\n');
}

}  // namespace

int ParseCopyMode(const std::string& text, const std::string& origin) {
  if (text.size() == 1 && text[0] >= '0' + kFirstCopyMode && text[0] <= '0' + kLastCopyMode)
    return text[0] - '0';
  throw PackError(origin + ": the copy mode \"" + text + "\" is not 1 (replace), 2 (ask) or 3 (keep)",
                  kExitUsage);
}

// "app.exe:2" becomes "app.exe" and gives 2; "app.exe:9" throws; "app.exe:" and "a:b" stay whole
// and give 0. The name is cut only after the mode has parsed, so a throw leaves it unchanged.
int TakeCopyModeSuffix(std::string& stored, const std::string& origin) {
  size_t colon = stored.rfind(':');
  if (colon == std::string::npos || colon + 1 == stored.size()) return 0;
  // Only digits make a MODE; any other ':' stays in the name, which the name checks refuse.
  if (stored.find_first_not_of("0123456789", colon + 1) != std::string::npos) return 0;
  int mode = ParseCopyMode(stored.substr(colon + 1), origin);
  stored.erase(colon);
  return mode;
}

// `args` is replaced only at the end, so it keeps its old contents when an option is refused.
std::vector<ModeRule> TakeModeRules(std::vector<std::string>& args, const std::string& command) {
  std::vector<ModeRule> rules;
  std::vector<std::string> rest;
  const std::string where = command + ": --mode";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // The "--" itself is kept along with everything behind it, so a later reader still sees
      // where options stop.
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    bool inlineMode = arg.compare(0, 7, "--mode=") == 0;
    if (arg != "--mode" && !inlineMode) {
      rest.push_back(arg);
      continue;
    }
    // How many arguments follow the option: the glob alone after "--mode=2", the mode and the glob
    // after "--mode". Either way the glob is at i + needed.
    size_t needed = inlineMode ? 1 : 2;
    if (i + needed >= args.size())
      throw PackError(where + " needs a MODE and a GLOB (--mode MODE GLOB)", kExitUsage);
    ModeRule rule;
    rule.mode = ParseCopyMode(inlineMode ? arg.substr(7) : args[i + 1], where);
    rule.glob = args[i + needed];
    std::string problem = GlobProblem(rule.glob);
    if (!problem.empty())
      throw PackError(where + " " + std::to_string(rule.mode) + ": the glob \"" + rule.glob + "\" " + problem,
                      kExitUsage);
    rules.push_back(rule);
    i += needed;
  }
  args = rest;
  return rules;
}

std::vector<int> ResolveCopyModes(const std::vector<PayloadSpec>& payload, const ModeChoice& choice,
                                  std::vector<std::string>& warnings) {
  std::vector<int> modes;
  std::vector<bool> used(choice.rules.size(), false);
  for (const PayloadSpec& item : payload) {
    int mode = choice.defaultMode;
    // There is no break, so the last matching rule wins: with "1 *" before "3 *.ini", an .ini file
    // gets 3.
    for (size_t r = 0; r < choice.rules.size(); ++r) {
      if (!GlobMatches(choice.rules[r].glob, item.storedName)) continue;
      used[r] = true;
      mode = choice.rules[r].mode;
    }
    // A mode given with the file itself beats the rules, yet a rule matching that file still
    // counts as used and brings no warning.
    modes.push_back(item.copyMode != 0 ? item.copyMode : mode);
  }
  for (size_t r = 0; r < choice.rules.size(); ++r)
    if (!used[r])
      warnings.push_back("--mode " + std::to_string(choice.rules[r].mode) + " " + choice.rules[r].glob +
                         ": matches no payload file");
  return modes;
}

// Rounds up: 1024 bytes give 1, 1025 give 2, 0 gives 0. Adding 1023 before dividing could overflow
// for huge sizes; this form cannot.
uint64_t EstimatedKiB(uint64_t payloadBytes) { return payloadBytes / 1024 + (payloadBytes % 1024 != 0 ? 1 : 0); }

// `script` must be the parsed form of `text`: it decides which keys are missing, while the edits
// go into the text.
CompletedScript CompleteScript(const std::string& text, const IniFile& script, const std::vector<int>& modes,
                               const GeneratedKeys& generated) {
  CompletedScript done;
  done.text = text;
  const std::string eol = LineEndOf(text);
  std::string lines;
  if (!script.Get("Install", "FileNum")) {
    lines += "FileNum=" + std::to_string(modes.size()) + eol;
    done.addedFileNum = true;
  }
  if (generated.payloadBytes && !script.Get("Install", "EstimatedSize"))
    lines += "EstimatedSize=" + std::to_string(EstimatedKiB(*generated.payloadBytes)) + eol;
  if (generated.codePage != 0 && !script.Get("Install", "CodePage"))
    lines += "CodePage=" + std::to_string(generated.codePage) + eol;
  if (!generated.scope.empty() && !script.Get("Install", "Scope")) lines += "Scope=" + generated.scope + eol;
  if (!generated.defaultDir.empty() && !script.Get("Install", "DefDir"))
    lines += "DefDir=" + generated.defaultDir + eol;
  if (!lines.empty()) {
    std::vector<Line> split = SplitLines(done.text);
    size_t point = InstallInsertPoint(split);
    if (point == std::string::npos) {
      done.text.insert(0, "[Install]" + eol + lines + eol);
    } else {
      // The line before the insertion point may end the file without a line end.
      std::string head = WithFinalLineEnd(done.text.substr(0, point), eol);
      // `point` was measured in done.text, so both halves must be cut from it before it is
      // assigned.
      done.text = head + lines + done.text.substr(point);
    }
  }
  // All or nothing: a script with a [Copymode] section of its own keeps it as it is, and `modes`
  // is then not written.
  if (!script.HasSection("Copymode") && !modes.empty()) {
    std::string section = "[Copymode]" + eol;
    for (size_t i = 0; i < modes.size(); ++i)
      section += NumberedKey("file", static_cast<unsigned>(i)) + "=" + std::to_string(modes[i]) + eol;
    done.text = WithFinalLineEnd(done.text, eol);
    if (!done.text.empty() && !EndsWithBlankLine(done.text))
      done.text += eol;  // a blank line between sections, as scripts have them
    done.text += section;
    done.addedCopymode = true;
  }
  return done;
}

}  // namespace kqpack
