// Packing the entries of a setup.exe: each file is encoded, in parallel, into a nameless
// temporary file beside the output (or its stream taken from the stream cache), and the
// entries are then written behind the stub in their order. Every entry is encoded on its
// own, so the output is the same for any number of jobs and with or without the cache;
// memory holds a few encoders' windows and a bounded number of streams from the cache,
// never a file.
#ifndef KQPACK_PACK_PIPELINE_H
#define KQPACK_PACK_PIPELINE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"

namespace kqpack {

// One entry to pack: the file its bytes come from and how it is stored.
struct PackItem {
  std::string source;
  EntryMeta meta;
  // The file's size as the caller found it, when it looked (else it is looked up here):
  // the file must still have it when it is read.
  std::optional<uint64_t> size;
};

// How far the packing is.
struct PackStatus {
  uint64_t bytesDone = 0;   // input bytes encoded or taken from the cache
  uint64_t bytesTotal = 0;  // of all entries
  size_t entriesWritten = 0;
  size_t entriesTotal = 0;
  size_t fromCache = 0;     // entries whose stream the cache held
  bool caching = false;     // a cache is in use
};

// Told now and then how far the packing is, and once at the end.
using PackProgress = std::function<void(const PackStatus& status)>;

class StreamCache;

struct PackRequest {
  Bytes stub;
  std::vector<PackItem> items;
  std::string output;
  unsigned jobs = 1;        // encoders at work at once (at least 1)
  EncoderOptions encoder;   // onProgress and onMatch are not used
  PackProgress progress;
  StreamCache* cache = nullptr;  // streams are taken from it and kept in it when given
  uint64_t maxImageSize = kMaxImageSize;  // the largest installer written (tests lower it)
  // Streams from the cache of at most holdStreamMax bytes are written from the memory
  // their check read them into, while those held take at most holdTotalMax; the others
  // are read from their entries again.
  uint64_t holdStreamMax = uint64_t{16} << 20;
  uint64_t holdTotalMax = uint64_t{64} << 20;
};

// Writes the stub and every entry to `output` (replaced in one step, or left as it was
// on any failure); returns the installer's size. Refuses, naming the entry, an
// installer that would reach 4 GiB, and a file that changes its size while it is read
// (or, with the cache, its bytes between the digest and the encoding).
uint64_t PackSetup(const PackRequest& request);

}  // namespace kqpack

#endif
