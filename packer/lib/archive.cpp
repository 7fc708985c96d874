/*
 * Builds entry headers, and reads a packed image back: the stub, then entries laid end to end,
 * each giving its own length. ReadArchive walks them into an ArchiveLayout of EntryViews, which
 * hold positions and metadata but no stream bytes. The decoding functions take such a view and
 * read its stream from the image again, block by block, so the image must stay readable after the
 * walk. VerifyImage runs the checks over that layout and gathers their findings as text. What is
 * wrong in an archive becomes a problem string; a header that cannot be written or a failing
 * temporary file throws PackError.
 */
#include "archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "codec/format.h"
#include "codec/lzhuf_decoder.h"
#include "build_plan.h"
#include "code_page.h"
#include "ini.h"
#include "pack_error.h"
#include "stream_check.h"

namespace kqpack {
namespace {

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12, which LoadLe16 turns
// back.
void PutLe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(Bytes& out, uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

std::string At(const EntryView& entry) { return DescribeEntry(entry) + " at offset " + Hex(entry.offset); }

// One buffer of 64 KiB serves each pass over a stream, so memory use does not follow the entry's
// size.
constexpr size_t kReadBlock = 1u << 16;

// Reads the entry that starts at `offset`; false (with a problem) when it cannot be
// delimited, which ends the walk.
// `end` is where the archive ends: the end of the file, or the recorded end.
bool ReadEntryAt(const ImageReader& image, uint64_t end, uint64_t offset, size_t index,
                 ArchiveLayout& layout) {
  EntryView entry;
  entry.index = index;
  entry.offset = offset;
  // The caller must pass an offset below `end`; the unsigned difference would otherwise wrap to a
  // huge length and let the bounds tests below pass.
  const uint64_t left = end - offset;
  const char* endName = end == image.size() ? "the end of the file" : "the archive's recorded end";
  const std::string where = "entry " + std::to_string(index) + " at offset " + Hex(offset);
  if (left < kq::kEntryMinimumLength) {
    layout.problems.push_back(std::to_string(left) + " stray bytes at offset " + Hex(offset) +
                              " after the last entry (an entry header needs " +
                              std::to_string(kq::kEntryMinimumLength) + ")");
    return false;
  }
  // Room for the fixed fields, the longest name and the 4-byte uncompressed size behind it. Only
  // the fixed fields are read at first, since the name's length is among them and the rest may not
  // exist.
  unsigned char head[kq::kEntryNameOffset + kMaxStoredName + 4];
  image.ReadAt(offset, head, kq::kEntryNameOffset);
  entry.totalLength = kq::LoadLe32(head + kq::kEntryTotalLengthOffset);
  const unsigned nameLength = head[kq::kEntryNameLengthOffset];
  // The next test would catch zero as well; it stands apart to say what the stub does with it.
  if (entry.totalLength == 0) {
    layout.problems.push_back(where + ": totalLength is 0 (the stub stops with \"File Error!\")");
    return false;
  }
  // The length must cover header and name before it is compared with what is left. Once both tests
  // pass, the second read below stays inside the archive, and the caller can step on by
  // totalLength without passing `end`.
  if (entry.totalLength < kq::kEntryMinimumLength + nameLength) {
    layout.problems.push_back(where + ": totalLength " + std::to_string(entry.totalLength) +
                              " is too short for its header and a name of " +
                              std::to_string(nameLength) + " bytes");
    return false;
  }
  if (entry.totalLength > left) {
    layout.problems.push_back(where + ": totalLength " + std::to_string(entry.totalLength) +
                              " runs " + std::to_string(entry.totalLength - left) +
                              " bytes past " + endName);
    return false;
  }
  // Reads the name and the size field in one go, to their places right behind the fixed fields, so
  // that the offsets into `head` equal the offsets into the entry.
  image.ReadAt(offset + kq::kEntryNameOffset, head + kq::kEntryNameOffset, nameLength + 4);
  // A wrong signature does not end the walk: the length still delimits the entry, so it is noted
  // here and CheckHeader reports it.
  entry.signatureOk = std::memcmp(head, kq::kEntrySignature, 4) == 0;
  entry.meta.stamp.date = kq::LoadLe16(head + kq::kEntryDateOffset);
  entry.meta.stamp.time = kq::LoadLe16(head + kq::kEntryTimeOffset);
  entry.meta.attributes = head[kq::kEntryAttributesOffset];
  entry.meta.name.assign(reinterpret_cast<const char*>(head + kq::kEntryNameOffset), nameLength);
  entry.uncompressedSize = kq::LoadLe32(head + kq::kEntryNameOffset + nameLength);
  layout.entries.push_back(entry);
  return true;
}

// Hands out an entry's stream in blocks read from the image.
class StreamBlocks {
 public:
  // Keeps a reference to the image, which must outlive this object. Read and Next move the same
  // cursor, so an object serves a single pass; a second look at the stream needs a new one.
  StreamBlocks(const ImageReader& image, const EntryView& entry)
      : image_(image), next_(entry.streamOffset()), left_(entry.streamLength()), block_(kReadBlock) {}

  size_t Read(unsigned char* out, size_t capacity) {
    // Cutting the request to what is left keeps a reader out of the next entry. At the end n is 0,
    // and stays 0 on further calls.
    size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    image_.ReadAt(next_, out, n);
    next_ += n;
    left_ -= n;
    return n;
  }
  // The decoder's source: the next block, or 0 at the stream's end.
  static uint32_t Next(void* context, const unsigned char** data) {
    // The block is reused, so the pointer handed out holds good only until the next call.
    auto* self = static_cast<StreamBlocks*>(context);
    size_t n = self->Read(self->block_.data(), self->block_.size());
    *data = self->block_.data();
    return static_cast<uint32_t>(n);
  }

 private:
  const ImageReader& image_;
  uint64_t next_;
  uint64_t left_;
  std::vector<unsigned char> block_;
};

// Carries two things through the decoder's single context pointer. It owns neither, so both must
// live until the decoding returns.
struct SinkContext {
  const WriteStream* output;
  DecodeOutcome* outcome;
};

void ToWriteStream(void* context, const unsigned char* data, uint32_t length) {
  auto* sink = static_cast<SinkContext*>(context);
  // Counts before looking at the output, so that an empty WriteStream still gives a full count and
  // an entry can be decoded merely to test it. The decoder makes a last write even with nothing
  // left, and that empty one is not passed on.
  sink->outcome->produced += length;
  if (*sink->output && length != 0) (*sink->output)(data, length);
}

void CheckHeader(const EntryView& entry, std::vector<std::string>& problems) {
  if (!entry.signatureOk) problems.push_back(At(entry) + ": the signature is not \"KQ1\\0\"");
  // DOS packing: the date holds the day in its low 5 bits and the month in the next 4; the time
  // holds 5 bits of hours, 6 of minutes and 5 of two-second units. 0xBF7D gives 23, 59 and 29,
  // that is 23:59:58, the highest time accepted. Five bits cannot exceed 31, so for the day only 0
  // is tested.
  const unsigned month = (entry.meta.stamp.date >> 5) & 0x0F;
  const unsigned day = entry.meta.stamp.date & 0x1F;
  const unsigned hours = entry.meta.stamp.time >> 11;
  const unsigned minutes = (entry.meta.stamp.time >> 5) & 0x3F;
  const unsigned halfSeconds = entry.meta.stamp.time & 0x1F;
  if (month < 1 || month > 12 || day < 1 || hours > 23 || minutes > 59 || halfSeconds > 29)
    problems.push_back(At(entry) + ": the DOS date or time is not valid");
  if (entry.meta.attributes & (kq::kAttrVolume | kq::kAttrDirectory | 0xC0))
    problems.push_back(At(entry) + ": the attributes " + Hex(entry.meta.attributes) +
                       " hold bits the stub drops or misreads");
}

// The stub's decoder on the stream as it stands; the script and the license (entries 0
// and 1), which setup reads as text, must decode to bytes without a NUL.
void CheckDecoding(const ImageReader& image, const EntryView& entry, std::vector<std::string>& problems) {
  const bool text = entry.index < 2;
  std::optional<uint64_t> nul;
  uint64_t decoded = 0;
  DecodeOutcome outcome = DecodeEntryStream(image, entry, !text ? WriteStream() : [&](const unsigned char* data, size_t n) {
    // Keeps the first NUL: once one is found the search is skipped. `decoded` counts the blocks
    // before this one, which makes the position relative to the whole text: index 9 in a second
    // block after one of 4,095 bytes is 4,104.
    const unsigned char* found = nul ? data + n : std::find(data, data + n, 0);
    if (found != data + n) nul = decoded + static_cast<uint64_t>(found - data);
    decoded += n;
  });
  // Damage takes precedence over a NUL, so an entry gets at most one problem here.
  if (!outcome.complete(entry))
    problems.push_back(At(entry) + ": " + DescribeDamage(outcome, entry));
  else if (nul)
    problems.push_back(At(entry) + ": its text " +
                       NulByteProblem(entry.index == 0 ? StoredText::Script : StoredText::License, *nul));
}

// Reads the stream afresh with the strict reader and drops the decoded bytes. Problems count in
// either mode, oddities only in strict mode.
void CheckForm(const ImageReader& image, const EntryView& entry, bool strict, std::vector<std::string>& problems) {
  StreamBlocks blocks(image, entry);
  StreamCheck check = CheckStream([&blocks](unsigned char* out, size_t n) { return blocks.Read(out, n); },
                                  entry.streamLength(), entry.uncompressedSize, WriteStream());
  for (const std::string& problem : check.problems) problems.push_back(At(entry) + ": " + problem);
  if (strict)
    for (const std::string& oddity : check.oddities) problems.push_back(At(entry) + ": " + oddity);
}

// Compares the stream with the one this encoder writes for the bytes it decodes to. The
// decoded bytes go to a temporary file, so that neither side is held in memory whole.
void CheckReencoding(const ImageReader& image, const EntryView& entry, std::vector<std::string>& problems) {
  // The file from tmpfile is removed when it is closed, and the deleter closes it on each way out,
  // including the early return and a throw from the lambda.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> temp(std::tmpfile(), &std::fclose);
  if (!temp) throw PackError("cannot create a temporary file to compare " + DescribeEntry(entry));
  DecodeOutcome outcome = DecodeEntryStream(image, entry, [&temp, &entry](const unsigned char* data, size_t n) {
    if (std::fwrite(data, 1, n, temp.get()) != n)
      throw PackError("cannot write a temporary file to compare " + DescribeEntry(entry));
  });
  if (!outcome.complete(entry)) return;  // reported already
  // The position stands at the end after writing, and C requires a repositioning call between
  // writing to such a file and reading from it.
  std::rewind(temp.get());
  StreamBlocks stored(image, entry);
  std::vector<unsigned char> expected(kReadBlock);
  uint64_t compared = 0;
  bool same = true;
  EncodeLzhufStream(
      [&temp](unsigned char* out, size_t n) { return std::fread(out, 1, n, temp.get()); },
      [&](const unsigned char* data, size_t n) {
        // The encoder may deliver chunks of any length, so they are compared in pieces that fit
        // the buffer. A short read means that the new stream is longer than the stored one. After
        // a mismatch the encoder runs on, but its output is ignored.
        while (same && n > 0) {
          size_t piece = std::min(n, expected.size());
          if (stored.Read(expected.data(), piece) != piece || !std::equal(data, data + piece, expected.begin()))
            same = false;
          compared += piece;
          data += piece;
          n -= piece;
        }
      });
  // The byte count catches the opposite case: a new stream that is a mere prefix of the stored one
  // matches in every piece, yet ends early.
  if (!same || compared != entry.streamLength())
    problems.push_back(At(entry) + ": its stream is not the one kqpack writes for the bytes it "
                       "decodes to, so it is damaged (or was packed by another tool)");
}

void CheckFileCount(const ImageReader& image, const ArchiveLayout& layout, std::vector<std::string>& problems) {
  if (layout.entries.size() < 2) {
    problems.push_back("the archive holds " + std::to_string(layout.entries.size()) +
                       " entries; it needs at least the setup script and License.txt");
    return;
  }
  // The order of entries is fixed: script, license, then payload. FileNum counts the payload
  // alone, so an archive of five entries needs FileNum 3.
  const EntryView& script = layout.entries[0];
  std::string problem;
  IniFile ini = IniFile::Parse(ReadScript(image, layout, &problem));
  if (!problem.empty()) {
    problems.push_back(problem + "; FileNum is not checked");
    return;
  }
  // A missing FileNum reads as 0 and so agrees with an archive without payload. EntriesSetupReads
  // uses -1 instead, because there a missing key must differ from a real 0.
  long fileNum = ini.GetInt("Install", "FileNum", 0);
  size_t payload = layout.entries.size() - 2;
  if (fileNum < 0 || static_cast<size_t>(fileNum) != payload)
    problems.push_back("the setup script (" + PrintableName(script.meta.name) + ") has FileNum " +
                       std::to_string(fileNum) + " but the archive holds " +
                       std::to_string(payload) + " payload files");
  if (ini.HasSection("Uninstall"))
    problems.push_back("the setup script (" + PrintableName(script.meta.name) +
                       ") already has an [Uninstall] section, which shifts every copy mode");
}

// The `length` bytes at `offset` behind the last entry setup reads, described.
std::string UnreadTail(uint64_t offset, uint64_t length) {
  // Entry indices start at 0, so the last entry read has the limit minus one as its number.
  return std::to_string(length) + " stray bytes at offset " + Hex(offset) + " after entry " +
         std::to_string(kq::kMaxSetupEntries - 1) + ", the last of the " + std::to_string(kq::kMaxSetupEntries) +
         " entries setup reads (setup never reads them)";
}

// FileNum + 2, from the setup script (entry 0); SIZE_MAX when it cannot be read.
size_t EntriesSetupReads(const ImageReader& image, const ArchiveLayout& layout) {
  // SIZE_MAX exceeds any entry count, so ReadArchive's comparison fails and the walk's finding
  // remains a problem when the script gives no answer.
  if (layout.entries.empty()) return SIZE_MAX;
  std::string problem;
  IniFile ini = IniFile::Parse(ReadScript(image, layout, &problem));
  if (!problem.empty()) return SIZE_MAX;
  long fileNum = ini.GetInt("Install", "FileNum", -1);
  if (fileNum < 0) return SIZE_MAX;
  return static_cast<size_t>(fileNum) + 2;
}

}  // namespace

// Takes the lowest digit first and inserts each at the front: 500 yields 4, F, 1 and becomes
// 0x1F4. The do-while gives zero its one digit, and nothing is padded.
std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

// Returns the header alone; the caller must follow it with exactly `streamLength` bytes, since the
// total written here already counts them. The limits are tested before the casts below, which
// would otherwise cut a value silently.
Bytes EntryHeader(const EntryMeta& meta, uint64_t size, uint64_t streamLength) {
  if (meta.name.size() > kMaxStoredName)
    throw PackError("stored name \"" + meta.name.substr(0, 40) + "...\" is " +
                    std::to_string(meta.name.size()) + " bytes; at most 255 fit");
  if (size > kMaxEntryData)
    throw PackError("\"" + meta.name + "\" is " + std::to_string(size) +
                    " bytes; an entry holds at most 4 GiB - 1");
  // Summed in 64 bits, so that a total beyond the 32-bit field is seen and refused instead of
  // wrapping.
  const uint64_t total = uint64_t{kq::kEntryMinimumLength} + meta.name.size() + streamLength;
  if (total > kMaxEntryData)
    throw PackError("\"" + meta.name + "\" packs to " + std::to_string(total) +
                    " bytes; an entry holds at most 4 GiB - 1");
  Bytes entry(kq::kEntrySignature, kq::kEntrySignature + 4);
  PutLe32(entry, static_cast<uint32_t>(total));
  PutLe16(entry, meta.stamp.date);
  PutLe16(entry, meta.stamp.time);
  entry.push_back(meta.attributes);
  entry.push_back(static_cast<unsigned char>(meta.name.size()));
  entry.insert(entry.end(), meta.name.begin(), meta.name.end());
  PutLe32(entry, static_cast<uint32_t>(size));
  return entry;
}

// Returns a phrase that continues a subject such as "the stub", or an empty string when nothing is
// wrong. The length is tested first because the later tests read at fixed offsets.
std::string StubProblem(const unsigned char* image, size_t length) {
  if (length != kq::kStubLength)
    return "is " + std::to_string(length) + " bytes; a stub is exactly " +
           std::to_string(kq::kStubLength) + " bytes";
  if (image[0] != 'M' || image[1] != 'Z') return "does not start with \"MZ\"; it is no program image";
  uint32_t peOffset = kq::LoadLe32(image + 0x3C);
  // Leaves room for the four signature bytes. The 4 is taken from the length, as adding it to a
  // 32-bit offset near the maximum could wrap round to a small number.
  if (peOffset > length - 4)
    return "has e_lfanew " + Hex(peOffset) + ", which points outside the stub";
  if (std::memcmp(image + peOffset, "PE\0\0", 4) != 0)
    return "has no \"PE\\0\\0\" signature at e_lfanew " + Hex(peOffset) + "; it is no PE image";
  return RecordAreaProblem(image + kq::kRecordOffset);
}

ArchiveLayout ReadArchive(const ImageReader& image) {
  ArchiveLayout layout;
  // Nothing else can be read without a whole stub, so this ends the reading. Other stub problems
  // do not, because the entries start at a fixed offset.
  if (image.size() < kq::kStubLength) {
    layout.problems.push_back("the file is " + std::to_string(image.size()) +
                              " bytes, shorter than the " + std::to_string(kq::kStubLength) +
                              "-byte stub");
    return layout;
  }
  Bytes stub(kq::kStubLength);
  image.ReadAt(0, stub.data(), stub.size());
  std::string problem = StubProblem(stub.data(), kq::kStubLength);
  if (!problem.empty()) layout.problems.push_back("the stub " + problem);
  if (image.size() > kMaxImageSize)
    layout.problems.push_back("the file is " + std::to_string(image.size()) +
                              " bytes; setup reads no entry that reaches 4 GiB");
  const ReadAtFunction read = [&image](uint64_t at, unsigned char* out, size_t length) {
    image.ReadAt(at, out, length);
  };
  Sealing sealing = ReadSealing(read, image.size(), stub.data(), stub.size());
  layout.problems.insert(layout.problems.end(), sealing.problems.begin(), sealing.problems.end());
  layout.record = sealing.record;
  layout.recorded = sealing.recorded;
  layout.archiveCrc = sealing.archiveCrc;
  layout.archiveSha256 = sealing.archiveSha256;
  layout.recordMatches = sealing.recordMatches;
  const bool sealed = sealing.record == kq::RecordValid;
  const bool signedImage = sealing.certificateTable < image.size();
  const uint64_t walkEnd = sealing.archiveEnd;
  uint64_t offset = kq::kStubLength;
  // Taken after the stub and sealing findings, so that the test behind the loop sees only what the
  // walk adds. That is at most one problem, since a failed ReadEntryAt ends the loop.
  size_t problemsBefore = layout.problems.size();
  bool pastSetupsEntries = false;
  while (offset < walkEnd) {
    // Without a valid record, the bytes before a signature may be mere alignment; stopping here
    // keeps them from being reported as a broken entry.
    if (!sealed && signedImage && IsAlignment(read, offset, walkEnd - offset)) break;
    // Setup stops here, so the walk does too: neither time nor memory grows with the file.
    if (layout.entries.size() == kq::kMaxSetupEntries) {
      pastSetupsEntries = true;
      break;
    }
    if (!ReadEntryAt(image, walkEnd, offset, layout.entries.size(), layout)) break;
    // An accepted entry has at least the minimum length and at most what was left, so the offset
    // always advances and cannot pass walkEnd.
    offset += layout.entries.back().totalLength;
  }
  layout.end = offset;
  const std::string unread = pastSetupsEntries ? UnreadTail(offset, walkEnd - offset) : "";
  // Without a record, whatever follows the entries that setup reads is no concern of
  // setup's: a stop there says only that bytes trail.
  if (!sealed && layout.problems.size() > problemsBefore &&
      layout.entries.size() >= EntriesSetupReads(image, layout)) {
    // With FileNum 3 setup reads five entries: a walk that breaks off after five has its problem
    // moved here, while one that breaks off after four keeps it as a problem.
    layout.trailing = layout.problems.back();
    layout.problems.pop_back();
  }
  // Assigns `trailing` anew, which is why the note on unread entries is kept in `unread` and
  // joined on below. In the last branch the signature's length is counted from the end of the
  // entries, so it includes the alignment.
  if (sealed)
    layout.trailing = DescribeTail(read, image.size(), walkEnd, sealing, &layout.signatureLength);
  else if (pastSetupsEntries && signedImage)
    layout.signatureLength = image.size() - walkEnd;  // the unread bytes run up to the signature
  else if (signedImage && layout.trailing.empty() && layout.end <= sealing.certificateTable &&
           IsAlignment(read, layout.end, sealing.certificateTable - layout.end))
    layout.signatureLength = image.size() - layout.end;
  if (!unread.empty()) layout.trailing = layout.trailing.empty() ? unread : unread + "; " + layout.trailing;
  return layout;
}

// A cheap upper bound, tested before decoded bytes are gathered in memory. Passing it does not
// show that the stream really yields that size; an empty stream allows only size 0.
bool HasPlausibleSize(const EntryView& entry) {
  return entry.uncompressedSize <= entry.streamLength() * kMaxBytesPerStreamByte;
}

std::string PrintableName(const std::string& name) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (size_t at = 0; at < name.size();) {
    // A well-formed UTF-8 character goes out whole, unless it is a C1 control; any other
    // byte at or above 0x80 is shown as a number, so that no byte starts a sequence.
    char32_t c = 0;
    size_t length = DecodeUtf8(name, at, &c);
    if (length > 1 && c > 0x9F) {
      shown.append(name, at, length);
      at += length;
      continue;
    }
    // A length of 0 means no character could be decoded; one byte is taken, so the loop advances
    // and the next byte gets a fresh try. The two bytes C2 85, a C1 control, come out as \xC2\x85.
    const size_t taken = length == 0 ? 1 : length;
    for (size_t i = 0; i < taken; ++i) {
      const unsigned char b = static_cast<unsigned char>(name[at + i]);
      if (b < 0x20 || b >= 0x7F) {
        shown += "\\x";
        shown += kDigits[b >> 4];
        shown += kDigits[b & 15];
      } else {
        shown += static_cast<char>(b);
      }
    }
    at += taken;
  }
  return shown;
}

std::string DescribeEntry(const EntryView& entry) {
  return "entry " + std::to_string(entry.index) + " (" + PrintableName(entry.meta.name) + ")";
}

// Bytes reach `output` while decoding runs, before damage further on is known. A caller must
// therefore look at the outcome before it relies on what it received.
DecodeOutcome DecodeEntryStream(const ImageReader& image, const EntryView& entry, const WriteStream& output) {
  DecodeOutcome outcome;
  StreamBlocks blocks(image, entry);
  auto decoder = std::make_unique<kq::LzhufDecoder>();
  SinkContext context{&output, &outcome};
  outcome.status = kq::DecodeStream(*decoder, entry.uncompressedSize, {&StreamBlocks::Next, &blocks},
                                    {&ToWriteStream, &context});
  return outcome;
}

// A complete status is not enough: the count is compared as well, and only when both agree does
// the text say that the entry decodes whole.
std::string DescribeDamage(const DecodeOutcome& outcome, const EntryView& entry) {
  const std::string after = " after " + std::to_string(outcome.produced) + " of its " +
                            std::to_string(entry.uncompressedSize) + " bytes";
  switch (outcome.status) {
    case kq::DecodePastSize:
      return "a match runs past its uncompressedSize" + after + " (setup stops with \"File Error!\")";
    case kq::DecodePastStream:
      return "its codes need bits beyond its stream of " + std::to_string(entry.streamLength()) + " bytes" +
             after + " (setup stops with \"File Error!\")";
    case kq::DecodeComplete:
      break;
  }
  if (outcome.produced != entry.uncompressedSize)
    return "decodes to " + std::to_string(outcome.produced) + " bytes, not its uncompressedSize " +
           std::to_string(entry.uncompressedSize);
  return "decodes whole";
}

// Holds the whole output in memory, so bound the entry's size first, as ReadScript does.
DecodedEntry DecodeWithStubDecoder(const ImageReader& image, const EntryView& entry) {
  DecodedEntry decoded;
  decoded.outcome = DecodeEntryStream(image, entry, [&decoded](const unsigned char* data, size_t n) {
    decoded.data.insert(decoded.data.end(), data, data + n);
  });
  return decoded;
}

// An empty result can be a failure or an empty script; only `problem` tells them apart. It is not
// touched on success, so pass it in empty, or pass null when the reason does not matter.
std::string ReadScript(const ImageReader& image, const ArchiveLayout& layout, std::string* problem) {
  auto fail = [problem](const std::string& text) {
    if (problem != nullptr) *problem = text;
    return std::string();
  };
  if (layout.entries.empty()) return fail("the archive holds no setup script");
  const EntryView& script = layout.entries[0];
  if (!HasPlausibleSize(script)) return fail(DescribeEntry(script) + ": its size is more than its stream can hold");
  if (script.uncompressedSize > kMaxScriptSize)
    return fail(DescribeEntry(script) + ": the setup script claims " + std::to_string(script.uncompressedSize) +
                " bytes, more than a script can be (" + std::to_string(kMaxScriptSize) + ")");
  DecodedEntry decoded = DecodeWithStubDecoder(image, script);
  if (!decoded.outcome.complete(script)) return fail(DescribeEntry(script) + ": " + DescribeDamage(decoded.outcome, script));
  return std::string(decoded.data.begin(), decoded.data.end());
}

VerifyReport VerifyImage(const ImageReader& image, const VerifyOptions& options) {
  ArchiveLayout layout = ReadArchive(image);
  VerifyReport report;
  report.entryCount = layout.entries.size();
  report.problems = layout.problems;
  // ReadArchive keeps trailing bytes apart from its problems; for verification they count as one.
  if (!layout.trailing.empty()) report.problems.push_back(layout.trailing);
  report.record = layout.record;
  report.recorded = layout.recorded;
  report.signatureLength = layout.signatureLength;
  for (const EntryView& entry : layout.entries) {
    CheckHeader(entry, report.problems);
    // Taken after the header check, so a bad date or attribute does not keep the stream from being
    // examined. Each later and costlier check runs only if those before it found nothing in the
    // stream, which avoids reporting the same damage repeatedly.
    const size_t before = report.problems.size();
    CheckDecoding(image, entry, report.problems);
    if (report.problems.size() == before) CheckForm(image, entry, options.strict, report.problems);
    if (options.strict && report.problems.size() == before) CheckReencoding(image, entry, report.problems);
  }
  CheckFileCount(image, layout, report.problems);
  // Names are judged as the characters of the code page the script records.
  const CodePage* page = layout.entries.empty() ? nullptr : RecordedCodePage(IniFile::Parse(ReadScript(image, layout)));
  for (const std::string& problem : PayloadNameProblems(layout, page)) report.problems.push_back(problem);
  return report;
}

}  // namespace kqpack
