// The stub's decoder on an entry held in memory from its totalLength field on ("the
// copy"), for the tests, the fuzz harness and the bench. Setup itself reads its entries
// in blocks and calls DecodeStream; this hands DecodeStream the copy's stream at once.
#ifndef KQSETUP_TESTS_COMMON_DECODE_COPY_H
#define KQSETUP_TESTS_COMMON_DECODE_COPY_H

#include <stdint.h>

#include "codec/format.h"
#include "codec/lzhuf_decoder.h"

namespace kqtest {
namespace copy_detail {

struct MemorySource {
  const unsigned char* data;
  uint32_t length;
};

// Hands out the whole stream at once, then ends it.
inline uint32_t NextFromMemory(void* context, const unsigned char** data) {
  MemorySource* source = static_cast<MemorySource*>(context);
  *data = source->data;
  const uint32_t length = source->length;
  source->length = 0;
  return length;
}

// A little-endian field of the copy; bytes beyond its end read as zero.
inline uint32_t CopyField32(const unsigned char* copy, uint32_t length, uint32_t at) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (at + i < length) value |= static_cast<uint32_t>(copy[at + i]) << (8 * i);
  return value;
}

}  // namespace copy_detail

// Decodes the copy of `length` bytes (a copy too short for its header reads its missing
// header bytes as zero, and its stream is what follows the size field). Returns the
// 32-bit value at the copy's offset 0 (the entry's total length as it stands in the
// copy); `status`, when given, gets the stream's status. Reads no byte outside the copy.
inline uint32_t DecodeEntry(kq::LzhufDecoder& decoder, const unsigned char* copy, uint32_t length,
                            kq::OutputSink output, kq::DecodeStatus* status = nullptr) {
  const uint32_t nameLengthAt = kq::kEntryNameLengthOffset - kq::kCopyOffset;
  const uint32_t nameLength = nameLengthAt < length ? copy[nameLengthAt] : 0;
  const uint32_t sizeAt = nameLengthAt + 1 + nameLength;
  const uint32_t size = copy_detail::CopyField32(copy, length, sizeAt);
  const uint32_t streamAt = sizeAt + 4;
  copy_detail::MemorySource source = {copy, 0};
  if (streamAt < length) {
    source.data = copy + streamAt;
    source.length = length - streamAt;
  }
  const kq::DecodeStatus result =
      kq::DecodeStream(decoder, size, kq::InputSource{&copy_detail::NextFromMemory, &source}, output);
  if (status != nullptr) *status = result;
  return copy_detail::CopyField32(copy, length, 0);
}

}  // namespace kqtest

#endif
