/*
 * Looks up, checks, writes and trims files that each hold one encoded stream behind a fixed-size
 * header. StreamKey hashes what decides a stream's bytes, and StreamCache turns that key into a
 * file name. Find checks the whole entry before it hands out a CachedStream, which serves the
 * bytes from a HoldBudget buffer or from the open file. Store hands out a CacheEntryWriter, which
 * takes Write calls, then one Commit that fills in the header and renames the file into place.
 * Warnings and counts gather in StreamCache under its mutex, so the cache must outlive its
 * writers, and a HoldBudget must outlive the streams that borrow from it.
 */
#include "stream_cache.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fast_sha256.h"
#include "file_io.h"
#include "pack_error.h"
#include "platform_file.h"

namespace kqpack {
namespace {

// Paths as the platform's file calls take them (bytes on POSIX, the ANSI code page on
// Windows), which is how <filesystem> reads a narrow string.
namespace fs = std::filesystem;

constexpr char kMagic[8] = {'K', 'Q', 'S', 'T', 'R', 'E', 'A', 'M'};
// Part of what EntryProblem compares, so raising it makes Find report and remove an entry written
// with the old number when its key is next looked up. Raise it whenever the header's layout
// changes.
constexpr uint32_t kFormat = 2;
// Magic, format, the stream's CRC-32, key, input size, stream length, stream SHA-256, and
// the SHA-256 of the header's bytes before it: the stream's digest vouches for the stream,
// the header's for the CRC-32 (which the integrity record takes, so that a hit need not
// compute it again).
constexpr size_t kCrcOffset = 12;
// Each offset builds on the one before. With 32-byte digests the key is at 16, the input size at
// 48, the stream length at 56, the stream digest at 64, the header digest at 96, and the stream
// starts at 128.
constexpr size_t kKeyOffset = 16;
constexpr size_t kInputSizeOffset = kKeyOffset + kq::kSha256Length;
constexpr size_t kLengthOffset = kInputSizeOffset + 8;
constexpr size_t kDigestOffset = kLengthOffset + 8;
constexpr size_t kHeaderDigestOffset = kDigestOffset + kq::kSha256Length;
constexpr size_t kHeaderLength = kHeaderDigestOffset + kq::kSha256Length;
constexpr const char* kSuffix = ".kqs";
constexpr size_t kPiece = 1u << 20;
// A temporary entry this old belongs to a build that stopped without removing it.
constexpr auto kStaleTemporary = std::chrono::hours(24);

// Lowest byte first whatever the machine's byte order, so 0x0102 in 4 bytes becomes 02 01 00 00.
// `bytes` is at most 8, which keeps the shift below 64.
void PutLe(unsigned char* out, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The inverse of PutLe: it starts at the last byte, the highest one, and shifts each lower byte in
// below it.
uint64_t GetLe(const unsigned char* in, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = (value << 8) | in[i];
  return value;
}

// These names go into the text StreamKey hashes, so renaming one changes the keys made with that
// parse and its existing entries are no longer found.
const char* ParseName(Parse parse) {
  switch (parse) {
    case Parse::Greedy:
      return "greedy";
    case Parse::Lazy:
      return "lazy";
    case Parse::Optimal:
      return "optimal";
  }
  return "?";
}

// One Read may return fewer bytes than asked for, so this repeats until `length` is reached. End
// of file before that (n == 0) counts as failure, just as an error does.
bool ReadFully(int fd, unsigned char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const std::ptrdiff_t n = platform::Read(fd, out + done, length - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Loops over partial writes. A write of 0 bytes counts as failure, otherwise the loop could go
// round for ever without progress.
bool WriteFully(int fd, const unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const std::ptrdiff_t n = platform::Write(fd, data + done, length - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Covers the first 96 bytes, up to where the digest itself is stored, so the other fields must be
// filled in before it is computed. Commit and EntryProblem both use it and so agree on the range.
Sha256Digest HeaderDigest(const unsigned char* header) {
  FastSha256 digest;
  digest.Add(header, kHeaderDigestOffset);
  return digest.Digest();
}

// An entry's stream as its check found it.
struct CheckedStream {
  uint64_t length = 0;
  uint32_t crc = 0;
  std::unique_ptr<unsigned char[]> held;  // the stream, when the budget had room for it
};

// Reads `length` bytes of the stream into `held`, or piece by piece when it is null, into
// `digest`; "" or what went wrong.
std::string ReadStream(int fd, uint64_t length, unsigned char* held, FastSha256& digest) {
  // Serves only streams that are not held. A stream of 2.5 MiB goes through it as pieces of 1, 1
  // and 0.5 MiB, so memory use does not grow with the stream's length.
  thread_local std::vector<unsigned char> piece(kPiece);  // one per thread, not one per entry
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, kPiece));
    unsigned char* into = held != nullptr ? held + done : piece.data();
    if (!ReadFully(fd, into, n)) return std::string("cannot be read: ") + std::strerror(errno);
    digest.Add(into, n);
    done += n;
  }
  return "";
}

// What is wrong with the entry open at `fd` as the one of `key` for an input of
// `inputSize` bytes ("" for nothing); `out` gets its stream's length and CRC-32, and the
// stream itself when `budget` is given and lets it be held (taken from it even when the
// entry then proves damaged: the caller gives it back).
std::string EntryProblem(int fd, const Sha256Digest& key, uint64_t inputSize, HoldBudget* budget, CheckedStream* out) {
  platform::FileInfo info;
  if (platform::StatOpen(fd, &info) != 0) return std::string("cannot read its size: ") + std::strerror(errno);
  unsigned char header[kHeaderLength];
  // The size test comes first, so a file under 128 bytes is turned down without a read.
  if (static_cast<uint64_t>(info.size) < kHeaderLength || !ReadFully(fd, header, sizeof header))
    return "is shorter than an entry's header";
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || GetLe(header + 8, 4) != kFormat)
    return "is no stream cache entry of this kqpack";
  // Comes after the magic and format, so that an entry of another format is reported as that and
  // not as damaged, and before the fields below it are used.
  const Sha256Digest headerDigest = HeaderDigest(header);
  if (!std::equal(headerDigest.begin(), headerDigest.end(), header + kHeaderDigestOffset))
    return "has a header whose SHA-256 is not the one it gives";
  if (!std::equal(key.begin(), key.end(), header + kKeyOffset)) return "holds the entry of another key";
  if (GetLe(header + kInputSizeOffset, 8) != inputSize) return "is the stream of an input of another size";
  out->length = GetLe(header + kLengthOffset, 8);
  // The file must end exactly where the stream does. That lets CachedStream::Read take end of file
  // for the end of the stream, and it is settled before a buffer of this length is asked for.
  if (static_cast<uint64_t>(info.size) != kHeaderLength + out->length)
    return "is " + std::to_string(info.size) + " bytes, not the " + std::to_string(kHeaderLength + out->length) +
           " its header gives";
  // `out->length` is already set here and stays as it is, so whoever gives the buffer back after a
  // failed check can name the same size that was taken.
  if (budget != nullptr) out->held = budget->Take(out->length);
  FastSha256 digest;
  const std::string problem = ReadStream(fd, out->length, out->held.get(), digest);
  if (!problem.empty()) return problem;
  const Sha256Digest found = digest.Digest();
  if (!std::equal(found.begin(), found.end(), header + kDigestOffset))
    return "holds a stream whose SHA-256 is not the one its header gives";
  out->crc = static_cast<uint32_t>(GetLe(header + kCrcOffset, 4));
  return "";
}

// 64 hex digits and ".kqs", 68 characters in all. The length is tested first because compare would
// throw on a name shorter than its start position. Temporary files fail here, as their names are
// longer.
bool IsEntryName(const std::string& name) {
  const size_t hexLength = 2 * kq::kSha256Length;
  return name.size() == hexLength + std::strlen(kSuffix) && name.compare(hexLength, std::string::npos, kSuffix) == 0 &&
         std::all_of(name.begin(), name.begin() + hexLength, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// Each value stands on a labelled line of its own, so different settings cannot run together into
// the same text. Any change to this wording changes every key, and entries stored before it are
// then no longer found, only trimmed away in time.
Sha256Digest StreamKey(const Sha256Digest& content, uint64_t size, const EncoderOptions& options) {
  const std::string text = "kqpack stream cache key\nencoder " + std::to_string(kEncoderVersion) + "\nparse " +
                           ParseName(options.parse) + "\nreach " + std::to_string(options.maxChain) + "\nsize " +
                           std::to_string(size) + "\ncontent " + Sha256Text(content.data()) + "\n";
  FastSha256 key;
  key.Add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return key.Digest();
}

// Splits the text into leading digits and a unit, which must match the table in full apart from
// case. "2gib" gives 2 << 30 = 2147483648, while "2 G" fails because the space becomes part of the
// unit.
std::optional<uint64_t> ParseByteSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // 19 digits reach at most 9999999999999999999, which fits in 64 bits, so stoull below cannot
  // throw for range.
  if (digits == 0 || digits > 19) return std::nullopt;
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, unsigned> kUnits[] = {{"", 0},    {"B", 0},    {"K", 10},   {"KB", 10},
                                                            {"KIB", 10}, {"M", 20},   {"MB", 20},  {"MIB", 20},
                                                            {"G", 30},   {"GB", 30},  {"GIB", 30}, {"T", 40},
                                                            {"TB", 40},  {"TIB", 40}};
  for (const auto& [name, shift] : kUnits) {
    if (unit != name) continue;
    const uint64_t number = std::stoull(text.substr(0, digits));
    // Tested before shifting, so that no bits are lost. For "G" the limit is 2^63 >> 30 = 2^33:
    // 8589934592G is accepted as exactly 2^63, one more is refused.
    if (number > (uint64_t{1} << 63 >> shift)) return std::nullopt;
    return number << shift;
  }
  return std::nullopt;
}

// ---- HoldBudget --------------------------------------------------------------------

namespace {

// Rounds up to a power of two, at least 64 KiB: 0 bytes gives 65536, 100000 gives 131072. Take and
// Give both call it, so the same `bytes` leads to the same buffer size in each.
uint64_t BufferSize(uint64_t bytes) {
  uint64_t size = uint64_t{1} << 16;
  while (size < bytes) size <<= 1;
  return size;
}

}  // namespace

// Tries a kept buffer of the exact size first, then frees kept ones to make room, then allocates.
// Throughout, made_ is lent_ plus the sizes in kept_, so reusing a buffer raises lent_ alone. The
// contents are not cleared.
std::unique_ptr<unsigned char[]> HoldBudget::Take(uint64_t bytes) {
  if (bytes > maxStream_) return nullptr;
  const uint64_t size = BufferSize(bytes);
  std::unique_ptr<unsigned char[]> buffer;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->size != size) continue;
    buffer = std::move(it->buffer);
    kept_.erase(it);
    lent_ += size;
    return buffer;
  }
  // Kept buffers of other sizes make room for a new one, the largest first.
  while (made_ + size > maxTotal_ && !kept_.empty()) {
    auto largest = std::max_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.size < b.size; });
    made_ -= largest->size;
    kept_.erase(largest);
  }
  // By now kept_ is empty or there is room. If it still does not fit, the lent buffers alone take
  // too much, and the caller has to do without one.
  if (made_ + size > maxTotal_) return nullptr;
  made_ += size;
  lent_ += size;
  return std::unique_ptr<unsigned char[]>(new unsigned char[size]);
}

