/*
 * Finds the manifest inside a PE image and reads or rewrites the execution level it asks for. Both
 * ScopeOfStub and StubForScope go through FindManifest, which follows the headers to the resource
 * section and then the resource directories down to the manifest's bytes. Reads pass through
 * StubBytes, which checks them against the image's length and turns a bad offset into a PackError
 * naming the stub. The rewrite keeps the manifest's length, so no header has to be adjusted.
 */
#include "stub_scope.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pack_error.h"

namespace kqpack {

namespace {

std::string WithoutBlanks(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n'))
    ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r' ||
                          text[last - 1] == '\n'))
    --last;
  return text.substr(first, last - first);
}

// Reads little-endian numbers from the stub, every read inside it.
class StubBytes {
 public:
  StubBytes(Bytes bytes, std::string path) : bytes_(std::move(bytes)), path_(std::move(path)) {}
  uint32_t U16(uint64_t at) const {
    Need(at, 2);
    return static_cast<uint32_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  uint32_t U32(uint64_t at) const { return U16(at) | U16(at + 2) << 16; }
  std::string Text(uint64_t at, uint64_t length) const {
    Need(at, length);
    return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  [[noreturn]] void Refuse(const std::string& what) const { throw PackError(path_ + ": the stub's " + what); }

 private:
  void Need(uint64_t at, uint64_t length) const {
    // Testing `at` first keeps the subtraction from wrapping, and subtracting instead of adding
    // keeps a huge length from wrapping past the check.
    if (at > bytes_.size() || length > bytes_.size() - at)
      Refuse("program headers point past its " + std::to_string(bytes_.size()) + " bytes");
  }
  Bytes bytes_;
  std::string path_;
};

constexpr uint32_t kResourceTableIndex = 2;  // the data directory of the resources
constexpr uint32_t kManifestResourceType = 24;  // RT_MANIFEST
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

// The section that holds the image's resources, as the section table places it.
struct ResourceSection {
  uint64_t root = 0;      // file offset of the resource directory, which subdirectories count from
  uint64_t rawStart = 0;  // file offset of the section's raw data
  uint32_t start = 0;     // the section's address in memory, which data entries count from
  uint32_t rawSize = 0;   // the bytes of it that the file holds
};

ResourceSection FindResources(const StubBytes& stub) {
  const uint32_t pe = stub.U32(0x3C);
  if (stub.U32(pe) != 0x00004550u) stub.Refuse("header has no PE signature");
  const uint32_t sections = stub.U16(pe + 6);
  const uint32_t optionalSize = stub.U16(pe + 20);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const uint64_t optional = pe + 24;
  const uint32_t magic = stub.U16(optional);
  if (magic != 0x10B && magic != 0x20B) stub.Refuse("optional header is neither PE32 nor PE32+");
  // PE32+ has wider address fields, so its data directories start 16 bytes later than those of
  // PE32. In both, the number of directories is the 4-byte value just before them.
  const uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
  const uint32_t count = stub.U32(directories - 4);
  const uint32_t rva = count > kResourceTableIndex ? stub.U32(directories + 8 * kResourceTableIndex) : 0;
  if (rva == 0) stub.Refuse("image has no resources, so no manifest");
  for (uint32_t i = 0; i < sections; ++i) {
    const uint64_t header = optional + optionalSize + 40ull * i;
    const uint32_t start = stub.U32(header + 12);
    const uint32_t rawSize = stub.U32(header + 16);
    // Matched against the raw size, since only bytes present in the file can be read. With the
    // resources at 0x5100, a section at 0x5000 and its raw data at 0x3000, the directory lies at
    // file offset 0x3100.
    if (rva >= start && rva - start < rawSize) {
      const uint64_t raw = stub.U32(header + 20);
      return {raw + (rva - start), raw, start, rawSize};
    }
  }
  stub.Refuse("resources lie in no section of the file");
}

// The first entry of a resource directory that `accept` takes: its offset word.
template <typename Accept>
std::optional<uint32_t> FindResourceEntry(const StubBytes& stub, uint64_t directory, Accept accept) {
  // A directory has a 16-byte header with two counts, named entries and numbered ones, and its
  // 8-byte entries follow in one run.
  const uint32_t entries = stub.U16(directory + 12) + stub.U16(directory + 14);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 16 + 8ull * i;
    if (accept(stub.U32(entry))) return stub.U32(entry + 4);
  }
  return std::nullopt;
}

// Where the stub's manifest resource lies in the file: type 24, its first name, its
// first language.
struct ManifestSpan {
  uint64_t offset;
  uint32_t size;
};

ManifestSpan FindManifest(const StubBytes& stub) {
  const ResourceSection rsrc = FindResources(stub);
  std::optional<uint32_t> found =
      FindResourceEntry(stub, rsrc.root, [](uint32_t id) { return id == kManifestResourceType; });
  // The levels below the type are name and language. The loop stops early at an entry that is not
  // a subdirectory, and what is left afterwards must point to a data entry.
  for (int level = 0; level < 2 && found && (*found & kSubdirectoryBit) != 0; ++level)
    found = FindResourceEntry(stub, rsrc.root + (*found & ~kSubdirectoryBit), [](uint32_t) { return true; });
  if (!found) stub.Refuse("resources hold no manifest");
  if ((*found & kSubdirectoryBit) != 0) stub.Refuse("manifest resource is nested deeper than a resource can be");
  // A data entry starts with the address in memory and the size. The address is relative to the
  // image and not to the directory, so it is converted through the section's start.
  const uint64_t data = rsrc.root + *found;
  const uint32_t dataRva = stub.U32(data);
  const uint32_t size = stub.U32(data + 4);
  // The tests run in this order so that neither subtraction can go below zero.
  if (dataRva < rsrc.start || dataRva - rsrc.start > rsrc.rawSize || size > rsrc.rawSize - (dataRva - rsrc.start))
    stub.Refuse("manifest resource lies outside the resource section");
  return {rsrc.rawStart + (dataRva - rsrc.start), size};
}

// The value of the `level` attribute of the manifest's requestedExecutionLevel element,
// blanks around it taken off (a per-user stub pads "asInvoker" to the length of
// "requireAdministrator"); nullopt when there is none.
std::optional<std::string> RequestedLevel(const std::string& manifest) {
  const std::string element = "requestedExecutionLevel";
  for (size_t at = manifest.find(element); at != std::string::npos; at = manifest.find(element, at + 1)) {
    // Accepts the element bare or with a namespace prefix. A closing tag has '/' before the name
    // and is passed over.
    if (at == 0 || (manifest[at - 1] != '<' && manifest[at - 1] != ':')) continue;
    const size_t end = manifest.find('>', at);
    const std::string tag = manifest.substr(at + element.size(), end == std::string::npos ? std::string::npos : end - at - element.size());
    for (size_t pos = 0; pos < tag.size();) {
      const size_t equals = tag.find('=', pos);
      if (equals == std::string::npos) break;
      // The attribute's name is what lies between the previous closing quote and the equals sign,
      // so the blanks around it have to go before the comparison.
      const std::string name = WithoutBlanks(tag.substr(pos, equals - pos));
      const size_t open = tag.find_first_of("\"'", equals);
      if (open == std::string::npos) break;
      // The value ends at the same kind of quote that opened it; the other kind may occur inside.
      const size_t close = tag.find(tag[open], open + 1);
      if (close == std::string::npos) break;
      if (name == "level") return WithoutBlanks(tag.substr(open + 1, close - open - 1));
      pos = close + 1;
    }
  }
  return std::nullopt;
}

const char kMachineLevel[] = "level=\"requireAdministrator\"";

}  // namespace

