#include "stub_packing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "codec/integrity.h"
#include "codec/packed_code.h"
#include "lzhuf_encoder.h"
#include "pack_error.h"

namespace kqpack {

namespace {

// Offsets in a 32-bit PE image's headers, from the "PE\0\0" signature on.
constexpr uint32_t kSectionCount = 6;
constexpr uint32_t kOptionalLength = 20;
constexpr uint32_t kOptional = 24;
constexpr uint32_t kSizeOfCode = kOptional + 4;
constexpr uint32_t kSizeOfInitializedData = kOptional + 8;
constexpr uint32_t kImageBase = kOptional + 28;
constexpr uint32_t kSectionAlignment = kOptional + 32;
constexpr uint32_t kFileAlignment = kOptional + 36;
constexpr uint32_t kSizeOfImage = kOptional + 56;
constexpr uint32_t kSizeOfHeaders = kOptional + 60;
constexpr uint32_t kCheckSum = kOptional + 64;
constexpr uint32_t kOptionalMagic32 = 0x10B;

// In a section header.
constexpr uint32_t kHeaderLength = 40;
constexpr uint32_t kVirtualSize = 8;
constexpr uint32_t kVirtualAddress = 12;
constexpr uint32_t kRawSize = 16;
constexpr uint32_t kRawPointer = 20;
constexpr uint32_t kCharacteristics = 36;

constexpr uint32_t kCode = 0x00000020;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kExecute = 0x20000000;
constexpr uint32_t kRead = 0x40000000;
constexpr uint32_t kWrite = 0x80000000;

uint32_t Get32(const Bytes& b, size_t at) { return kq::ReadLe32(&b[at]); }
uint32_t Get16(const Bytes& b, size_t at) { return kq::ReadLe16(&b[at]); }
void Put32(Bytes& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Layout {
  uint32_t pe;            // offset of "PE\0\0"
  uint32_t table;         // offset of the section table
  uint32_t sections;      // how many
  uint32_t fileAlignment;
  uint32_t sectionAlignment;
  uint32_t headersLength;
};

Layout ReadLayout(const Bytes& image, const std::string& path) {
  auto fail = [&](const std::string& what) { return PackError(path + ": " + what); };
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw fail("no MZ header");
  Layout layout{};
  layout.pe = Get32(image, 0x3C);
  if (layout.pe > image.size() || image.size() - layout.pe < kOptional + kCheckSum ||
      std::memcmp(&image[layout.pe], "PE\0\0", 4) != 0)
    throw fail("no PE signature");
  if (Get16(image, layout.pe + kOptional) != kOptionalMagic32) throw fail("not a 32-bit PE image");
  layout.sections = Get16(image, layout.pe + kSectionCount);
  layout.table = layout.pe + kOptional + Get16(image, layout.pe + kOptionalLength);
  layout.fileAlignment = Get32(image, layout.pe + kFileAlignment);
  layout.sectionAlignment = Get32(image, layout.pe + kSectionAlignment);
  layout.headersLength = Get32(image, layout.pe + kSizeOfHeaders);
  if (layout.fileAlignment == 0 || layout.sectionAlignment == 0 ||
      layout.headersLength > image.size() ||
      layout.table + (layout.sections + 1) * kHeaderLength > kq::kRecordOffset ||
      layout.headersLength < kq::kRecordOffset + kq::kRecordLength)
    throw fail("no room for one more section header before the integrity record at offset " +
               std::to_string(kq::kRecordOffset));
  for (uint32_t i = 0; i < layout.sections; ++i) {
    size_t header = layout.table + i * kHeaderLength;
    uint64_t end = uint64_t{Get32(image, header + kRawPointer)} + Get32(image, header + kRawSize);
    if (end > image.size()) throw fail("section " + std::to_string(i + 1) + " ends beyond the file");
  }
  return layout;
}

uint32_t FindSection(const Bytes& image, const Layout& layout, const char* name) {
  for (uint32_t i = 0; i < layout.sections; ++i)
    if (std::memcmp(&image[layout.table + i * kHeaderLength], name, 8) == 0) return i;
  return layout.sections;
}

// Decodes the stream the way the stub will and compares it with the code.
bool DecodesBack(const Bytes& stream, const unsigned char* code, uint32_t length) {
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  struct Source { const Bytes* stream; bool given; } source{&stream, false};
  Bytes out;
  kq::InputSource input{[](void* context, const unsigned char** data) -> uint32_t {
                          auto* s = static_cast<Source*>(context);
                          if (s->given) return 0;
                          s->given = true;
                          *data = s->stream->data();
                          return static_cast<uint32_t>(s->stream->size());
                        },
                        &source};
  kq::OutputSink output{[](void* context, const unsigned char* data, uint32_t n) {
                          auto* o = static_cast<Bytes*>(context);
                          o->insert(o->end(), data, data + n);
                        },
                        &out};
  return kq::DecodeStream(*decoder, length, input, output) == kq::DecodeComplete &&
         out.size() == length && std::memcmp(out.data(), code, length) == 0;
}

}  // namespace

Bytes PackStubImage(const Bytes& image, const std::string& path, PackedStubSizes* sizes) {
  const Layout layout = ReadLayout(image, path);
  const uint32_t packed = FindSection(image, layout, kq::kPackedCodeName);
  if (packed == layout.sections) throw PackError(path + ": no section " + kq::kPackedCodeName + " to pack");
  if (FindSection(image, layout, kq::kPackStreamName) != layout.sections)
    throw PackError(path + ": already packed (it has a section " + kq::kPackStreamName + ")");

  const size_t codeHeader = layout.table + packed * kHeaderLength;
  const uint32_t codeRva = Get32(image, codeHeader + kVirtualAddress);
  const uint32_t codeLength = Get32(image, codeHeader + kVirtualSize);
  if (Get32(image, codeHeader + kRawSize) < codeLength)
    throw PackError(path + ": section " + kq::kPackedCodeName + " holds fewer bytes than it maps");
  const unsigned char* code = &image[Get32(image, codeHeader + kRawPointer)];
  Bytes stream = EncodeLzhuf(code, codeLength);
  if (!DecodesBack(stream, code, codeLength))
    throw PackError(path + ": the packed code does not decode back to the code");

  // The headers, then every section's bytes but the code's, in their order.
  Bytes out(image.begin(), image.begin() + layout.headersLength);
  uint32_t lastEnd = 0;  // the end of the last section in memory
  for (uint32_t i = 0; i < layout.sections; ++i) {
    const size_t header = layout.table + i * kHeaderLength;
    lastEnd = std::max(lastEnd, Get32(image, header + kVirtualAddress) +
                                    AlignUp(Get32(image, header + kVirtualSize), layout.sectionAlignment));
    const uint32_t raw = Get32(image, header + kRawSize);
    if (i == packed || raw == 0) continue;
    const uint32_t from = Get32(image, header + kRawPointer);
    Put32(out, header + kRawPointer, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), image.begin() + from, image.begin() + from + raw);
  }
  Put32(out, codeHeader + kRawSize, 0);
  Put32(out, codeHeader + kRawPointer, 0);
  Put32(out, codeHeader + kCharacteristics, kCode | kExecute | kRead | kWrite);