// `bytes` must be the number passed to Take, since the buffer's size is worked out from it again.
// The buffer stays allocated and counted in made_ until a later Take reuses or frees it, or the
// budget is destroyed.
void HoldBudget::Give(std::unique_ptr<unsigned char[]> buffer, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t size = BufferSize(bytes);
  lent_ -= size;
  kept_.push_back({size, std::move(buffer)});
}

uint64_t HoldBudget::lent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lent_;
}

uint64_t HoldBudget::made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

// ---- CachedStream ------------------------------------------------------------------

CachedStream::CachedStream(std::string path, int fd, uint64_t length, uint32_t crc)
    : path_(std::move(path)), fd_(fd), length_(length), crc_(crc) {}

CachedStream::CachedStream(std::unique_ptr<unsigned char[]> held, uint64_t length, HoldBudget& budget, uint32_t crc)
    : length_(length), crc_(crc), held_(std::move(held)), budget_(&budget) {}

// Just one of the two applies: a stream read from its entry owns the descriptor, a held one owes
// its buffer to the budget. `length_` is what Take was asked for, as Give requires.
CachedStream::~CachedStream() {
  if (fd_ >= 0) platform::Close(fd_);
  if (budget_ != nullptr) budget_->Give(std::move(held_), length_);
}

// Goes back to the first stream byte, which is 0 in a held buffer but lies behind the header in
// the file.
void CachedStream::Rewind() {
  readFrom_ = 0;
  if (held_ == nullptr && platform::SeekTo(fd_, kHeaderLength) != static_cast<int64_t>(kHeaderLength))
    throw PackError(path_ + ": cannot seek: " + std::strerror(errno));
}

