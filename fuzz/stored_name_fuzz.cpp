// The stored-name checks: the stub's (kq::IsSafeStoredName, which guards every target
// path below the install directory) against a reading of the same rules of its own,
// and kqpack's (StoredNameProblem), which must never pass a name that the stub refuses.
// The input is the stored name as it stands in an entry: up to 255 bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "codec/format.h"
#include "build_plan.h"
#include "fuzz_check.h"
#include "pack_error.h"

namespace {

// Windows takes these for devices, whatever extension follows: "nul", "Com1.log".
bool IsDevice(std::string step) {
  step = step.substr(0, step.find('.'));
  while (!step.empty() && step.back() == ' ') step.pop_back();
  for (char& c : step)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const std::set<std::string> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",
                                                 "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                                 "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                                 "LPT9"};
  return kDevices.count(step) != 0;
}

// The rules spelled out on a std::string: not empty, no leading separator, no ':' and no
// control character; and between separators ('\' or '/') no "." or ".." step, no step
// ending in a dot or a blank, and no device name.
bool Oracle(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  for (unsigned char c : name)
    if (c == ':' || c < 0x20) return false;
  size_t start = 0;
  while (true) {
    size_t stop = name.find_first_of("\\/", start);
    std::string step = name.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    if (step == "." || step == "..") return false;
    if (!step.empty() && (step.back() == '.' || step.back() == ' ')) return false;
    if (IsDevice(step)) return false;
    if (stop == std::string::npos) return true;
    start = stop + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 255) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  const bool stubAccepts = kq::IsSafeStoredName(name.data(), static_cast<uint32_t>(name.size()));
  FUZZ_CHECK(stubAccepts == Oracle(name), "the stub's check follows its rules");
  const std::string problem = kqpack::StoredNameProblem(name);
  if (problem.empty()) FUZZ_CHECK(stubAccepts, "kqpack never packs a name the stub refuses");

  // The same name arriving through a payload argument, SOURCE=STORED.
  try {
    kqpack::PayloadSpec item = kqpack::ParsePayloadSpec("src=" + name, "", "fuzz");
    FUZZ_CHECK(item.source == "src", "the source ends at the first '='");
    FUZZ_CHECK(item.storedName.find('/') == std::string::npos, "'/' is stored as '\\'");
  } catch (const kqpack::PackError&) {
    // refused here, naming the argument
  }
  return 0;
}
