// Decoder and encoder, each side by side with its baseline in one run: the decoder and
// the encoder as they stood before (bench/baseline_*.cpp), and the greedy parse.
//
// Corpora: three made here (text, binary, random, 1 MiB each) and, when KQ_BENCH_CORPUS
// names a directory, one more built from every regular file in it ("mixed"; see
// bench/run-bench.sh, which assembles it from files every Debian machine has). Each
// file is one entry. Every decoder benchmark first checks that both decoders give the
// stored bytes exactly; the encoder benchmarks report the packed size as a counter.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "codec/lzhuf_decoder.h"
#include "baseline_decoder.h"
#include "decode_copy.h"
#include "lzhuf_encoder.h"
#include "setup_image.h"

namespace {

using kqpack::Bytes;

// One named set of inputs. The benchmarks receive a pointer to it, and bytes() gives the
// uncompressed total that their throughput is measured in.
struct Corpus {
  std::string name;
  std::vector<Bytes> files;
  uint64_t bytes() const {
    uint64_t total = 0;
    for (const Bytes& file : files) total += file.size();
    return total;
  }
};

// The fixed seed gives the same bytes on each run, so timings of separate runs compare like with
// like. Any kind other than 0 and 1 gives random bytes.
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
      // Values stay below 300 and are stored low byte first, so the two upper bytes are zero: 299
      // becomes 2B 01 00 00.
      uint32_t v = engine() % 300;
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
  } else {  // random
    while (out.size() < size) out.push_back(static_cast<unsigned char>(engine()));
  }
  // The last word of the text, or the last four-byte value, can run past the requested size; this
  // cuts it to the exact length.
  out.resize(size);
  return out;
}

// The three generated corpora are present in each result. A directory that can't be opened, or one
// without regular files, adds no fourth corpus and raises no error.
std::vector<Corpus> LoadCorpora() {
  std::vector<Corpus> corpora = {{"text", {MakeInput(0, 1 << 20)}},
                                 {"binary", {MakeInput(1, 1 << 20)}},
                                 {"random", {MakeInput(2, 1 << 20)}}};
  const char* dir = std::getenv("KQ_BENCH_CORPUS");
  if (dir == nullptr) return corpora;
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir)) {
    while (dirent* item = readdir(listing)) names.push_back(item->d_name);
    closedir(listing);
  }
  // readdir promises no order; sorting keeps the sequence of files the same from run to run.
  std::sort(names.begin(), names.end());
  Corpus mixed{"mixed", {}};
  for (const std::string& name : names) {
    std::string path = std::string(dir) + "/" + name;
    struct stat info {};
    // Drops "." and "..", subdirectories and names that stat can't resolve. stat follows symbolic
    // links, so a link to a regular file is taken.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators take the raw bytes, whitespace included. An empty file stays in the
    // corpus as an empty entry.
    mixed.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!mixed.files.empty()) corpora.push_back(std::move(mixed));
  return corpora;
}

// Changes the parse alone; the other options keep their defaults, so two results differ by the
// parse and nothing else.
kqpack::EncoderOptions WithParse(kqpack::Parse parse) {
  kqpack::EncoderOptions options;
  options.parse = parse;
  return options;
}

const char* ParseName(kqpack::Parse parse) { return parse == kqpack::Parse::Greedy ? "greedy" : "optimal"; }

// ---- decoder ------------------------------------------------------------------------

struct Collect {
  Bytes data;
};
// Sink for the untimed check: appends the blocks in the order they arrive. A final block of length
// zero is harmless.
void CollectWrite(void* context, const unsigned char* data, uint32_t length) {
  auto* collect = static_cast<Collect*>(context);
  collect->data.insert(collect->data.end(), data, data + length);
}
// Sink for the timed loop: it only adds up lengths, so storing the output doesn't weigh on the
// decoder's time.
void CountWrite(void* context, const unsigned char*, uint32_t length) { *static_cast<uint64_t*>(context) += length; }

enum class Decoder { Current, Baseline };

// Hands the decoder the part of the entry from kCopyOffset on, so an entry must be at least that
// long or the length would wrap around.
uint32_t RunDecoder(Decoder which, const Bytes& entry, kq::OutputSink sink) {
  const unsigned char* copy = entry.data() + kq::kCopyOffset;
  const uint32_t length = static_cast<uint32_t>(entry.size() - kq::kCopyOffset);
  if (which == Decoder::Baseline) {
    // Each decoder is allocated on its first use and then reused. BM_Decode's check makes that
    // first call, which keeps the allocation out of the timing.
    static auto baseline = std::make_unique<kqbaseline::LzhufDecoder>();
    return kqbaseline::DecodeEntry(*baseline, copy, length, sink);
  }
  static auto current = std::make_unique<kq::LzhufDecoder>();
  return kqtest::DecodeEntry(*current, copy, length, sink);
}

