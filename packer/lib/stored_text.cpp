#include "stored_text.h"

#include "build_plan.h"

namespace kqpack {
namespace {

// What both texts must be; `kind` says which the NUL message is about.
PreparedText Prepare(const std::string& path, const std::string& bytes, const CodePage* page, StoredText kind) {
  PreparedText prepared;
  TextFile file = ReadTextFile(bytes);
  if (!file.problem.empty()) {
    prepared.errors.push_back(path + ": " + file.problem);
    return prepared;
  }
  prepared.utf8 = file.utf8;
  const size_t nul = prepared.utf8.find('\0');
  if (nul != std::string::npos) {
    // Offsets in the file as given, which for UTF-16 differ from the converted text's.
    const size_t offset = file.encoding == "UTF-8" ? nul : bytes.find(std::string(1, '\0'));
    std::string problem = path + ": " + NulByteProblem(kind, offset == std::string::npos ? nul : offset);
    // Text with a NUL beside every ASCII character is UTF-16 that lost its mark.
    if (file.encoding == "UTF-8" && bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0'))
      problem += " (it looks like UTF-16 without a byte-order mark: save it with one, or as UTF-8)";
    prepared.errors.push_back(problem);
    return prepared;
  }
  Converted converted = ConvertText(prepared.utf8, page);
  if (!converted.problem.empty()) prepared.errors.push_back(path + ": " + converted.problem);
  return prepared;
}

// The 1-based line of the first LF that follows no CR; 0 when there is none.
size_t FirstBareLineFeed(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return LineOf(text, at);
  return 0;
}

}  // namespace

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

PreparedText PrepareScript(const std::string& path, const std::string& bytes, const CodePage* page) {
  PreparedText prepared = Prepare(path, bytes, page, StoredText::Script);
  if (prepared.errors.empty() && prepared.utf8.find_first_not_of(" \t\r\n") == std::string::npos)
    prepared.errors.push_back(path + ": is empty; a setup script needs an [Install] section with AppName and DefDir");
  return prepared;
}

PreparedText PrepareLicense(const std::string& path, const std::string& bytes, const CodePage* page, bool crlf) {
  PreparedText prepared = Prepare(path, bytes, page, StoredText::License);
  if (!prepared.errors.empty()) return prepared;
  const size_t line = FirstBareLineFeed(prepared.utf8);
  if (line == 0) return prepared;
  if (crlf)
    prepared.utf8 = WithCrLf(prepared.utf8);
  else
    prepared.warnings.push_back(path + ": line " + std::to_string(line) +
                                " ends in LF alone; the license dialog on Windows breaks lines only at CR LF "
                                "and runs such lines together: give --license-crlf to convert them");
  return prepared;
}

}  // namespace kqpack
