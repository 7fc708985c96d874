// The stub's decoder on arbitrary entry copies (the entry from its totalLength field on,
// as ExtractEntry hands it over). The decoded size is held to 8 KiB so that every input
// runs quickly; the rest of the copy is taken as it comes.
//
// Checks: the decoder stays inside the copy (ASan), returns the copy's first four bytes,
// writes in blocks of at most 4,095 bytes with the rest last, never writes more than the
// declared size and writes all of it when it reports the stream complete; and where the
// strict stream reader finds a stream well formed, both decode the same bytes and the
// decoder reports it complete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/format.h"
#include "codec/lzhuf_decoder.h"
#include "decode_copy.h"
#include "fuzz_check.h"
#include "stream_check.h"

namespace {

const uint32_t kMaxDecoded = 8 * 1024;

struct Collected {
  std::vector<unsigned char> bytes;
  std::vector<uint32_t> writes;
};

void Collect(void* context, const unsigned char* data, uint32_t length) {
  auto* collected = static_cast<Collected*>(context);
  collected->bytes.insert(collected->bytes.end(), data, data + length);
  collected->writes.push_back(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> copy(data, data + size);
  // Where the uncompressed size sits; a copy too short for it reads it as zero.
  const uint32_t nameLength = copy.size() > 9 ? copy[9] : 0;
  const size_t sizeField = 10 + nameLength;
  uint32_t declared = 0;
  if (copy.size() >= sizeField + 4) {
    declared = kq::LoadLe32(copy.data() + sizeField) % (kMaxDecoded + 1);
    for (int i = 0; i < 4; ++i) copy[sizeField + i] = static_cast<unsigned char>(declared >> (8 * i));
  } else if (copy.size() > sizeField) {
    copy.resize(sizeField);  // a partial size field would read as a large number
  }

  auto decoder = std::make_unique<kq::LzhufDecoder>();
  Collected out;
  kq::OutputSink sink{&Collect, &out};
  kq::DecodeStatus status = kq::DecodeComplete;
  const uint32_t returned =
      kqtest::DecodeEntry(*decoder, copy.data(), static_cast<uint32_t>(copy.size()), sink, &status);

  uint32_t expectedReturn = 0;
  for (size_t i = 0; i < 4 && i < copy.size(); ++i) expectedReturn |= static_cast<uint32_t>(copy[i]) << (8 * i);
  FUZZ_CHECK(returned == expectedReturn, "the result is the copy's total-length field");
  FUZZ_CHECK(!out.writes.empty(), "the last write is made even when nothing is left");
  for (size_t i = 0; i + 1 < out.writes.size(); ++i)
    FUZZ_CHECK(out.writes[i] == kq::kOutputBlock, "every write but the last is one full block");
  FUZZ_CHECK(out.writes.back() <= kq::kOutputBlock, "the last write is at most one block");
  FUZZ_CHECK(out.bytes.size() <= declared, "never more than the declared size");
  if (status == kq::DecodeComplete) FUZZ_CHECK(out.bytes.size() == declared, "complete means the whole size");

  if (copy.size() >= sizeField + 4) {
    const unsigned char* stream = copy.data() + sizeField + 4;
    const size_t streamLength = copy.size() - sizeField - 4;
    std::vector<unsigned char> strictOutput;
    kqpack::StreamCheck strict = kqpack::CheckStream(stream, streamLength, declared, ' ', &strictOutput);
    if (strict.problems.empty()) {
      FUZZ_CHECK(strictOutput.size() == declared, "a well-formed stream gives its size exactly");
      FUZZ_CHECK(strictOutput == out.bytes, "the stub's decoder and the strict reader agree");
      FUZZ_CHECK(status == kq::DecodeComplete, "the stub's decoder finds a well-formed stream complete");
    }
  }
  return 0;
}
