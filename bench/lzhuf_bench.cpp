// Encoder and decoder throughput on text-like, binary-like and random data.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "archive/lzhuf_decoder.h"
#include "lzhuf_encoder.h"

namespace {

using kqpack::Bytes;

Bytes MakeInput(int kind, size_t size) {
  Bytes out;
  out.reserve(size);
  std::mt19937 engine(42);
  if (kind == 0) {  // text: words drawn from a small vocabulary
    static const char* const kWords[] = {"install", "the", "file", "directory", "setup", "copy",
                                         "mode", "license", "shortcut", "registry", "of", "and"};
    while (out.size() < size) {
      std::string word = std::string(kWords[engine() % 12]) + (engine() % 9 == 0 ? ".\r\n" : " ");
      out.insert(out.end(), word.begin(), word.end());
    }
  } else if (kind == 1) {  // binary: small integers and repeated records
    while (out.size() < size) {
      uint32_t v = engine() % 300;
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  } else {  // random
    while (out.size() < size) out.push_back(static_cast<unsigned char>(engine()));
  }
  out.resize(size);
  return out;
}

const char* KindName(int kind) { return kind == 0 ? "text" : kind == 1 ? "binary" : "random"; }

void BM_Encode(benchmark::State& state) {
  Bytes input = MakeInput(static_cast<int>(state.range(0)), 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kqpack::EncodeLzhuf(input.data(), input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.SetLabel(KindName(static_cast<int>(state.range(0))));
}

void CountBytes(void* context, const unsigned char*, uint32_t length) { *static_cast<uint64_t*>(context) += length; }

void BM_Decode(benchmark::State& state) {
  Bytes input = MakeInput(static_cast<int>(state.range(0)), 1 << 20);
  Bytes entry = kqpack::MakeEntry({"bench.bin", {}, 0x20}, input.data(), input.size());
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  uint64_t produced = 0;
  for (auto _ : state) {
    kq::DecodeEntry(*decoder, entry.data() + 4, static_cast<uint32_t>(entry.size() - 4), {&CountBytes, &produced});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.SetLabel(std::string(KindName(static_cast<int>(state.range(0)))) + ", ratio " +
                 std::to_string(100 * entry.size() / input.size()) + "%");
}

BENCHMARK(BM_Encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
