// The packed stub under Wine's own loader. This program sits at the base the stub was
// linked for, so the loader has to map it elsewhere, as Windows does with every program
// that allows it. Unpacked there, the code must be the linked image's code (read from the
// file the linker wrote) with every address it names moved to where the loader put the
// stub. (The loader is left no relocations of the packed code: the stream carries them.)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/packed_code.h"

namespace {

const uint32_t kNtOffset = 0x3C;
const uint32_t kImageBaseField = 24 + 28;
const uint32_t kImageSizeField = 24 + 56;
const uint32_t kHeadersSizeField = 24 + 60;
const uint32_t kRelocationField = 24 + 136;

uint32_t At32(const unsigned char* image, uint32_t at) { return kq::ReadLe32(image + at); }

const unsigned char* Nt(const unsigned char* image) { return image + At32(image, kNtOffset); }

std::string Path(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) ADD_FAILURE() << variable << " is not set";
  return value == nullptr ? std::string() : value;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " cannot be opened";
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The linked image laid out at its preferred base, as the linker wrote it: the headers,
// then each section's bytes at its RVA.
std::vector<unsigned char> LayOut(const std::vector<unsigned char>& file) {
  const unsigned char* nt = Nt(file.data());
  std::vector<unsigned char> image(At32(nt, kImageSizeField), 0);
  std::copy_n(file.begin(), At32(nt, kHeadersSizeField), image.begin());
  const uint32_t count = kq::ReadLe16(nt + 6);
  const unsigned char* table = nt + 24 + kq::ReadLe16(nt + 20);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* header = table + i * 40;
    const uint32_t length = std::min(At32(header, 8), At32(header, 16));
    std::copy_n(file.begin() + At32(header, 20), length, image.begin() + At32(header, 12));
  }
  return image;
}

// Every RVA at which the image's base relocations name a 32-bit address.
std::set<uint32_t> RelocatedPlaces(const unsigned char* image) {
  std::set<uint32_t> places;
  const uint32_t start = At32(Nt(image), kRelocationField);
  const uint32_t end = start + At32(Nt(image), kRelocationField + 4);
  for (uint32_t at = start; at < end;) {
    const uint32_t page = At32(image, at), length = At32(image, at + 4);
    for (uint32_t i = 8; i < length; i += 2) {
      const uint32_t entry = kq::ReadLe16(image + at + i);
      if ((entry >> 12) == 3) places.insert(page + (entry & 0xFFF));
    }
    at += length;
  }
  return places;
}

TEST(PackedStub, MovedByTheLoaderItUnpacksToTheLinkedCode) {
  const std::vector<unsigned char> file = ReadFile(Path("KQ_LINKED_STUB"));
  ASSERT_GT(file.size(), 0x400u);
  const std::vector<unsigned char> linked = LayOut(file);
  const std::string stub = Path("KQ_STUB");
  HMODULE module = LoadLibraryExA(stub.c_str(), NULL, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr) << stub << ": error " << GetLastError();
  unsigned char* packed = reinterpret_cast<unsigned char*>(module);
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(packed));
  const uint32_t preferred = At32(Nt(packed), kImageBaseField);
  ASSERT_NE(base, preferred) << "the loader did not move the stub; the test proves nothing";

  auto decoder = std::make_unique<kq::LzhufDecoder>();
  std::vector<unsigned char> relocations(kq::kMaxPackedRelocations);
  kq::PackedCode code{};
  ASSERT_EQ(kq::UnpackCode(packed, At32(Nt(packed), kImageSizeField), base, *decoder, relocations.data(),
                           static_cast<uint32_t>(relocations.size()), &code), 1);
  EXPECT_EQ(code.preferredBase, preferred);
  ASSERT_LE(code.codeRva + code.codeLength, linked.size());

  const std::set<uint32_t> places = RelocatedPlaces(linked.data());
  unsigned differing = 0, addresses = 0;
  for (uint32_t rva = code.codeRva; rva < code.codeRva + code.codeLength;) {
    if (places.count(rva) != 0) {
      ++addresses;
      if (At32(packed, rva) != At32(linked.data(), rva) - preferred + base) {
        if (differing < 3)
          ADD_FAILURE() << "at RVA " << rva << ": " << At32(packed, rva) << " for the linked "
                        << At32(linked.data(), rva) << " moved from " << preferred << " to " << base;
        ++differing;
      }
      rva += 4;
    } else {
      if (packed[rva] != linked[rva]) ++differing;
      ++rva;
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << code.codeLength << " bytes of code, " << addresses << " addresses";
  EXPECT_GT(addresses, 100u) << "the code names hardly any address: not the stub's code?";
  FreeLibrary(module);
}

}  // namespace
