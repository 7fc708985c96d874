// Collects bits most significant first into bytes, as the stub's bit reader takes them.
#ifndef KQPACK_BIT_WRITER_H
#define KQPACK_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace kqpack {

class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}

  // Appends the low `count` bits of `value` (count 0 to 24), the highest of them first.
  void Put(uint32_t value, unsigned count) {
    pending_ = (pending_ << count) | (value & ((1u << count) - 1));
    pendingCount_ += count;
    while (pendingCount_ >= 8) {
      pendingCount_ -= 8;
      out_.push_back(static_cast<unsigned char>(pending_ >> pendingCount_));
    }
    pending_ &= (1u << pendingCount_) - 1;
  }

  // Pads the last byte with zero bits.
  void Finish() {
    if (pendingCount_ > 0) Put(0, 8 - pendingCount_);
  }

 private:
  std::vector<unsigned char>& out_;
  uint32_t pending_ = 0;
  unsigned pendingCount_ = 0;
};

}  // namespace kqpack

#endif
