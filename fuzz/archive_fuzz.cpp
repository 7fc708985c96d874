// kqpack's archive reader as list, verify and extract use it, on a setup image made
// from the input: a stub whose PE header carries a certificate-table entry, with
//   the first kq::kRecordLength bytes  as the integrity record area (at kq::kRecordOffset),
//   the next 8 bytes                   as the certificate-table directory entry (offset, size),
//   the rest                           as everything behind the stub.
// A shorter input is all archive, behind an empty record area.
//
// Checks: the reader stays inside the image (ASan); the entries it finds chain from the
// stub's end without gaps and lie inside the archive it settled on; a sound record
// bounds the walk; list's, verify's and extract's further reading (decoding each entry,
// the full check) runs to its end; a decoded entry is never longer than its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive.h"
#include "codec/format.h"
#include "codec/integrity.h"
#include "fuzz_check.h"
#include "setup_image.h"

namespace {

const uint32_t kPeOffset = 0x40;
const uint32_t kOptionalHeader = kPeOffset + 24;
const uint32_t kCertificateEntry = kOptionalHeader + 96 + 4 * 8;  // PE32, directory 4

// "MZ", "PE\0\0" and a PE32 optional header with 16 data directories, zeros elsewhere.
kqpack::Bytes StubWithHeader() {
  kqpack::Bytes stub(kq::kStubLength, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[0x3C] = kPeOffset;
  std::memcpy(stub.data() + kPeOffset, "PE\0\0", 4);
  stub[kPeOffset + 4 + 16] = 0xE0;  // size of the optional header: 224
  stub[kOptionalHeader] = 0x0B;     // PE32
  stub[kOptionalHeader + 1] = 0x01;
  stub[kOptionalHeader + 92] = 16;  // data directories
  return stub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  static const kqpack::Bytes kStub = StubWithHeader();
  kqpack::Bytes image = kStub;
  size_t rest = 0;
  if (size >= kq::kRecordLength + 8) {
    std::memcpy(image.data() + kq::kRecordOffset, data, kq::kRecordLength);
    std::memcpy(image.data() + kCertificateEntry, data + kq::kRecordLength, 8);
    rest = kq::kRecordLength + 8;
  }
  image.insert(image.end(), data + rest, data + size);

  const kqpack::ArchiveLayout layout = kqpack::ReadArchive(image);
  uint64_t offset = kq::kStubLength;
  for (const kqpack::EntryView& entry : layout.entries) {
    FUZZ_CHECK(entry.offset == offset, "entries follow each other without gaps");
    FUZZ_CHECK(entry.totalLength >= kq::kEntryMinimumLength + entry.meta.name.size(), "an entry holds its header");
    FUZZ_CHECK(entry.offset + entry.totalLength <= image.size(), "an entry lies inside the file");
    offset += entry.totalLength;
  }
  FUZZ_CHECK(layout.end == offset, "the archive ends with its last entry");
  if (layout.record == kq::RecordValid && layout.recorded.archiveLength <= image.size() - kq::kStubLength)
    FUZZ_CHECK(layout.end <= kq::kStubLength + uint64_t{layout.recorded.archiveLength},
               "a sound record bounds the walk");
  if (layout.signatureLength != 0) {
    // Behind the recorded end, or behind the last entry when there is no sound record.
    const uint64_t end = layout.record == kq::RecordValid ? kq::kStubLength + uint64_t{layout.recorded.archiveLength}
                                                          : layout.end;
    FUZZ_CHECK(end + layout.signatureLength == image.size(), "the signature ends the file");
    FUZZ_CHECK(layout.trailing.empty(), "signed means nothing else trails");
  }

  // What list and extract do with each entry.
  for (const kqpack::EntryView& entry : layout.entries) {
    (void)kqpack::DescribeEntry(entry);
    kqpack::DecodedEntry decoded = kqpack::DecodeWithStubDecoder(image, entry);
    FUZZ_CHECK(decoded.data.size() == decoded.outcome.produced, "every byte produced is handed over");
    FUZZ_CHECK(decoded.outcome.produced <= entry.uncompressedSize, "never more than the entry's size");
    if (decoded.outcome.status == kq::DecodeComplete)
      FUZZ_CHECK(decoded.outcome.complete(entry), "complete means the whole size");
  }
  (void)kqpack::DescribeRecord(layout.record, layout.recorded);

  // verify; re-encoding (--strict) only for small archives, where it is quick.
  kqpack::VerifyOptions options;
  options.strict = size < 4096;
  kqpack::VerifyReport report = kqpack::VerifyImage(image, options);
  FUZZ_CHECK(report.entryCount == layout.entries.size(), "verify reads the same entries");
  FUZZ_CHECK(report.problems.size() >= layout.problems.size(), "verify reports at least what the reader found");
  if (!layout.trailing.empty()) FUZZ_CHECK(!report.problems.empty(), "verify fails on trailing bytes");
  return 0;
}
