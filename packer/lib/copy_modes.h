// Copy modes for the payload files and the setup script kqpack stores: when the script
// leaves out [Install] FileNum or the [Copymode] section, kqpack writes them into its
// copy of the script, FileNum from the payload and each file's mode under its own key
// letter. A file's mode comes from "SOURCE=STORED:MODE", else from the last --mode glob
// that matches its stored name, else from --default-mode (1 unless given).
#ifndef KQPACK_COPY_MODES_H
#define KQPACK_COPY_MODES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_plan.h"

namespace kqpack {

// 1 replaces an existing file, 2 asks first, 3 keeps it.
constexpr int kFirstCopyMode = 1;
constexpr int kLastCopyMode = 3;

// The mode written as "1", "2" or "3"; throws PackError (usage) naming `origin` and the
// value otherwise.
int ParseCopyMode(const std::string& text, const std::string& origin);

// Splits a trailing ":MODE" (':' and digits) off a stored name, which can never hold a
// ':' itself. Returns the mode, or 0 when `stored` ends in no such suffix (then a ':' in
// it is left for the name checks to refuse); throws PackError naming `origin` for digits
// that are not 1, 2 or 3.
int TakeCopyModeSuffix(std::string& stored, const std::string& origin);

// One "--mode MODE GLOB".
struct ModeRule {
  int mode = kFirstCopyMode;
  std::string glob;
};

// Removes every "--mode MODE GLOB" (or "--mode=MODE GLOB") before a "--" from `args`
// and returns them in order. Throws PackError (usage) for a missing or bad MODE or GLOB.
std::vector<ModeRule> TakeModeRules(std::vector<std::string>& args, const std::string& command);

struct ModeChoice {
  std::vector<ModeRule> rules;
  int defaultMode = kFirstCopyMode;
  bool given = false;  // --mode, --default-mode or a ":MODE" was used
};

// Each payload file's mode, in payload order. `warnings` gains one line per rule that
// matches no stored name.
std::vector<int> ResolveCopyModes(const std::vector<PayloadSpec>& payload, const ModeChoice& choice,
                                  std::vector<std::string>& warnings);

struct CompletedScript {
  std::string text;
  bool addedFileNum = false;
  bool addedCopymode = false;
};

// The other generated [Install] keys, each written only when the script leaves it out.
struct GeneratedKeys {
  std::optional<uint64_t> payloadBytes;  // EstimatedSize=<KiB, rounded up>
  unsigned codePage = 0;                 // CodePage=<n>; 0 for none (the texts are ASCII)
  std::string scope;                     // Scope=<scope>; empty for none
  std::string defaultDir;                // DefDir=<dir>; empty for none
};

// The payload's size as EstimatedSize gives it: KiB, rounded up.
uint64_t EstimatedKiB(uint64_t payloadBytes);

// The script with what it leaves out filled in: "FileNum=N" (and the `generated` keys)
// at the end of [Install] (a new [Install] section at the top when there is none), and a
// [Copymode] section at the end holding filea=..., fileb=... (kq::FormatKeySuffix's
// sequence) for the payload files in order (none for an empty payload). Added lines end
// as the script's first line does (CR LF for a script without line ends). Values the
// script gives are kept as they are.
CompletedScript CompleteScript(const std::string& text, const IniFile& script, const std::vector<int>& modes,
                               const GeneratedKeys& generated = {});

}  // namespace kqpack

#endif