// Returns 0 at the end of the stream. Reading from the file may give fewer bytes than `capacity`
// before that, so callers must go on until 0.
size_t CachedStream::Read(unsigned char* buffer, size_t capacity) {
  if (held_ != nullptr) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, length_ - readFrom_));
    std::memcpy(buffer, held_.get() + readFrom_, n);
    readFrom_ += n;
    return n;
  }
  const std::ptrdiff_t n = platform::Read(fd_, buffer, capacity);
  if (n < 0) throw PackError(path_ + ": cannot read: " + std::strerror(errno));
  return static_cast<size_t>(n);
}

// ---- CacheEntryWriter --------------------------------------------------------------

CacheEntryWriter::CacheEntryWriter(StreamCache& cache, std::string path, const Sha256Digest& key, uint64_t inputSize)
    : cache_(cache), path_(std::move(path)), key_(key), inputSize_(inputSize), digest_(std::make_unique<FastSha256>()) {
  // A negative fd_ marks a writer that has given up or finished. Write, Commit and the destructor
  // then do nothing, so the caller can carry on encoding without asking whether the entry is still
  // being made.
  fd_ = platform::CreateTempBeside(path_, &tempPath_);
  if (fd_ < 0) {
    cache_.Warn(path_ + ": cannot create a temporary file beside it: " + std::strerror(errno) +
                "; the stream is not kept");
    return;
  }
  // Reserves the header's room so that the stream lands at its final offset. The real header needs
  // the stream's length and digest, which are known only at Commit.
  const unsigned char placeholder[kHeaderLength] = {};
  if (!WriteFully(fd_, placeholder, sizeof placeholder)) Fail("cannot write");
}

