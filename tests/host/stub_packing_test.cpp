// The stub's packed code. The build links the stub, packs the code (kqstub_pack) and pads
// the result; this test takes both images of the cross tree (KQ_LINKED_STUB, KQ_STUB) and
// maps them as a loader would: every section at its place, every base relocation applied
// for the base chosen. Unpacked, the packed image must hold exactly what the linked one
// holds, at the preferred base and at others (Windows moves every program that allows
// it); the stream's trailer must refuse what does not hold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/packed_code.h"
#include "lzhuf_encoder.h"
#include "pack_error.h"
#include "stub_packing.h"

namespace {

using kqpack::Bytes;

Bytes ReadFile(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) ADD_FAILURE() << variable << " is not set (run through CTest: stub.packing)";
  std::ifstream in(path == nullptr ? "" : path, std::ios::binary);
  EXPECT_TRUE(in) << (path ? path : variable) << " cannot be opened";
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t At32(const Bytes& b, size_t at) { return kq::ReadLe32(&b[at]); }

struct Section {
  std::string name;
  uint32_t rva, virtualSize, rawSize, rawPointer, characteristics;
};

struct Headers {
  uint32_t pe, imageBase, imageSize, relocationRva, relocationSize;
  std::vector<Section> sections;
};

Headers ReadHeaders(const Bytes& image) {
  Headers h{};
  h.pe = At32(image, 0x3C);
  h.imageBase = At32(image, h.pe + 24 + 28);
  h.imageSize = At32(image, h.pe + 24 + 56);
  h.relocationRva = At32(image, h.pe + 24 + 136);
  h.relocationSize = At32(image, h.pe + 24 + 140);
  const uint32_t count = kq::ReadLe16(&image[h.pe + 6]);
  const uint32_t table = h.pe + 24 + kq::ReadLe16(&image[h.pe + 20]);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = table + i * 40;
    Section s;
    s.name.assign(reinterpret_cast<const char*>(&image[at]), strnlen(reinterpret_cast<const char*>(&image[at]), 8));
    s.virtualSize = At32(image, at + 8);
    s.rva = At32(image, at + 12);
    s.rawSize = At32(image, at + 16);
    s.rawPointer = At32(image, at + 20);
    s.characteristics = At32(image, at + 36);
    h.sections.push_back(s);
  }
  return h;
}

const Section& Find(const Headers& h, const std::string& name) {
  for (const Section& s : h.sections)
    if (s.name == name) return s;
  static const Section none{};
  ADD_FAILURE() << "no section " << name;
  return none;
}

// The image as a loader lays it out at `base`: headers, each section's bytes (zeros
// beyond them), and every 32-bit address the base relocations name moved by the delta.
Bytes MapImage(const Bytes& file, uint32_t base) {
  const Headers h = ReadHeaders(file);
  Bytes mapped(h.imageSize, 0);
  std::memcpy(mapped.data(), file.data(), 0x400);
  for (const Section& s : h.sections) {
    const uint32_t length = std::min(s.rawSize, s.virtualSize);
    if (length > 0) std::memcpy(&mapped[s.rva], &file[s.rawPointer], length);
  }
  const uint32_t delta = base - h.imageBase;
  for (uint32_t at = h.relocationRva; at < h.relocationRva + h.relocationSize;) {
    const uint32_t page = At32(mapped, at), length = At32(mapped, at + 4);
    for (uint32_t i = 8; i < length; i += 2) {
      const uint32_t entry = kq::ReadLe16(&mapped[at + i]);
      if ((entry >> 12) != 3) continue;
      const uint32_t rva = page + (entry & 0xFFF);
      const uint32_t value = At32(mapped, rva) + delta;
      for (int k = 0; k < 4; ++k) mapped[rva + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    at += length;
  }
  return mapped;
}

class PackedStub : public ::testing::Test {
 protected:
  void SetUp() override {
    linked = ReadFile("KQ_LINKED_STUB");
    stub = ReadFile("KQ_STUB");
    ASSERT_GT(linked.size(), 0x400u);
    ASSERT_GT(stub.size(), 0x400u);
  }
  int Unpack(Bytes& mapped, uint32_t base, kq::PackedCode* code) {
    auto decoder = std::make_unique<kq::LzhufDecoder>();
    Bytes relocations(kq::kMaxPackedRelocations);
    return kq::UnpackCode(mapped.data(), static_cast<uint32_t>(mapped.size()), base, *decoder,
                          relocations.data(), static_cast<uint32_t>(relocations.size()), code);
  }
  Bytes linked, stub;
};

TEST_F(PackedStub, IsWhatTheBuildsToolMakesOfTheLinkedImage) {
  kqpack::PackedStubSizes sizes{};
  Bytes packed = kqpack::PackStubImage(linked, "linked", &sizes);
  ASSERT_LE(packed.size(), stub.size());
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), stub.begin())) << "the tool's output is not reproducible";
  EXPECT_TRUE(std::all_of(stub.begin() + packed.size(), stub.end(), [](unsigned char c) { return c == 0; }));
  EXPECT_LT(sizes.streamLength, sizes.codeLength);
  EXPECT_EQ(Find(ReadHeaders(stub), ".kqtext").rawSize, 0u) << "the code's section still holds its bytes";
  // The start-up makes the code's section executable once it holds the code; in the file
  // no section may be written to and run.
  const uint32_t writeExecute = 0x80000000u | 0x20000000u;
  for (const Section& s : ReadHeaders(stub).sections)
    EXPECT_NE(s.characteristics & writeExecute, writeExecute) << s.name << " is writable and executable";
}