// Both decoders run on the same streams: those of either parse (the greedy parse's have
// fewer, longer matches; the optimal parse's more literals, each a walk of the tree).
void BM_Decode(benchmark::State& state, const Corpus* corpus, kqpack::Parse parse, Decoder which) {
  std::vector<Bytes> entries;
  uint64_t packed = 0;
  for (const Bytes& file : corpus->files) {
    // Packing happens before the timed loop. The size added here is that of the whole entry, while
    // BM_Encode counts the compressed stream alone.
    entries.push_back(kqpack::MakeEntry({"bench.bin", {}, 0x20}, file.data(), file.size(), WithParse(parse)));
    packed += entries.back().size();
    Collect got;
    // Checks just the decoder this benchmark is about to time; the other one is checked in its own
    // registration.
    RunDecoder(which, entries.back(), {&CollectWrite, &got});
    if (got.data != file) {
      state.SkipWithError("the decoder's output differs from the stored bytes");
      return;
    }
  }
  uint64_t produced = 0;
  for (auto _ : state) {
    for (const Bytes& entry : entries) RunDecoder(which, entry, {&CountWrite, &produced});
    // Makes the compiler treat the decoder's memory writes as observed, so it can't drop them.
    benchmark::ClobberMemory();
  }
  // The rate counts uncompressed bytes, so streams of different packed size remain comparable: ten
  // passes over a 1 MiB corpus count as 10 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->bytes()));
  state.counters["packed"] = static_cast<double>(packed);
}

// ---- encoder ------------------------------------------------------------------------

void BM_Encode(benchmark::State& state, const Corpus* corpus, kqpack::Parse parse) {
  uint64_t packed = 0;
  kqpack::EncoderOptions options = WithParse(parse);
  for (auto _ : state) {
    // Starts again on each pass, so the counter shows the size of one pass and doesn't grow with
    // the number of iterations.
    packed = 0;
    for (const Bytes& file : corpus->files) {
      Bytes stream = kqpack::EncodeLzhuf(file.data(), file.size(), options);
      packed += stream.size();
      benchmark::DoNotOptimize(stream.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->bytes()));
  state.counters["packed"] = static_cast<double>(packed);
  // Packed over original, so smaller is better: 512 KiB from 1 MiB gives 0.5. A corpus of empty
  // files would otherwise divide by zero.
  state.counters["ratio"] = corpus->bytes() == 0 ? 0.0 : static_cast<double>(packed) / static_cast<double>(corpus->bytes());
}

// The first kqpack's encoder; it writes the greedy parse's streams.
void BM_EncodeBaseline(benchmark::State& state, const Corpus* corpus) {
  uint64_t packed = 0;
  // Compares the two encoders' streams byte for byte before timing, since the speeds are only
  // comparable while both do the same job.
  for (const Bytes& file : corpus->files)
    if (kqbaseline::EncodeGreedyBaseline(file.data(), file.size()) !=
        kqpack::EncodeLzhuf(file.data(), file.size(), WithParse(kqpack::Parse::Greedy))) {
      state.SkipWithError("the greedy parse no longer writes the first encoder's stream");
      return;
    }
  for (auto _ : state) {
    packed = 0;
    for (const Bytes& file : corpus->files) {
      Bytes stream = kqbaseline::EncodeGreedyBaseline(file.data(), file.size());
      packed += stream.size();
      benchmark::DoNotOptimize(stream.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->bytes()));
  state.counters["packed"] = static_cast<double>(packed);
}

}  // namespace

int main(int argc, char** argv) {
  // The registered benchmarks keep pointers into this vector, so it must outlive the run and must
  // not be resized after registration.
  static const std::vector<Corpus> corpora = LoadCorpora();
  for (const Corpus& corpus : corpora) {
    // Registers four decoder runs per corpus, baseline directly before current, with names such as
    // "Decode/text/greedy-streams/baseline". With the three encoder runs below, that makes seven
    // per corpus, or 21 without the mixed one.
    for (kqpack::Parse parse : {kqpack::Parse::Greedy, kqpack::Parse::Optimal})
      for (Decoder which : {Decoder::Baseline, Decoder::Current})
        benchmark::RegisterBenchmark(("Decode/" + corpus.name + "/" + ParseName(parse) + "-streams" +
                                      (which == Decoder::Baseline ? "/baseline" : "/current"))
                                         .c_str(),
                                     BM_Decode, &corpus, parse, which)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Encode/" + corpus.name + "/baseline").c_str(), BM_EncodeBaseline, &corpus)
        ->Unit(benchmark::kMillisecond);
    for (kqpack::Parse parse : {kqpack::Parse::Greedy, kqpack::Parse::Optimal})
      benchmark::RegisterBenchmark(("Encode/" + corpus.name + "/" + ParseName(parse)).c_str(), BM_Encode,
                                   &corpus, parse)
          ->Unit(benchmark::kMillisecond);
  }
  // Removes the library's own flags from argv; whatever is left is unknown, and the next line then
  // ends the program with status 1 before anything is timed.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
