#include "fast_sha256.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KQPACK_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kqpack {
namespace {

#if KQPACK_SHA_INSTRUCTIONS

bool DetectSha() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Compresses `blocks` 64-byte blocks into hash[]. The instructions keep the eight words
// in two registers, A B E F and C D G H (highest lane first); each takes two rounds and
// leaves the new A B E F, the old one being the new C D G H.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressBlocks(uint32_t hash[8], const unsigned char* data,
                                                                 size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));       // lanes a b c d
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4));  // lanes e f g h
  low = _mm_shuffle_epi32(low, 0xB1);                                          // b a d c
  high = _mm_shuffle_epi32(high, 0x1B);                                        // h g f e
  __m128i abef = _mm_alignr_epi8(low, high, 8);                                // f e b a
  __m128i cdgh = _mm_blend_epi16(high, low, 0xF0);                             // h g d c
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i savedAbef = abef, savedCdgh = cdgh;
    __m128i w[4];  // the schedule's last sixteen words, four to a register
    // Unrolled, so that the four registers of words stay registers.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i words;
      if (g < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
      } else {
        // w[g & 3] holds words 4g - 16 on, then 4g - 12, 4g - 8 and 4g - 4 follow.
        __m128i next = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        words = _mm_sha256msg2_epu32(next, w[(g + 3) & 3]);
      }
      w[g & 3] = words;
      const __m128i sum =
          _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kq::kSha256RoundConstants + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sum, 0x0E));
    }
    abef = _mm_add_epi32(abef, savedAbef);
    cdgh = _mm_add_epi32(cdgh, savedCdgh);
  }
  const __m128i reversed = _mm_shuffle_epi32(abef, 0x1B);  // a b e f
  const __m128i swapped = _mm_shuffle_epi32(cdgh, 0xB1);   // g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_blend_epi16(reversed, swapped, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), _mm_alignr_epi8(swapped, reversed, 8));
}

const bool kHasSha = DetectSha();

#else

const bool kHasSha = false;
void CompressBlocks(uint32_t*, const unsigned char*, size_t) {}

#endif

// kq::Sha256Update takes at most 4 GiB - 1 bytes a call.
void AddPortably(kq::Sha256State* state, const unsigned char* data, size_t length) {
  while (length > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    kq::Sha256Update(state, data, piece);
    data += piece;
    length -= piece;
  }
}

}  // namespace

bool ProcessorHasSha256() { return kHasSha; }

FastSha256::FastSha256() { kq::Sha256Init(&state_); }

void FastSha256::Add(const unsigned char* data, size_t length) {
  if (!kHasSha) return AddPortably(&state_, data, length);
  // The bytes that complete a block begun before go the portable way, whole blocks straight
  // into the hash, the rest into the state's block.
  const size_t held = static_cast<size_t>(state_.length % kq::kSha256BlockLength);
  if (held != 0) {
    const size_t fill = std::min(length, kq::kSha256BlockLength - held);
    AddPortably(&state_, data, fill);
    data += fill;
    length -= fill;
  }
  const size_t blocks = length / kq::kSha256BlockLength;
  if (blocks > 0) {
    CompressBlocks(state_.hash, data, blocks);
    state_.length += blocks * kq::kSha256BlockLength;
    data += blocks * kq::kSha256BlockLength;
    length -= blocks * kq::kSha256BlockLength;
  }
  AddPortably(&state_, data, length);
}

Sha256Digest FastSha256::Digest() const {
  kq::Sha256State copy = state_;
  Sha256Digest digest;
  kq::Sha256Final(&copy, digest.data());
  return digest;
}

}  // namespace kqpack