TEST_F(PackedStub, UnpacksToTheLinkedCodeAtAnyBase) {
  const Headers h = ReadHeaders(linked);
  for (uint32_t base : {h.imageBase, h.imageBase + 0x10000u, 0x01230000u, 0x7F000000u}) {
    SCOPED_TRACE("loaded at " + std::to_string(base));
    Bytes expected = MapImage(linked, base);
    Bytes mapped = MapImage(stub, base);
    kq::PackedCode code{};
    ASSERT_EQ(Unpack(mapped, base, &code), 1);
    const Section& text = Find(h, ".kqtext");
    EXPECT_EQ(code.codeRva, text.rva);
    EXPECT_EQ(code.codeLength, text.virtualSize);
    EXPECT_EQ(code.preferredBase, h.imageBase);
    ASSERT_LE(code.codeRva + code.codeLength, expected.size());
    EXPECT_TRUE(std::equal(expected.begin() + code.codeRva, expected.begin() + code.codeRva + code.codeLength,
                           mapped.begin() + code.codeRva))
        << "the unpacked code differs from the linked code";
    // Everything else the program reads holds what the linker put there, at its place.
    const Headers p = ReadHeaders(stub);
    for (const char* name : {".text", ".idata", ".rsrc"}) {
      const Section& s = Find(h, name);
      EXPECT_EQ(Find(p, name).rva, s.rva) << name << " moved";
      EXPECT_TRUE(std::equal(expected.begin() + s.rva, expected.begin() + s.rva + s.virtualSize,
                             mapped.begin() + s.rva)) << name << " changed";
    }
  }
}

TEST_F(PackedStub, TheLoaderIsLeftOnlyTheRelocationsOutsideThePackedCode) {
  const Headers linkedHeaders = ReadHeaders(linked);
  const Headers h = ReadHeaders(stub);
  EXPECT_EQ(linkedHeaders.sections.back().name, ".reloc");
  for (const Section& s : h.sections) EXPECT_NE(s.name, ".reloc") << "the relocations' section is still there";
  const Section& text = Find(h, ".text");
  const Section& code = Find(h, ".kqtext");
  ASSERT_GT(h.relocationSize, 0u);
  EXPECT_GE(h.relocationRva, text.rva);
  EXPECT_LE(h.relocationRva + h.relocationSize, text.rva + text.virtualSize);
  EXPECT_LT(h.relocationSize, linkedHeaders.relocationSize / 4);
  for (uint32_t at = h.relocationRva; at < h.relocationRva + h.relocationSize;) {
    const Bytes mapped = MapImage(stub, h.imageBase);
    const uint32_t page = At32(mapped, at);
    EXPECT_FALSE(page >= code.rva && page < code.rva + code.virtualSize) << "a block of the code's page " << page;
    at += At32(mapped, at + 4);
  }
}

