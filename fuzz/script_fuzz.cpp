// The setup-script reader as kqpack uses it (IniFile, read the way the stub's
// private-profile calls read the script) and the checks it runs before a build, on
// arbitrary script text; and the payload file lists, which are read line by line.
//
// Checks: values arrive cut to 254 characters; the integer reading of a key is the
// profile reading of its text; a key that reads back means its section is there; the
// shortcut count stays within the key letters; the build checks and the file-list
// reader end with findings or a PackError, nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_plan.h"
#include "fuzz_check.h"
#include "ini.h"
#include "pack_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kqpack::IniFile ini = kqpack::IniFile::Parse(text);

  static const char* const kSections[] = {"Install", "Links", "Copymode", "Uninstall", "install"};
  static const char* const kKeys[] = {"FileNum", "AppName", "DefDir", "linka", "linkfilea", "filea", "fileb", ""};
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      std::optional<std::string> value = ini.Get(section, key);
      if (!value) {
        FUZZ_CHECK(ini.GetText(section, key).empty(), "a missing key reads as empty text");
        FUZZ_CHECK(ini.GetInt(section, key, 12345) == 12345, "a missing key gives the fallback");
        continue;
      }
      FUZZ_CHECK(value->size() <= kqpack::kProfileValueLimit, "a value arrives cut to 254 characters");
      FUZZ_CHECK(ini.HasSection(section), "a key that reads back lies in a section that is there");
      FUZZ_CHECK(ini.GetText(section, key) == *value, "the text is the value");
      FUZZ_CHECK(ini.GetInt(section, key, 12345) == kqpack::ProfileInt(*value), "the integer is read from the text");
    }
  }
  FUZZ_CHECK(kqpack::CountShortcuts(ini) <= kqpack::kKeyLetterCount, "no more shortcuts than key letters");

  // The build checks with a payload named by the script itself: what [Links] points at
  // and two fixed files.
  std::vector<kqpack::PayloadSpec> payload = {{"a.exe", "a.exe", 0x20}, {"b.dat", "sub\\b.dat", 0x20}};
  if (std::optional<std::string> link = ini.Get("Links", "linka"))
    if (!link->empty()) payload.push_back({"c", *link, 0x20});
  kqpack::Findings findings = kqpack::CheckBuildPlan("setup.inf", ini, payload);
  for (const std::string& message : findings.errors) FUZZ_CHECK(!message.empty(), "every error says something");

  try {
    std::vector<kqpack::PayloadSpec> listed = kqpack::ParseFileList(text, "dir/files.txt");
    for (const kqpack::PayloadSpec& item : listed) {
      FUZZ_CHECK(!item.source.empty() && !item.storedName.empty(), "a listed file has a source and a name");
      FUZZ_CHECK(item.storedName.find('/') == std::string::npos, "'/' is stored as '\\'");
    }
  } catch (const kqpack::PackError&) {
    // a bad line is refused, naming the list
  }
  return 0;
}