// A writer dropped without Commit, for example when encoding throws, leaves no temporary file
// behind.
CacheEntryWriter::~CacheEntryWriter() {
  if (fd_ < 0) return;
  platform::Close(fd_);
  platform::Remove(tempPath_);
}

// The warning is composed first because Close and Remove may change errno. Closing comes before
// removing, as an open file cannot be removed on every platform.
void CacheEntryWriter::Fail(const std::string& what) {
  cache_.Warn(tempPath_ + ": " + what + ": " + std::strerror(errno) + "; the stream is not kept");
  platform::Close(fd_);
  platform::Remove(tempPath_);
  fd_ = -1;
}

void CacheEntryWriter::Write(const unsigned char* data, size_t length) {
  if (fd_ < 0) return;
  if (!WriteFully(fd_, data, length)) return Fail("cannot write");
  digest_->Add(data, length);
  length_ += length;
}

void CacheEntryWriter::Commit(uint32_t crc) {
  if (fd_ < 0) return;
  unsigned char header[kHeaderLength] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  PutLe(header + 8, kFormat, 4);
  PutLe(header + kCrcOffset, crc, 4);
  std::copy(key_.begin(), key_.end(), header + kKeyOffset);
  PutLe(header + kInputSizeOffset, inputSize_, 8);
  PutLe(header + kLengthOffset, length_, 8);
  const Sha256Digest digest = digest_->Digest();
  std::copy(digest.begin(), digest.end(), header + kDigestOffset);
  // Must come after every other field is in place, the stream's digest included, since it covers
  // them all.
  const Sha256Digest headerDigest = HeaderDigest(header);
  std::copy(headerDigest.begin(), headerDigest.end(), header + kHeaderDigestOffset);
  // All three calls are needed: on Windows, WriteAt ignores its offset and writes wherever BeginAt
  // has moved the descriptor. A short write counts as failure.
  if (platform::BeginAt(fd_, 0) != 0 || platform::WriteAt(fd_, header, sizeof header, 0) != static_cast<std::ptrdiff_t>(sizeof header) ||
      platform::EndWriteAt(fd_) != 0)
    return Fail("cannot write its header");
  if (platform::SetNewFileMode(fd_) != 0) return Fail("cannot set its mode");
  // Ownership is given up before closing, so that the destructor neither closes the descriptor a
  // second time nor removes anything once the entry is in place.
  const int fd = fd_;
  fd_ = -1;
  if (platform::Close(fd) != 0) {
    cache_.Warn(tempPath_ + ": cannot close: " + std::strerror(errno) + "; the stream is not kept");
    platform::Remove(tempPath_);
    return;
  }
  // No flush: an entry a crash cuts short fails its check and is made again.
  if (platform::Error why = platform::Rename(tempPath_, path_)) {
    platform::Remove(tempPath_);
    // If an entry already stands under this name, nothing is lost, because the same key means the
    // same stream. So there is no warning then, and the entry is not counted as stored.
    platform::FileInfo info;
    // Another build may hold the same entry open where a file in use cannot be replaced.
    if (platform::Stat(path_, &info) != 0) cache_.Warn(path_ + ": cannot put the entry in place: " + why.text());
    return;
  }
  cache_.CountStored();
}

// ---- StreamCache -------------------------------------------------------------------

StreamCache::StreamCache(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  MakeDirectories(dir_);
}

