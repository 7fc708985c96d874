// The setup script read the way the stub's private-profile calls read it: section and
// key names match without regard to case, a value is the text after '=' to the line
// end, the first occurrence of a section or key wins, and a text value arrives cut to
// 254 characters.
#ifndef KQPACK_INI_H
#define KQPACK_INI_H

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kqpack {

constexpr size_t kProfileValueLimit = 254;

class IniFile {
 public:
  static IniFile Parse(const std::string& text);

  // A section's name (as written) and the 1-based line of its header, in file order.
  struct SectionLine {
    std::string name;
    size_t line;
  };
  std::vector<SectionLine> Sections() const;
  // The keys of the first section of that name, in file order (none when it is missing).
  std::vector<std::string> Keys(const std::string& section) const;

  bool HasSection(const std::string& section) const;
  // The value as the stub reads it (cut to 254 characters); nullopt when missing.
  std::optional<std::string> Get(const std::string& section, const std::string& key) const;
  // A text value; missing reads as empty.
  std::string GetText(const std::string& section, const std::string& key) const;
  // An integer value: optional sign and decimal digits, anything after them ignored,
  // no digits at all reads as 0; a missing key gives `fallback`.
  long GetInt(const std::string& section, const std::string& key, long fallback) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    size_t line;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> first;  // key in lower case -> its first entry
  };
  const Section* Find(const std::string& section) const;

  std::vector<Section> sections_;
};

// Reads an integer the way the stub's profile call does (see IniFile::GetInt).
long ProfileInt(const std::string& text);

// True when `text` is exactly an optional sign and decimal digits.
bool IsPlainInteger(const std::string& text);

bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// Item `index` (from 0) of a numbered key sequence: the stem and kq::FormatKeySuffix's
// suffix ("filea" ... "file~", "fileaa" ...). Empty past kq::kKeySequenceLength.
std::string NumberedKey(const std::string& stem, unsigned index);

// Item `index` of a single-letter sequence, as [Links] keys are: the stem and the byte
// 'a' + index (index 0 gives "linka"; past 29, letters beyond '~').
std::string LetterKey(const std::string& stem, unsigned index);

}  // namespace kqpack

#endif
