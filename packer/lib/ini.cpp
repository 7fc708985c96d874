/*
 * Reads a script in one pass into sections and entries in file order, then answers lookups from
 * them. Repeated sections and keys are all kept, so listings can show them, while lookups settle
 * on the first through Find and each section's index. GetText and GetInt both go through Get, and
 * so share its matching and its length cut.
 */
#include "ini.h"

#include <cctype>

#include "codec/key_names.h"

namespace kqpack {
namespace {

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
unsigned char Lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(Lower(c));
  return text;
}

}  // namespace

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string NumberedKey(const std::string& stem, unsigned index) {
  char suffix[kq::kMaxKeySuffixLength + 1];
  // An index past the sequence gives an empty key, not the bare stem, which could pass for a real
  // key.
  if (kq::FormatKeySuffix(index, suffix) == 0) return "";
  return stem + suffix;
}

std::string LetterKey(const std::string& stem, unsigned index) {
  return stem + static_cast<char>(static_cast<unsigned char>('a' + index));
}

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  Section* current = nullptr;
  size_t lineStart = 0;
  size_t lineNumber = 0;
  while (lineStart < text.size()) {
    ++lineNumber;
    size_t lineEnd = text.find('\n', lineStart);
    // A last line without a line end runs to the end of the text; lineStart then passes the size
    // and the loop ends.
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    std::string trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      size_t close = trimmed.find(']');
      // Text after the ']' is ignored, and a header without one takes the rest of the line as its
      // name.
      std::string name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      ini.sections_.push_back({name, lineNumber, {}});
      // The push may move the sections in memory, so the pointer is taken afresh after each one.
      current = &ini.sections_.back();
      continue;
    }
    size_t equals = line.find('=');
    if (current == nullptr || equals == std::string::npos) continue;
    // Only the key is trimmed, and the first '=' splits the line: "A = b=c" gives key "A" and
    // value " b=c".
    current->entries.push_back({Trim(line.substr(0, equals)), line.substr(equals + 1)});
    // emplace leaves an existing key alone, so a repeated key still points at its first entry. The
    // index holds a position because entries may move as they grow.
    current->first.emplace(LowerCase(current->entries.back().key), current->entries.size() - 1);
  }
  return ini;
}

// The pointer returned leads into sections_ and lasts only as long as this object stays unchanged.
const IniFile::Section* IniFile::Find(const std::string& section) const {
  for (const Section& s : sections_)
    if (EqualsIgnoreCase(s.name, section)) return &s;
  return nullptr;
}

std::vector<IniFile::SectionLine> IniFile::Sections() const {
  std::vector<SectionLine> all;
  for (const Section& s : sections_) all.push_back({s.name, s.line});
  return all;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const Entry& e : s->entries) keys.push_back(e.key);
  return keys;
}

bool IniFile::HasSection(const std::string& section) const { return Find(section) != nullptr; }

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
  const Section* s = Find(section);
  if (s == nullptr) return std::nullopt;
  auto found = s->first.find(LowerCase(key));
  if (found == s->first.end()) return std::nullopt;
  // The cut is made on reading, in bytes, and blanks after the '=' count towards it; the entry
  // keeps its full text.
  return s->entries[found->second].value.substr(0, kProfileValueLimit);
}

std::string IniFile::GetText(const std::string& section, const std::string& key) const {
  return Get(section, key).value_or("");
}

long IniFile::GetInt(const std::string& section, const std::string& key, long fallback) const {
  std::optional<std::string> value = Get(section, key);
  // The fallback stands in for a missing key only: a value such as "abc" gives 0.
  return value ? ProfileInt(*value) : fallback;
}

// Lenient where IsPlainInteger is strict: " -12 KB" reads as -12, and a lone sign as 0.
long ProfileInt(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000000L) break;  // far past any count a script can mean
  }
  return negative ? -value : value;
}

bool IsPlainInteger(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Refuses both an empty text and a sign with no digits after it. Size is not checked, so a digit
  // run of any length passes.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace kqpack
