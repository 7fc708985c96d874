#include "archive.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/format.h"
#include "archive/lzhuf_decoder.h"
#include "build_plan.h"
#include "ini.h"
#include "pack_error.h"
#include "stream_check.h"

namespace kqpack {
namespace {

void PutLe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(Bytes& out, uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

std::string At(const EntryView& entry) { return DescribeEntry(entry) + " at offset " + Hex(entry.offset); }

void AppendSink(void* context, const unsigned char* data, uint32_t length) {
  auto* decoded = static_cast<DecodedEntry*>(context);
  decoded->data.insert(decoded->data.end(), data, data + length);
  decoded->writes.push_back(length);
}

// Reads the entry that starts at `offset`; false (with a problem) when it cannot be
// delimited, which ends the walk.
bool ReadEntryAt(const Bytes& image, uint64_t offset, size_t index, ArchiveLayout& layout) {
  EntryView entry;
  entry.index = index;
  entry.offset = offset;
  entry.bytes = image.data() + offset;
  const uint64_t left = image.size() - offset;
  const std::string where = "entry " + std::to_string(index) + " at offset " + Hex(offset);
  if (left < kq::kEntryMinimumLength) {
    layout.problems.push_back(std::to_string(left) + " stray bytes at offset " + Hex(offset) +
                              " after the last entry (an entry header needs " +
                              std::to_string(kq::kEntryMinimumLength) + ")");
    return false;
  }
  entry.totalLength = kq::LoadLe32(entry.bytes + kq::kEntryTotalLengthOffset);
  const unsigned nameLength = entry.bytes[kq::kEntryNameLengthOffset];
  if (entry.totalLength == 0) {
    layout.problems.push_back(where + ": totalLength is 0 (the stub stops with \"File Error!\")");
    return false;
  }
  if (entry.totalLength < kq::kEntryMinimumLength + nameLength) {
    layout.problems.push_back(where + ": totalLength " + std::to_string(entry.totalLength) +
                              " is too short for its header and a name of " +
                              std::to_string(nameLength) + " bytes");
    return false;
  }
  if (entry.totalLength > left) {
    layout.problems.push_back(where + ": totalLength " + std::to_string(entry.totalLength) +
                              " runs " + std::to_string(entry.totalLength - left) +
                              " bytes past the end of the file");
    return false;
  }
  entry.signatureOk = std::memcmp(entry.bytes, kq::kEntrySignature, 4) == 0;
  entry.meta.stamp.date = kq::LoadLe16(entry.bytes + kq::kEntryDateOffset);
  entry.meta.stamp.time = kq::LoadLe16(entry.bytes + kq::kEntryTimeOffset);
  entry.meta.attributes = entry.bytes[kq::kEntryAttributesOffset];
  entry.meta.name.assign(reinterpret_cast<const char*>(entry.bytes + kq::kEntryNameOffset), nameLength);
  entry.uncompressedSize = kq::LoadLe32(entry.bytes + kq::kEntryNameOffset + nameLength);
  layout.entries.push_back(entry);
  return true;
}

void CheckHeader(const EntryView& entry, std::vector<std::string>& problems) {
  if (!entry.signatureOk) problems.push_back(At(entry) + ": the signature is not \"KQ1\\0\"");
  const unsigned month = (entry.meta.stamp.date >> 5) & 0x0F;
  const unsigned day = entry.meta.stamp.date & 0x1F;
  const unsigned hours = entry.meta.stamp.time >> 11;
  const unsigned minutes = (entry.meta.stamp.time >> 5) & 0x3F;
  const unsigned halfSeconds = entry.meta.stamp.time & 0x1F;
  if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 || halfSeconds > 29)
    problems.push_back(At(entry) + ": the DOS date or time is not valid");
  if (entry.meta.attributes & (kq::kAttrVolume | kq::kAttrDirectory | 0xC0))
    problems.push_back(At(entry) + ": the attributes " + Hex(entry.meta.attributes) +
                       " hold bits the stub drops or misreads");
}

void CheckStreams(const EntryView& entry, bool reencode, std::vector<std::string>& problems) {
  if (!HasPlausibleSize(entry)) {
    problems.push_back(At(entry) + ": uncompressedSize " + std::to_string(entry.uncompressedSize) +
                       " is more than its stream of " + std::to_string(entry.streamLength()) +
                       " bytes can hold; not decoded");
    return;
  }
  DecodedEntry decoded = DecodeWithStubDecoder(entry);
  if (decoded.returnedLength != entry.totalLength)
    problems.push_back(At(entry) + ": the decoder read a total length of " +
                       std::to_string(decoded.returnedLength) + ", not " +
                       std::to_string(entry.totalLength));
  if (decoded.data.size() != entry.uncompressedSize)
    problems.push_back(At(entry) + ": decodes to " + std::to_string(decoded.data.size()) +
                       " bytes, not its uncompressedSize " + std::to_string(entry.uncompressedSize));
  StreamCheck strict = CheckStream(entry.stream(), entry.streamLength(), entry.uncompressedSize);
  for (const std::string& problem : strict.problems) problems.push_back(At(entry) + ": " + problem);
  if (!strict.problems.empty() || decoded.data.size() != entry.uncompressedSize) return;
  if (strict.output != decoded.data) {
    problems.push_back(At(entry) + ": decodes differently when ring bytes 4036 to 4095 differ");
    return;
  }
  if (reencode) {
    Bytes again = EncodeLzhuf(decoded.data.data(), decoded.data.size());
    if (again.size() != entry.streamLength() || !std::equal(again.begin(), again.end(), entry.stream()))
      problems.push_back(At(entry) + ": its stream is not the one kqpack writes for the bytes it "
                         "decodes to, so it is damaged (or was packed by another tool)");
  }
}

void CheckFileCount(const ArchiveLayout& layout, std::vector<std::string>& problems) {
  if (layout.entries.size() < 2) {
    problems.push_back("the archive holds " + std::to_string(layout.entries.size()) +
                       " entries; it needs at least the setup script and License.txt");
    return;
  }
  const EntryView& script = layout.entries[0];
  DecodedEntry decoded = DecodeWithStubDecoder(script);
  IniFile ini = IniFile::Parse(std::string(decoded.data.begin(), decoded.data.end()));
  long fileNum = ini.GetInt("Install", "FileNum", 0);
  size_t payload = layout.entries.size() - 2;
  if (fileNum < 0 || static_cast<size_t>(fileNum) != payload)
    problems.push_back("the setup script (" + script.meta.name + ") has FileNum " +
                       std::to_string(fileNum) + " but the archive holds " +
                       std::to_string(payload) + " payload files");
  if (ini.HasSection("Uninstall"))
    problems.push_back("the setup script (" + script.meta.name +
                       ") already has an [Uninstall] section, which shifts every copy mode");
}

}  // namespace

Bytes MakeEntry(const EntryMeta& meta, const unsigned char* data, size_t size,
                const EncoderOptions& options) {
  if (meta.name.size() > kMaxStoredName)
    throw PackError("stored name \"" + meta.name.substr(0, 40) + "...\" is " +
                    std::to_string(meta.name.size()) + " bytes; at most 255 fit");
  if (size > kMaxEntryData)
    throw PackError("\"" + meta.name + "\" is " + std::to_string(size) +
                    " bytes; an entry holds at most 4 GiB - 1");
  Bytes stream = EncodeLzhuf(data, size, options);
  const uint64_t total = uint64_t{kq::kEntryMinimumLength} + meta.name.size() + stream.size();
  if (total > kMaxEntryData)
    throw PackError("\"" + meta.name + "\" packs to " + std::to_string(total) +
                    " bytes; an entry holds at most 4 GiB - 1");
  Bytes entry(kq::kEntrySignature, kq::kEntrySignature + 4);
  entry.reserve(total);
  PutLe32(entry, static_cast<uint32_t>(total));
  PutLe16(entry, meta.stamp.date);
  PutLe16(entry, meta.stamp.time);
  entry.push_back(meta.attributes);
  entry.push_back(static_cast<unsigned char>(meta.name.size()));
  entry.insert(entry.end(), meta.name.begin(), meta.name.end());
  PutLe32(entry, static_cast<uint32_t>(size));
  entry.insert(entry.end(), stream.begin(), stream.end());
  return entry;
}

std::string StubProblem(const unsigned char* image, size_t length) {
  if (length != kq::kStubLength)
    return "is " + std::to_string(length) + " bytes; a stub is exactly " +
           std::to_string(kq::kStubLength) + " bytes";
  if (image[0] != 'M' || image[1] != 'Z') return "does not start with \"MZ\"; it is no program image";
  uint32_t peOffset = kq::LoadLe32(image + 0x3C);
  if (peOffset > length - 4)
    return "has e_lfanew " + Hex(peOffset) + ", which points outside the stub";
  if (std::memcmp(image + peOffset, "PE\0\0", 4) != 0)
    return "has no \"PE\\0\\0\" signature at e_lfanew " + Hex(peOffset) + "; it is no PE image";
  return "";
}

Bytes BuildSetupImage(const Bytes& stub, const std::vector<EntryInput>& entries,
                      const EncoderOptions& options) {
  std::string problem = StubProblem(stub.data(), stub.size());
  if (!problem.empty()) throw PackError("the stub " + problem);
  Bytes image = stub;
  for (const EntryInput& input : entries) {
    Bytes entry = MakeEntry(input.meta, input.data.data(), input.data.size(), options);
    image.insert(image.end(), entry.begin(), entry.end());
  }
  return image;
}

ArchiveLayout ReadArchive(const Bytes& image) {
  ArchiveLayout layout;
  if (image.size() < kq::kStubLength) {
    layout.problems.push_back("the file is " + std::to_string(image.size()) +
                              " bytes, shorter than the " + std::to_string(kq::kStubLength) +
                              "-byte stub");
    return layout;
  }
  std::string stub = StubProblem(image.data(), kq::kStubLength);
  if (!stub.empty()) layout.problems.push_back("the stub " + stub);
  uint64_t offset = kq::kStubLength;
  while (offset < image.size()) {
    if (!ReadEntryAt(image, offset, layout.entries.size(), layout)) break;
    offset += layout.entries.back().totalLength;
  }
  return layout;
}

bool HasPlausibleSize(const EntryView& entry) {
  return entry.uncompressedSize <= entry.streamLength() * kMaxBytesPerStreamByte;
}

std::string PrintableName(const std::string& name) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : name) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string DescribeEntry(const EntryView& entry) {
  return "entry " + std::to_string(entry.index) + " (" + PrintableName(entry.meta.name) + ")";
}

DecodedEntry DecodeWithStubDecoder(const EntryView& entry) {
  DecodedEntry decoded;
  if (HasPlausibleSize(entry)) decoded.data.reserve(entry.uncompressedSize);
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  kq::OutputSink sink{&AppendSink, &decoded};
  decoded.returnedLength = kq::DecodeEntry(*decoder, entry.bytes + kq::kCopyOffset,
                                           entry.totalLength - kq::kCopyOffset, sink);
  return decoded;
}

VerifyReport VerifyImage(const Bytes& image, bool reencode) {
  ArchiveLayout layout = ReadArchive(image);
  VerifyReport report;
  report.entryCount = layout.entries.size();
  report.problems = layout.problems;
  for (const EntryView& entry : layout.entries) {
    CheckHeader(entry, report.problems);
    CheckStreams(entry, reencode, report.problems);
  }
  CheckFileCount(layout, report.problems);
  for (const std::string& problem : PayloadNameProblems(layout)) report.problems.push_back(problem);
  return report;
}

}  // namespace kqpack