std::string StreamCache::PathOf(const Sha256Digest& key) const { return dir_ + "/" + Sha256Text(key.data()) + kSuffix; }

// Takes mutex_, which is not recursive, so it must not be called with that lock held. A repeated
// message is dropped only while the first is still waiting for TakeWarnings.
void StreamCache::Warn(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end()) warnings_.push_back(message);
}

void StreamCache::CountStored() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.stored;
}

CacheCounts StreamCache::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::vector<std::string> StreamCache::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(warnings_);
  return taken;
}

// A missing file is an ordinary miss and gives no warning. Without a budget nothing is ever held,
// so `budget` is used below only where it is not null.
std::unique_ptr<CachedStream> StreamCache::Find(const Sha256Digest& key, uint64_t inputSize, HoldBudget* budget) {
  const std::string path = PathOf(key);
  const int fd = platform::OpenRead(path);
  if (fd < 0) {
    if (errno != ENOENT) Warn(path + ": cannot open: " + std::strerror(errno) + "; the file is encoded");
    return nullptr;
  }
  CheckedStream checked;
  const std::string problem = EntryProblem(fd, key, inputSize, budget, &checked);
  if (!problem.empty()) {
    // EntryProblem may have taken the buffer before it found the damage. Without this the budget
    // would count it as lent for good and have less room for later streams.
    if (checked.held != nullptr) budget->Give(std::move(checked.held), checked.length);
    platform::Close(fd);
    platform::Remove(path);
    Warn(path + ": " + problem + "; the entry was removed and the file encoded again");
    // Locked only after Warn has returned, since Warn locks the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.damaged;
    return nullptr;
  }
  std::error_code ignored;  // a time that cannot be set only makes the entry look older
  fs::last_write_time(fs::path(path), fs::file_time_type::clock::now(), ignored);
  std::unique_ptr<CachedStream> stream;
  if (checked.held != nullptr) {
    platform::Close(fd);  // what is written is what was checked: the entry is not read again
    stream = std::make_unique<CachedStream>(std::move(checked.held), checked.length, *budget, checked.crc);
  } else {
    stream = std::make_unique<CachedStream>(path, fd, checked.length, checked.crc);
    // The check read the file to its end, so the descriptor has to go back to the first stream
    // byte. The CachedStream already owns it and closes it should this throw.
    stream->Rewind();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.hits;
  return stream;
}

std::unique_ptr<CacheEntryWriter> StreamCache::Store(const Sha256Digest& key, uint64_t inputSize) {
  return std::make_unique<CacheEntryWriter>(*this, PathOf(key), key, inputSize);
}

// Lists the directory once, clears stale temporaries on the way, then removes entries from the
// oldest on. With sizes 40, 30 and 50, oldest first, and a limit of 80, the total of 120 drops to
// 80 after the first removal and the other two stay.
TrimResult StreamCache::Trim(uint64_t maxBytes) {
  struct Entry {
    fs::file_time_type time;
    std::string name;
    uint64_t size;
  };
  std::vector<Entry> entries;
  const auto staleBefore = fs::file_time_type::clock::now() - kStaleTemporary;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(dir_), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    std::string name;
    try {
      name = it->path().filename().string();
    } catch (const std::exception&) {
      continue;  // a name the narrow code page cannot hold is no entry of ours
    }
    const fs::file_time_type time = it->last_write_time(ignored);
    if (IsEntryName(name)) {
      // The size is the whole file's, header included, so `maxBytes` limits the room the entries
      // take and not just their streams.
      entries.push_back({time, name, static_cast<uint64_t>(it->file_size(ignored))});
    } else if (name.find(std::string(kSuffix) + ".kqpack-") != std::string::npos && time < staleBefore) {
      // Such a name is an entry's name with ".kqpack-" and more behind it. A younger one may
      // belong to a build still writing it and is left alone. Temporaries do not count in the
      // result.
      fs::remove(it->path(), ignored);
    }
  }
  if (error) Warn(dir_ + ": cannot list the directory: " + error.message() + "; the cache was not trimmed");
  // Equal times are ordered by name, so the choice does not depend on the order in which the
  // directory was listed.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.name < b.name; });
  TrimResult result;
  for (const Entry& entry : entries) result.bytes += entry.size;
  result.entries = entries.size();
  for (const Entry& entry : entries) {
    if (result.bytes <= maxBytes) break;
    std::error_code failed;
    // A build that has it open may keep it where open files cannot be removed.
    if (!fs::remove(fs::path(dir_ + "/" + entry.name), failed)) continue;
    result.bytes -= entry.size;
    --result.entries;
    ++result.removed;
  }
  return result;
}

}  // namespace kqpack
