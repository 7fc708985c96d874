// The stream cache of `kqpack build --cache DIR`: each entry's encoded stream, kept in DIR
// under a key made of everything that decides its bytes (the input's SHA-256 and size, the
// encoder's version, parse and match finder's reach), so that a later build takes the
// stream instead of encoding the file again. The stream is the same either way.
//
// An entry is one file, DIR/<key in hex>.kqs: a header (magic, format, the stream's CRC-32,
// the key, the input's size, the stream's length and SHA-256, the header's own SHA-256)
// and the stream. It is written under a temporary
// name and renamed into place whole, so builds that share DIR at once never see half an
// entry; an entry whose header, length or digest does not match is taken for damaged,
// removed and made again, never used. A hit sets the entry's time, so that trimming the
// cache to a size removes the entries used longest ago first.
#ifndef KQPACK_STREAM_CACHE_H
#define KQPACK_STREAM_CACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lzhuf_encoder.h"
#include "sealing.h"

namespace kqpack {

// The key of the stream the encoder writes with `options` for an input of `size` bytes
// whose SHA-256 is `content`.
Sha256Digest StreamKey(const Sha256Digest& content, uint64_t size, const EncoderOptions& options);

// A size as --cache-max takes it: digits with an optional K, M, G or T (binary multiples;
// a trailing B or iB is allowed, so 512M, 2G, 2GiB); nullopt for anything else or past
// 2^63 bytes.
std::optional<uint64_t> ParseByteSize(const std::string& text);

// The memory a build may spend on streams held as they were checked (see CachedStream):
// a stream of at most `maxStream` bytes is held while the buffers made for them take at
// most `maxTotal`; beyond that a stream is read from its entry again when it is written.
// Buffers come in powers of two from 64 KiB, and one given back is kept for the next
// stream of its size: memory new from the system costs a page fault per page, which the
// workers would pay for every entry, waiting on one another's faults.
class HoldBudget {
 public:
  HoldBudget(uint64_t maxStream, uint64_t maxTotal) : maxStream_(maxStream), maxTotal_(maxTotal) {}
  HoldBudget(const HoldBudget&) = delete;
  HoldBudget& operator=(const HoldBudget&) = delete;
  // A buffer for a stream of `bytes`; null when it may not be held.
  std::unique_ptr<unsigned char[]> Take(uint64_t bytes);
  // Gives back what Take gave for `bytes`.
  void Give(std::unique_ptr<unsigned char[]> buffer, uint64_t bytes);
  uint64_t lent() const;  // bytes of the buffers taken and not given back
  uint64_t made() const;  // bytes of all buffers, those kept for later too

 private:
  struct Kept {
    uint64_t size;
    std::unique_ptr<unsigned char[]> buffer;
  };
  const uint64_t maxStream_;
  const uint64_t maxTotal_;
  mutable std::mutex mutex_;
  uint64_t made_ = 0;
  uint64_t lent_ = 0;
  std::vector<Kept> kept_;
};

// An entry found and checked. Its stream is either held in memory, the very bytes whose
// digest the check took (when the budget had room), or read from the entry, open at its
// first stream byte.
class CachedStream {
 public:
  CachedStream(std::string path, int fd, uint64_t length, uint32_t crc);
  CachedStream(std::unique_ptr<unsigned char[]> held, uint64_t length, HoldBudget& budget, uint32_t crc);
  ~CachedStream();
  CachedStream(const CachedStream&) = delete;
  CachedStream& operator=(const CachedStream&) = delete;
  uint64_t size() const { return length_; }
  uint32_t crc() const { return crc_; }  // the stream's CRC-32, as the entry keeps it
  // The held stream; null when it is read from the entry.
  const unsigned char* held() const { return held_.get(); }
  void Rewind();
  size_t Read(unsigned char* buffer, size_t capacity);

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t length_;
  uint32_t crc_;
  std::unique_ptr<unsigned char[]> held_;
  HoldBudget* budget_ = nullptr;  // what the held bytes are given back to
  uint64_t readFrom_ = 0;         // of the held bytes, by Read
};

class StreamCache;

// An entry being written: the stream goes in while it is encoded, Commit puts the entry in
// place. Whatever fails here costs the build nothing but the entry: it becomes a warning.
class CacheEntryWriter {
 public:
  CacheEntryWriter(StreamCache& cache, std::string path, const Sha256Digest& key, uint64_t inputSize);
  ~CacheEntryWriter();
  CacheEntryWriter(const CacheEntryWriter&) = delete;
  CacheEntryWriter& operator=(const CacheEntryWriter&) = delete;
  void Write(const unsigned char* data, size_t length);
  // `crc`: the stream's CRC-32, kept with it for the integrity record.
  void Commit(uint32_t crc);

 private:
  void Fail(const std::string& what);

  StreamCache& cache_;
  std::string path_;
  std::string tempPath_;
  Sha256Digest key_;
  uint64_t inputSize_;
  int fd_ = -1;
  uint64_t length_ = 0;
  std::unique_ptr<class FastSha256> digest_;
};

// What a build did with the cache.
struct CacheCounts {
  size_t hits = 0;     // streams taken from it
  size_t stored = 0;   // streams encoded and put in it
  size_t damaged = 0;  // entries found damaged, removed and made again
};

// What trimming left.
struct TrimResult {
  size_t entries = 0;  // entries kept
  uint64_t bytes = 0;  // their size
  size_t removed = 0;  // entries removed
};

class StreamCache {
 public:
  // Creates the directory when missing; throws PackError naming it when it cannot.
  explicit StreamCache(std::string dir);

  const std::string& dir() const { return dir_; }

  // The entry of `key` for an input of `inputSize` bytes, checked whole; null when there is
  // none or it is damaged (then it is removed). Its stream is held when `budget` is given
  // and has room for it.
  std::unique_ptr<CachedStream> Find(const Sha256Digest& key, uint64_t inputSize, HoldBudget* budget = nullptr);

  // Starts the entry of `key`.
  std::unique_ptr<CacheEntryWriter> Store(const Sha256Digest& key, uint64_t inputSize);

  // Removes the entries used longest ago until the rest take at most `maxBytes`, and the
  // temporary files of builds that stopped a day ago or more.
  TrimResult Trim(uint64_t maxBytes);

  CacheCounts counts() const;
  // The problems met (an entry that could not be written, read or removed), each once.
  std::vector<std::string> TakeWarnings();

 private:
  friend class CacheEntryWriter;
  std::string PathOf(const Sha256Digest& key) const;
  void Warn(const std::string& message);
  void CountStored();

  std::string dir_;
  mutable std::mutex mutex_;
  CacheCounts counts_;
  std::vector<std::string> warnings_;
};

}  // namespace kqpack

#endif
