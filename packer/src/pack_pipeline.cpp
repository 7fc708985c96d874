#include "pack_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "build_plan.h"
#include "file_io.h"
#include "pack_error.h"

namespace kqpack {
namespace {

constexpr size_t kCopyPiece = 1u << 20;
// Entries encoded ahead of the one being written, per job: bounds the open files.
constexpr size_t kAheadPerJob = 2;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// One entry's encoding: its stream in a temporary file, or what went wrong.
struct Slot {
  std::unique_ptr<ScratchFile> stream;
  uint64_t size = 0;
  bool done = false;
  std::exception_ptr error;
};

class Packer {
 public:
  explicit Packer(const PackRequest& request)
      : request_(request), slots_(request.items.size()), sizes_(request.items.size()) {
    for (size_t i = 0; i < request.items.size(); ++i) {
      sizes_[i] = PayloadFileSize(request.items[i].source);
      bytesTotal_ += sizes_[i];
    }
  }

  ~Packer() { StopWorkers(); }

  uint64_t Run() {
    PendingFile out(request_.output);
    out.Write(request_.stub.data(), request_.stub.size());
    const size_t jobs = std::max<size_t>(1, std::min<size_t>(request_.jobs, slots_.size()));
    for (size_t j = 0; j < jobs; ++j) workers_.emplace_back([this] { Work(); });
    window_ = jobs * kAheadPerJob;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot slot = WaitFor(i);
      if (slot.error) std::rethrow_exception(slot.error);
      Append(out, request_.items[i], slot);
    }
    StopWorkers();
    Report();
    // Everything behind the stub is known now: the record goes into the stub's padding.
    unsigned char record[kq::kRecordLength];
    WriteSeal(record, out.written() - kq::kStubLength, checksums_);
    out.WriteAt(kq::kRecordOffset, record, sizeof record);
    out.Commit();
    return out.written();
  }

 private:
  // Takes the next entry to encode while it lies within the window ahead of the writer.
  void Work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || next_ >= slots_.size() || next_ < written_ + window_; });
        if (stop_ || next_ >= slots_.size()) return;
        i = next_++;
      }
      Slot result;
      try {
        result.stream = std::make_unique<ScratchFile>(ScratchDirectory());
        result.size = Encode(request_.items[i], *result.stream);
        if (result.size != sizes_[i])
          throw PackError(request_.items[i].source + ": changed its size while being read (" +
                          std::to_string(sizes_[i]) + " bytes before, " + std::to_string(result.size) + " now)");
      } catch (...) {
        result.stream.reset();
        result.error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      result.done = true;
      slots_[i] = std::move(result);
      changed_.notify_all();
    }
  }

  // The streams wait beside the output, on the file system that will hold it.
  std::string ScratchDirectory() const {
    std::string dir = DirectoryOf(request_.output);
    return dir.empty() ? "." : dir;
  }

  uint64_t Encode(const PackItem& item, ScratchFile& stream) {
    InputFile in(item.source);
    EncoderOptions options = request_.encoder;
    options.onMatch = nullptr;
    uint64_t reported = 0;
    options.onProgress = [this, &reported](uint64_t done) {
      if (stop_) throw PackError("stopped");  // another entry failed: no need to go on
      bytesDone_ += done - reported;
      reported = done;
    };
    return EncodeLzhufStream([&in](unsigned char* buffer, size_t capacity) { return in.Read(buffer, capacity); },
                             [&stream](const unsigned char* data, size_t length) { stream.Write(data, length); },
                             options);
  }

  // Waits for entry i, showing progress meanwhile, and takes its slot.
  Slot WaitFor(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slots_[i].done) {
      changed_.wait_for(lock, kProgressInterval);
      lock.unlock();
      Report();
      lock.lock();
    }
    return std::move(slots_[i]);
  }

  void Append(PendingFile& out, const PackItem& item, Slot& slot) {
    const Bytes header = EntryHeader(item.meta, slot.size, slot.stream->size());
    const uint64_t after = out.written() + header.size() + slot.stream->size();
    if (after > request_.maxImageSize)
      throw PackError(request_.output + ": the installer would reach " + std::to_string(after) + " bytes with \"" +
                      item.meta.name + "\" (" + item.source + "); setup reads offsets as 32-bit numbers, so an "
                      "installer holds at most 4 GiB - 1 bytes" +
                      (request_.maxImageSize != kMaxImageSize ? " (here " + std::to_string(request_.maxImageSize) + ")" : ""));
    out.Write(header.data(), header.size());
    checksums_.Add(header.data(), header.size());
    slot.stream->Rewind();
    std::vector<unsigned char> piece(kCopyPiece);
    for (size_t n; (n = slot.stream->Read(piece.data(), piece.size())) > 0;) {
      out.Write(piece.data(), n);
      checksums_.Add(piece.data(), n);
    }
    slot.stream.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
    changed_.notify_all();
  }

  void Report() {
    if (request_.progress) request_.progress(bytesDone_.load(), bytesTotal_, written_);
  }

  void StopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const PackRequest& request_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> sizes_;
  uint64_t bytesTotal_ = 0;
  std::atomic<uint64_t> bytesDone_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  size_t next_ = 0;      // the next entry to encode
  size_t written_ = 0;   // entries written to the output
  size_t window_ = 1;
  std::atomic<bool> stop_{false};
  ArchiveChecksums checksums_;  // of everything written behind the stub
};

}  // namespace

uint64_t PackSetup(const PackRequest& request) {
  std::string problem = StubProblem(request.stub.data(), request.stub.size());
  if (!problem.empty()) throw PackError("the stub " + problem);
  Packer packer(request);
  return packer.Run();
}

}  // namespace kqpack