  // The stream's section: header, stream, zeros to the file alignment.
  const size_t streamHeader = layout.table + layout.sections * kHeaderLength;
  const uint32_t streamRva = lastEnd;
  const uint32_t streamSize = kq::kPackHeaderLength + static_cast<uint32_t>(stream.size());
  const uint32_t streamRaw = AlignUp(streamSize, layout.fileAlignment);
  std::memcpy(&out[streamHeader], kq::kPackStreamName, 8);
  Put32(out, streamHeader + kVirtualSize, streamSize);
  Put32(out, streamHeader + kVirtualAddress, streamRva);
  Put32(out, streamHeader + kRawSize, streamRaw);
  Put32(out, streamHeader + kRawPointer, static_cast<uint32_t>(out.size()));
  Put32(out, streamHeader + kCharacteristics, kInitializedData | kRead);
  const size_t at = out.size();
  out.resize(at + streamRaw, 0);
  Put32(out, at, kq::kPackMagic);
  Put32(out, at + 4, codeRva);
  Put32(out, at + 8, codeLength);
  Put32(out, at + 12, static_cast<uint32_t>(stream.size()));
  Put32(out, at + 16, Get32(image, layout.pe + kImageBase));
  std::memcpy(&out[at + kq::kPackHeaderLength], stream.data(), stream.size());

  out[layout.pe + kSectionCount] = static_cast<unsigned char>(layout.sections + 1);
  out[layout.pe + kSectionCount + 1] = static_cast<unsigned char>((layout.sections + 1) >> 8);
  Put32(out, layout.pe + kSizeOfImage, AlignUp(streamRva + streamSize, layout.sectionAlignment));
  Put32(out, layout.pe + kSizeOfCode, Get32(image, layout.pe + kSizeOfCode) - Get32(image, codeHeader + kRawSize));
  Put32(out, layout.pe + kSizeOfInitializedData, Get32(image, layout.pe + kSizeOfInitializedData) + streamRaw);
  Put32(out, layout.pe + kCheckSum, 0);
  if (sizes != nullptr) *sizes = {codeLength, static_cast<uint32_t>(stream.size())};
  return out;
}

}  // namespace kqpack
