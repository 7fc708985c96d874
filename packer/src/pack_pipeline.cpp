#include "pack_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "build_plan.h"
#include "fast_sha256.h"
#include "file_io.h"
#include "pack_error.h"
#include "stream_cache.h"

namespace kqpack {
namespace {

constexpr size_t kCopyPiece = 1u << 20;
// Buffers of kCopyPiece going round between the writer and the output's thread, made
// when first needed (streams held in memory need none).
constexpr size_t kOutputBuffers = 4;
// The output's thread is woken once this much waits for it (or the writer needs a buffer,
// or it is all there is): not for each of the thousands of headers and small streams.
constexpr size_t kWakeBytes = 1u << 20;
// Entries encoded ahead of the one being written, per job: bounds the open files and the
// temporary streams. Up to kAheadMore entries more while their files take at most
// kAheadBytes: the workers need not wait behind a large file, nor the writer for small
// ones from the cache, which come faster than it writes them.
constexpr size_t kAheadPerJob = 2;
constexpr size_t kAheadMore = 64;
constexpr uint64_t kAheadBytes = uint64_t{64} << 20;
// Workers waiting for room are woken once this many entries more are written (or when
// the writer is about to wait itself), all at once: one wake-up per entry would cost the
// writer more than writing a small one.
constexpr size_t kWakeEvery = 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
constexpr size_t kNoEntry = SIZE_MAX;

// One entry's encoding: its stream in a temporary file or in the cache, or what went wrong.
struct Slot {
  std::unique_ptr<ScratchFile> stream;
  std::unique_ptr<CachedStream> cached;
  uint64_t size = 0;
  uint32_t streamCrc = 0;  // the stream's CRC-32, taken by the worker
  std::exception_ptr error;

  uint64_t streamLength() const { return cached ? cached->size() : stream->size(); }
  void Rewind() { cached ? cached->Rewind() : stream->Rewind(); }
  size_t Read(unsigned char* buffer, size_t capacity) {
    return cached ? cached->Read(buffer, capacity) : stream->Read(buffer, capacity);
  }
  void Release() {
    stream.reset();
    cached.reset();
  }
};

// Bytes handed to the output's thread, which stay where they are until it wrote them: a
// header (owned), a piece of a held stream (the last piece owns the stream), or one of
// the output's round-going buffers.
struct OutputPiece {
  const unsigned char* data = nullptr;
  size_t length = 0;
  Bytes owned;
  std::unique_ptr<CachedStream> held;
  unsigned char* buffer = nullptr;
};

// Writes the output on a thread of its own, the pieces in the order they are put, so that
// the writer's thread is left with the archive's SHA-256. The first write that fails
// stops the writing; its failure is thrown on the writer's thread by the next Put or by
// Finish, as the write would have thrown there. Each side wakes the other only when it
// waits.
class OutputThread {
 public:
  explicit OutputThread(PendingFile& out) : out_(out), thread_([this] { Run(); }) {}