TEST_F(PackedStub, ATrailerThatDoesNotHoldTogetherUnpacksNothing) {
  const Headers h = ReadHeaders(stub);
  const Section& last = Find(h, ".text");
  const uint32_t trailer = last.rva + last.virtualSize - kq::kPackTrailerLength;
  struct Case { const char* what; uint32_t offset; uint32_t value; };
  const uint32_t codeLength = Find(h, ".kqtext").virtualSize;
  const Case cases[] = {
      {"another magic", 0, 0x12345678u},
      {"another code section", 4, Find(h, ".kqtext").rva + 0x1000},
      {"more code than its section holds", 8, codeLength + 1},
      {"the code cut short (the rest taken for relocations)", 8, codeLength - 4096},
      {"relocations beyond the stub's buffer", 12, kq::kMaxPackedRelocations + 1},
      {"a stream longer than its section", 16, last.virtualSize},
      {"a stream cut short", 16, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes mapped = MapImage(stub, h.imageBase);
    for (int k = 0; k < 4; ++k) mapped[trailer + c.offset + k] = static_cast<unsigned char>(c.value >> (8 * k));
    kq::PackedCode code{};
    EXPECT_EQ(Unpack(mapped, h.imageBase, &code), 0);
  }
}

// Relocations written by hand into the stream: the last place a 32-bit address fits in
// the code is taken, one byte further is refused, and so is a step cut short.
TEST_F(PackedStub, ARelocationOutsideTheCodeIsRefused) {
  const Headers h = ReadHeaders(stub);
  const Section& text = Find(h, ".text");
  const Headers linkedHeaders = ReadHeaders(linked);
  const Section& code = Find(linkedHeaders, ".kqtext");
  const Bytes linkedCode(linked.begin() + code.rawPointer, linked.begin() + code.rawPointer + code.virtualSize);
  struct Case { const char* what; uint32_t step; bool cut; int unpacked; };
  const Case cases[] = {
      {"the last place that fits", code.virtualSize - 4, false, 1},
      {"one byte further", code.virtualSize - 3, false, 0},
      {"a long step cut short", code.virtualSize - 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes payload = linkedCode;
    payload.push_back(kq::kLongRelocationStep);
    for (int k = 0; k < (c.cut ? 3 : 4); ++k) payload.push_back(static_cast<unsigned char>(c.step >> (8 * k)));
    const Bytes stream = kqpack::EncodeLzhuf(payload.data(), payload.size());
    Bytes mapped = MapImage(stub, h.imageBase + 0x10000);
    const uint32_t trailer = text.rva + text.virtualSize - kq::kPackTrailerLength;
    ASSERT_LE(stream.size(), text.virtualSize - kq::kPackTrailerLength);
    std::copy(stream.begin(), stream.end(), mapped.begin() + trailer - stream.size());
    const uint32_t fields[] = {static_cast<uint32_t>(payload.size() - linkedCode.size()),
                               static_cast<uint32_t>(stream.size())};
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 4; ++k) mapped[trailer + 12 + 4 * f + k] = static_cast<unsigned char>(fields[f] >> (8 * k));
    kq::PackedCode unpacked{};
    ASSERT_EQ(Unpack(mapped, h.imageBase + 0x10000, &unpacked), c.unpacked);
    if (c.unpacked == 1) {
      EXPECT_EQ(At32(mapped, code.rva + c.step), At32(linked, code.rawPointer + c.step) + 0x10000);
    }
  }
}

TEST_F(PackedStub, TheToolRefusesWhatItCannotPack) {
  Bytes renamed = linked;
  const Headers h = ReadHeaders(linked);
  const uint32_t table = h.pe + 24 + kq::ReadLe16(&linked[h.pe + 20]);
  for (size_t i = 0; i < h.sections.size(); ++i)
    if (h.sections[i].name == ".kqtext") renamed[table + i * 40 + 3] = 'X';
  struct Case { const char* what; Bytes image; const char* message; };
  const Case cases[] = {
      {"no PE image", Bytes(2048, 'x'), "no MZ header"},
      {"no code to pack", renamed, "no section .kqtext"},
      {"an image packed already", stub, "already packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      kqpack::PackStubImage(c.image, "image.exe", nullptr);
      ADD_FAILURE() << "packed";
    } catch (const kqpack::PackError& error) {
      EXPECT_NE(std::string(error.what()).find("image.exe: "), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