const char* ScopeName(InstallerScope scope) { return scope == InstallerScope::User ? "user" : "machine"; }

InstallerScope ParseScope(const std::string& text, const std::string& what) {
  if (text == "machine") return InstallerScope::Machine;
  if (text == "user") return InstallerScope::User;
  throw PackError(what + ": the scope is machine or user, not '" + text + "'");
}

InstallerScope ScopeOfStub(const Bytes& stub, const std::string& path) {
  const StubBytes bytes(stub, path);
  const ManifestSpan span = FindManifest(bytes);
  const std::optional<std::string> level = RequestedLevel(bytes.Text(span.offset, span.size));
  if (!level) bytes.Refuse("manifest has no requestedExecutionLevel, so whether setup runs elevated is not known");
  if (*level == "requireAdministrator") return InstallerScope::Machine;
  if (*level == "asInvoker") return InstallerScope::User;
  bytes.Refuse("manifest asks for level \"" + *level + "\"; kqpack knows requireAdministrator (a machine-wide "
               "installer) and asInvoker (a per-user one)");
}

Bytes StubForScope(Bytes stub, InstallerScope scope, const std::string& path) {
  // A machine-wide stub is returned without a look at its manifest.
  if (scope == InstallerScope::Machine) return stub;
  const StubBytes bytes(stub, path);
  const ManifestSpan span = FindManifest(bytes);
  const std::string manifest = bytes.Text(span.offset, span.size);
  const size_t at = manifest.find(kMachineLevel);
  // This search is for the literal text, quotes included, and so is stricter than RequestedLevel.
  // A second occurrence is refused because it would be unclear which one to rewrite.
  if (at == std::string::npos || manifest.find(kMachineLevel, at + 1) != std::string::npos)
    bytes.Refuse("manifest does not ask for level=\"requireAdministrator\" once, so it cannot be made per-user");
  const std::string user = "level=\"asInvoker\"";
  // The old text has 28 characters and the new one 17, so 11 blanks follow the closing quote. The
  // sizeof counts the terminating NUL, hence the - 1.
  std::string replacement = user + std::string(sizeof kMachineLevel - 1 - user.size(), ' ');
  std::copy(replacement.begin(), replacement.end(), stub.begin() + static_cast<std::ptrdiff_t>(span.offset + at));
  return stub;
}

}  // namespace kqpack