  // Stops without writing what is left (after a failure elsewhere).
  ~OutputThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      stop_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  void Put(OutputPiece piece) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_) std::rethrow_exception(error_);
      queued_ += piece.length;
      queue_.push_back(std::move(piece));
      wake = threadWaits_ && queued_ >= kWakeBytes;
    }
    if (wake) work_.notify_one();
  }

  // A free buffer of kCopyPiece bytes, once the thread has written one.
  unsigned char* TakeBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty() && buffers_.size() < kOutputBuffers) {
      buffers_.emplace_back(new unsigned char[kCopyPiece]);
      return buffers_.back().get();
    }
    if (free_.empty() && threadWaits_) work_.notify_one();  // what it holds is all there is
    writerWaits_ = true;
    freed_.wait(lock, [this] { return !free_.empty() || error_; });
    writerWaits_ = false;
    if (error_) std::rethrow_exception(error_);
    unsigned char* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }

  void GiveBack(unsigned char* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(buffer);
  }

  // Waits until everything put is written; throws the write's failure.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Run() {
    for (;;) {
      OutputPiece piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        threadWaits_ = true;
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        threadWaits_ = false;
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= piece.length;
        if (error_) continue;  // nothing more is written
      }
      std::exception_ptr failure;
      try {
        out_.Write(piece.data, piece.length);
      } catch (...) {
        failure = std::current_exception();
      }
      piece.held.reset();  // gives its bytes back to the budget, outside the lock
      std::lock_guard<std::mutex> lock(mutex_);
      if (piece.buffer != nullptr) free_.push_back(piece.buffer);
      if (failure) error_ = failure;
      if (writerWaits_ && (piece.buffer != nullptr || failure)) freed_.notify_one();
    }
  }

  PendingFile& out_;
  std::mutex mutex_;
  std::condition_variable work_;   // a piece was put, or the thread is to stop
  std::condition_variable freed_;  // a buffer came back, or a write failed
  std::deque<OutputPiece> queue_;
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::vector<unsigned char*> free_;
  size_t queued_ = 0;  // bytes
  bool threadWaits_ = false;
  bool writerWaits_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once the rest is in place
};

// Products of polynomials over GF(2) modulo the CRC-32 polynomial, in the reflected order
// of zip's CRC: bit 31 - i holds the coefficient of x^i.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;  // b times x
  }
  return product;
}

// The CRC-32 of A followed by B, from A's CRC, B's and B's length: A's CRC goes on through
// B's length in zero bytes (a product with x^(8 length)), B's adds in.
uint32_t Crc32Joined(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  uint32_t power = 0x80000000u;  // 1
  for (uint32_t square = 0x00800000u; lengthB != 0; lengthB >>= 1) {  // x^8, x^16, x^32, ...
    if (lengthB & 1) power = MultiplyModP(power, square);
    square = MultiplyModP(square, square);
  }
  return MultiplyModP(crcA, power) ^ crcB;
}

// The integrity record's CRC-32 and SHA-256 of the archive, the SHA-256 through the
// processor's instructions where it has them: with streams from the cache, writing the
// archive is most of a build.
class ArchiveSums {
 public:
  void Add(const unsigned char* data, size_t length) {
    crc_ = Crc32(data, length, crc_);
    sha_.Add(data, length);
  }

  // Bytes whose CRC-32 was taken beforehand (an entry's stream, by its worker): only the
  // SHA-256 is left to the writer.
  void AddWithCrc(const unsigned char* data, size_t length) { sha_.Add(data, length); }
  void JoinCrc(uint32_t crc, uint64_t length) { crc_ = Crc32Joined(crc_, crc, length); }

  // The version 2 record for the `archiveLength` bytes added, as WriteSeal writes it.
  void Seal(unsigned char* area, uint64_t archiveLength) const {
    if (archiveLength == 0 || archiveLength > kq::kMaxArchiveLength)
      throw PackError("the archive behind the stub is " + std::to_string(archiveLength) +
                      " bytes; an installer holds 1 to " + std::to_string(kq::kMaxArchiveLength));
    kq::IntegrityRecord record{kq::kRecordVersion2, static_cast<uint32_t>(archiveLength), crc_, {}};
    const Sha256Digest sha = sha_.Digest();
    std::copy(sha.begin(), sha.end(), record.archiveSha256);
    kq::WriteIntegrityRecord(area, record);
  }

 private:
  uint32_t crc_ = 0;
  FastSha256 sha_;
};

class Packer {
 public:
  explicit Packer(const PackRequest& request)
      : request_(request),
        hold_(request.holdStreamMax, request.holdTotalMax),
        slots_(request.items.size()),
        ready_(new std::atomic<bool>[request.items.size()]()),
        sizes_(request.items.size()),
        inputBefore_(request.items.size() + 1) {
    status_.entriesTotal = request.items.size();
    status_.caching = request.cache != nullptr;
    for (size_t i = 0; i < request.items.size(); ++i) {
      const PackItem& item = request.items[i];
      sizes_[i] = item.size ? *item.size : PayloadFileSize(item.source);
      status_.bytesTotal += sizes_[i];
      inputBefore_[i + 1] = status_.bytesTotal;
    }
  }

