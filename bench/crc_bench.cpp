// Throughput of the integrity record's CRC-32: four bytes a step from the table (what
// the stub and kqpack use) against one bit a step, over 64 KiB blocks as the stub reads
// them.
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/integrity.h"

namespace {

std::vector<unsigned char> Block() {
  std::vector<unsigned char> block(64 * 1024);
  unsigned state = 1;
  for (unsigned char& b : block) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  return block;
}

void BM_Crc32Table(benchmark::State& state) {
  const std::vector<unsigned char> block = Block();
  kq::Crc32Table table;
  kq::InitCrc32Table(&table);
  uint32_t crc = 0;
  for (auto _ : state) crc = kq::Crc32Update(table, crc, block.data(), static_cast<uint32_t>(block.size()));
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

void BM_Crc32Bitwise(benchmark::State& state) {
  const std::vector<unsigned char> block = Block();
  uint32_t crc = 0;
  for (auto _ : state) crc = kq::Crc32Bitwise(crc, block.data(), static_cast<uint32_t>(block.size()));
  benchmark::DoNotOptimize(crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}

void BM_Crc32TableSetup(benchmark::State& state) {
  kq::Crc32Table table;
  for (auto _ : state) {
    kq::InitCrc32Table(&table);
    benchmark::DoNotOptimize(table.entries[3][255]);
  }
}

}  // namespace

BENCHMARK(BM_Crc32Table);
BENCHMARK(BM_Crc32Bitwise);
BENCHMARK(BM_Crc32TableSetup);