  ~Packer() { StopWorkers(); }

  uint64_t Run() {
    PendingFile out(request_.output);
    out.Write(request_.stub.data(), request_.stub.size());
    length_ = out.written();
    const size_t jobs = std::max<size_t>(1, std::min<size_t>(request_.jobs, slots_.size()));
    window_ = jobs * kAheadPerJob;
    for (size_t j = 0; j < jobs; ++j) workers_.emplace_back([this] { Work(); });
    {
      OutputThread output(out);
      try {
        for (size_t i = 0; i < slots_.size(); ++i) {
          Slot slot = WaitFor(i);
          if (slot.error) std::rethrow_exception(slot.error);
          Append(output, request_.items[i], slot);
        }
      } catch (...) {
        output.Finish();  // a write that failed before this failure is the one told of
        throw;
      }
      output.Finish();
    }
    StopWorkers();
    Report();
    // Everything behind the stub is known now: the record goes into the stub's padding.
    unsigned char record[kq::kRecordLength];
    sums_.Seal(record, out.written() - kq::kStubLength);
    out.WriteAt(kq::kRecordOffset, record, sizeof record);
    out.Commit();
    return out.written();
  }

 private:
  void Work() {
    Slot result;
    for (size_t i = Trade(kNoEntry, result); i != kNoEntry; i = Trade(i, result)) {
      result = Slot();
      try {
        const PackItem& item = request_.items[i];
        if (request_.cache != nullptr)
          TakeOrEncode(item, sizes_[i], result);
        else
          result.size = EncodeToScratch(item, result, nullptr, nullptr);
        CheckSize(item, sizes_[i], result.size);
      } catch (...) {
        result.Release();
        result.error = std::current_exception();
      }
    }
  }

  // Hands in the slot of entry `finished` (kNoEntry at first), waking the writer when it
  // waits for it, and takes the next entry to encode once it lies within the window
  // ahead of the writer; kNoEntry when the work is over. One lock for both, and a wake-up
  // only for a thread that waits: with entries from the cache these come by the thousand.
  // (The writer takes a ready slot and counts it written without the lock.)
  size_t Trade(size_t finished, Slot& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished != kNoEntry) {
      slots_[finished] = std::move(result);
      ready_[finished].store(true, std::memory_order_release);
      if (writerWaitsFor_ == finished) {
        lock.unlock();
        done_.notify_one();
        lock.lock();
      }
    }
    while (!stop_ && next_ < slots_.size() && !InWindow(next_)) {
      ++workersWaiting_;
      room_.wait(lock);
      --workersWaiting_;
    }
    if (stop_ || next_ >= slots_.size()) return kNoEntry;
    return next_++;
  }

  // The streams wait beside the output, on the file system that will hold it.
  std::string ScratchDirectory() const {
    std::string dir = DirectoryOf(request_.output);
    return dir.empty() ? "." : dir;
  }

  static void CheckSize(const PackItem& item, uint64_t before, uint64_t now) {
    if (now != before)
      throw PackError(item.source + ": changed its size while being read (" + std::to_string(before) +
                      " bytes before, " + std::to_string(now) + " now)");
  }

  // Takes the stream from the cache, or encodes the file and keeps its stream there. The
  // key comes from the file's digest; the encoding digests the bytes it reads again and
  // refuses a file that changed in between, so an entry always holds the stream of its key.
  void TakeOrEncode(const PackItem& item, uint64_t size, Slot& result) {
    StreamCache& cache = *request_.cache;
    const FileDigest before = DigestOf(item.source);
    CheckSize(item, size, before.size);
    const Sha256Digest key = StreamKey(before.digest, size, request_.encoder);
    if ((result.cached = cache.Find(key, size, &hold_))) {
      result.size = size;
      result.streamCrc = result.cached->crc();
      bytesDone_ += size;
      ++fromCache_;
      return;
    }
    std::unique_ptr<CacheEntryWriter> entry = cache.Store(key, size);
    FastSha256 read;
    result.size = EncodeToScratch(item, result, &read, entry.get());
    CheckSize(item, size, result.size);
    if (read.Digest() != before.digest)
      throw PackError(item.source + ": changed while being read (its bytes differ from those read a moment before)");
    entry->Commit(result.streamCrc);
  }

  struct FileDigest {
    Sha256Digest digest;
    uint64_t size = 0;
  };

  FileDigest DigestOf(const std::string& path) {
    InputFile in(path);
    FastSha256 digest;
    // One buffer per thread: a new one per file would cost more than the digest of a small file.
    thread_local std::vector<unsigned char> piece(kCopyPiece);
    FileDigest result;
    for (size_t n; (n = in.Read(piece.data(), piece.size())) > 0;) {
      if (stop_) throw PackError("stopped");
      digest.Add(piece.data(), n);
      result.size += n;
    }
    result.digest = digest.Digest();
    return result;
  }

  // Encodes the file into a temporary file, also digesting what it reads into `read` and
  // handing the stream to `entry` when given; returns the input's length.
  uint64_t EncodeToScratch(const PackItem& item, Slot& result, FastSha256* read, CacheEntryWriter* entry) {
    result.stream = std::make_unique<ScratchFile>(ScratchDirectory());
    ScratchFile& stream = *result.stream;
    uint32_t& crc = result.streamCrc;
    InputFile in(item.source);
    EncoderOptions options = request_.encoder;
    options.onMatch = nullptr;
    uint64_t reported = 0;
    options.onProgress = [this, &reported](uint64_t done) {
      if (stop_) throw PackError("stopped");  // another entry failed: no need to go on
      bytesDone_ += done - reported;
      reported = done;
    };
    return EncodeLzhufStream(
        [&in, read](unsigned char* buffer, size_t capacity) {
          const size_t n = in.Read(buffer, capacity);
          if (read != nullptr) read->Add(buffer, n);
          return n;
        },
        [&stream, &crc, entry](const unsigned char* data, size_t length) {
          stream.Write(data, length);
          crc = Crc32(data, length, crc);
          if (entry != nullptr) entry->Write(data, length);
        },
        options);
  }

  // Whether entry i may be encoded now.
  bool InWindow(size_t i) const {
    const size_t written = written_.load();
    return i < written + window_ ||
           (i < written + window_ + kAheadMore && inputBefore_[i + 1] - inputBefore_[written] <= kAheadBytes);
  }

  // Waits for entry i, showing progress meanwhile, and takes its slot.
  Slot WaitFor(size_t i) {
    if (ready_[i].load(std::memory_order_acquire)) return std::move(slots_[i]);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ready_[i].load(std::memory_order_acquire)) {
      if (workersWaiting_ != 0) room_.notify_all();
      writerWaitsFor_ = i;
      done_.wait_for(lock, kProgressInterval);
      writerWaitsFor_ = kNoEntry;
      lock.unlock();
      Report();
      lock.lock();
    }
    return std::move(slots_[i]);
  }

  void Append(OutputThread& out, const PackItem& item, Slot& slot) {
    const uint64_t streamLength = slot.streamLength();
    OutputPiece head;
    head.owned = EntryHeader(item.meta, slot.size, streamLength);
    const uint64_t after = length_ + head.owned.size() + streamLength;
    if (after > request_.maxImageSize)
      throw PackError(request_.output + ": the installer would reach " + std::to_string(after) + " bytes with \"" +
                      item.meta.name + "\" (" + item.source + "); setup reads offsets as 32-bit numbers, so an "
                      "installer holds at most 4 GiB - 1 bytes" +
                      (request_.maxImageSize != kMaxImageSize ? " (here " + std::to_string(request_.maxImageSize) + ")" : ""));
    sums_.Add(head.owned.data(), head.owned.size());
    head.data = head.owned.data();
    head.length = head.owned.size();
    length_ += head.length;
    out.Put(std::move(head));
    const uint64_t copied = slot.cached && slot.cached->held() ? PutHeld(out, slot) : PutRead(out, slot);
    length_ += copied;
    sums_.JoinCrc(slot.streamCrc, copied);
    if (copied != streamLength)
      throw PackError(item.source + ": its stream (" + (slot.cached ? "from the cache" : "a temporary file") +
                      ") ended after " + std::to_string(copied) + " of " + std::to_string(streamLength) + " bytes");
    slot.Release();
    if (++written_ % kWakeEvery != 0) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake = workersWaiting_ != 0;
    }
    if (wake) room_.notify_all();  // room for more entries ahead
  }

  // A stream held in memory, as its check read it: handed on in pieces, each hashed
  // before it goes (the output's thread may write it at once), the last one owning the
  // stream. Returns its length.
  uint64_t PutHeld(OutputThread& out, Slot& slot) {
    const unsigned char* data = slot.cached->held();
    const uint64_t length = slot.cached->size();
    for (uint64_t done = 0;;) {
      OutputPiece piece;
      piece.data = data + done;
      piece.length = static_cast<size_t>(std::min<uint64_t>(length - done, kCopyPiece));
      sums_.AddWithCrc(piece.data, piece.length);
      done += piece.length;
      if (done == length) {
        piece.held = std::move(slot.cached);
        out.Put(std::move(piece));
        return length;
      }
      out.Put(std::move(piece));
    }
  }

  // A stream in a file (a temporary one or a cache entry), read into the output's
  // buffers. Returns the bytes read.
  uint64_t PutRead(OutputThread& out, Slot& slot) {
    slot.Rewind();
    uint64_t copied = 0;
    for (;;) {
      OutputPiece piece;
      piece.buffer = out.TakeBuffer();
      piece.data = piece.buffer;
      try {
        piece.length = slot.Read(piece.buffer, kCopyPiece);
      } catch (...) {
        out.GiveBack(piece.buffer);
        throw;
      }
      if (piece.length == 0) {
        out.GiveBack(piece.buffer);
        return copied;
      }
      sums_.AddWithCrc(piece.data, piece.length);
      copied += piece.length;
      out.Put(std::move(piece));
    }
  }

  void Report() {
    if (!request_.progress) return;
    PackStatus status = status_;
    status.bytesDone = bytesDone_.load();
    status.fromCache = fromCache_.load();
    status.entriesWritten = written_.load();
    request_.progress(status);
  }

  void StopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      room_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const PackRequest& request_;
  HoldBudget hold_;  // before the slots, whose held streams go back to it
  std::vector<Slot> slots_;
  std::unique_ptr<std::atomic<bool>[]> ready_;  // [i]: slots_[i] is handed in
  std::vector<uint64_t> sizes_;
  std::vector<uint64_t> inputBefore_;  // [i]: the bytes of the files of entries 0 to i - 1
  PackStatus status_;  // the totals
  std::atomic<uint64_t> bytesDone_{0};
  std::atomic<size_t> fromCache_{0};
  std::mutex mutex_;
  std::condition_variable done_;  // a slot is done (the writer waits)
  std::condition_variable room_;  // an entry was written or the work stops (the workers wait)
  std::vector<std::thread> workers_;
  size_t next_ = 0;      // the next entry to encode
  size_t writerWaitsFor_ = kNoEntry;
  size_t workersWaiting_ = 0;  // for room
  std::atomic<size_t> written_{0};  // entries written to the output
  size_t window_ = 1;
  std::atomic<bool> stop_{false};
  ArchiveSums sums_;  // of everything written behind the stub
  uint64_t length_ = 0;  // of the output, with all that is handed to the output's thread
};

}  // namespace

uint64_t PackSetup(const PackRequest& request) {
  std::string problem = StubProblem(request.stub.data(), request.stub.size());
  if (!problem.empty()) throw PackError("the stub " + problem);
  Packer packer(request);
  return packer.Run();
}

}  // namespace kqpack
