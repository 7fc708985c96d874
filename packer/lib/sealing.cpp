/*
 * Writes and checks the integrity record that ties a setup stub to the archive behind it. For
 * writing, the archive's bytes go through ArchiveChecksums in file order, RecordAreaProblem tells
 * whether the stub's record area can be used, and WriteSeal fills it in. For reading, ReadSealing
 * finds the record, computes the checksums again over the recorded range and collects what
 * disagrees as text. DescribeTail then takes that result to tell a signature from stray bytes.
 * Files are reached through a ReadAtFunction, so archives are never held in memory whole.
 */
#include "sealing.h"

#include <algorithm>
#include <cstdio>

#include "codec/format.h"
#include "pack_error.h"

namespace kqpack {
namespace {

std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Built once, on the first call; later calls share the same table.
const kq::Crc32Table& Table() {
  static const kq::Crc32Table table = [] {
    kq::Crc32Table t;
    kq::InitCrc32Table(&t);
    return t;
  }();
  return table;
}

}  // namespace

uint32_t Crc32(const unsigned char* data, size_t length, uint32_t crc) {
  while (length > 0) {
    // Lengths are passed on as 32 bits, so longer data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three rounds, each going on from the CRC of the one before.
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    crc = kq::Crc32Update(Table(), crc, data, piece);
    data += piece;
    length -= piece;
  }
  return crc;
}

ArchiveChecksums::ArchiveChecksums() { kq::Sha256Init(&sha_); }

// Both checksums depend on order, so blocks must be added as they follow each other in the
// archive; how the data is cut makes no difference.
void ArchiveChecksums::Add(const unsigned char* data, size_t length) {
  crc_ = Crc32(data, length, crc_);
  while (length > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    kq::Sha256Update(&sha_, data, piece);
    data += piece;
    length -= piece;
  }
}

Sha256Digest ArchiveChecksums::sha256() const {
  kq::Sha256State copy = sha_;  // the digest ends a state; this one may go on
  Sha256Digest digest;
  kq::Sha256Final(&copy, digest.data());
  return digest;
}

ArchiveChecksums ChecksumsOfRange(const ReadAtFunction& read, uint64_t offset, uint64_t length) {
  // At most 1 MiB, less for a shorter range. An empty range gives an empty block, reads nothing
  // and returns the checksums of no data.
  std::vector<unsigned char> block(std::min<uint64_t>(length, 1u << 20));
  ArchiveChecksums checksums;
  while (length > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(length, block.size()));
    // The whole piece is hashed next, so the read has to fill it or throw.
    read(offset, block.data(), piece);
    checksums.Add(block.data(), piece);
    offset += piece;
    length -= piece;
  }
  return checksums;
}

// The checksums must cover exactly the archiveLength bytes behind the stub, which is not checked
// here; nor is what the area already holds, which RecordAreaProblem answers.
void WriteSeal(unsigned char* area, uint64_t archiveLength, const ArchiveChecksums& checksums) {
  if (archiveLength == 0)
    throw PackError("the setup image holds no archive behind the stub; there is nothing to seal");
  // Has to come before the length is narrowed to the record's 32 bits below.
  if (archiveLength > kq::kMaxArchiveLength)
    throw PackError("the setup image would be " + std::to_string(kq::kStubLength + archiveLength) +
                    " bytes; setup reads at most 4 GiB - 1");
  kq::IntegrityRecord record{kq::kRecordVersion2, static_cast<uint32_t>(archiveLength), checksums.crc(), {}};
  const Sha256Digest sha = checksums.sha256();
  std::copy(sha.begin(), sha.end(), record.archiveSha256);
  kq::WriteIntegrityRecord(area, record);
}

std::string RecordAreaProblem(const unsigned char* area) {
  kq::IntegrityRecord record{};
  const kq::RecordState state = kq::ReadIntegrityRecord(area, &record);
  // The version 2 record that replaces a version 1 record takes the 32 bytes before it too.
  const bool bytesBeforeVersion1 =
      state == kq::RecordValid && record.version == kq::kRecordVersion1 &&
      !std::all_of(area, area + kq::kRecordLength - kq::kRecordVersion1Length, [](unsigned char b) { return b == 0; });
  // An empty text means the area may be written: it is empty, or holds a record to replace, even a
  // damaged one.
  if (kq::IsRecordAreaEmpty(area) || (state != kq::RecordAbsent && !bytesBeforeVersion1)) return "";
  return "has bytes of its own at offsets " + HexText(kq::kRecordOffset) + " to " +
         HexText(kq::kRecordOffset + kq::kRecordLength - 1) + ", where the integrity record goes; it is no KQSetup stub";
}

Sealing ReadSealing(const ReadAtFunction& read, uint64_t size, const unsigned char* header,
                    size_t headerLength) {
  Sealing sealing;
  sealing.archiveEnd = size;
  sealing.certificateTable = size;
  uint32_t entry = 0, table = 0, tableSize = 0;
  // The table counts only when it starts behind the stub and ends exactly at the end of the file.
  // The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32. Otherwise
  // certificateTable stays at size, which stands for no table.
  if (kq::FindCertificateEntry(header, static_cast<uint32_t>(std::min<size_t>(headerLength, kq::kStubLength)),
                               &entry, &table, &tableSize) &&
      table >= kq::kStubLength && tableSize != 0 && uint64_t{table} + tableSize == size)
    sealing.certificateTable = table;
  if (size < kq::kStubLength) return sealing;

  unsigned char area[kq::kRecordLength];
  read(kq::kRecordOffset, area, sizeof area);
  sealing.record = kq::ReadIntegrityRecord(area, &sealing.recorded);
  if (sealing.record == kq::RecordDamaged) {
    // Its magic is all that can be trusted of it, so it is named by where that sits.
    sealing.problems.push_back("the integrity record at offset " + HexText(kq::kRecordOffset + kq::kRecordMagicOffset) +
                               " is damaged (setup refuses to run)");
    return sealing;
  }
  if (sealing.record != kq::RecordValid) {
    // With no record to give the length, everything up to the certificate table, or to the end of
    // the file, counts as archive.
    sealing.archiveEnd = sealing.certificateTable;
    return sealing;
  }
  const bool withSha = sealing.recorded.version == kq::kRecordVersion2;
  // Records of both versions end where the area ends, so the start is counted back from there by
  // the version's own length.
  const uint32_t start = kq::kRecordOffset + kq::kRecordLength -
                         (withSha ? kq::kRecordVersion2Length : kq::kRecordVersion1Length);
  const std::string where = "the integrity record at offset " + HexText(start);
  const uint64_t end = uint64_t{kq::kStubLength} + sealing.recorded.archiveLength;
  // Checked before any hashing, so no read goes past the end of the file. An end of 5,000,000 in a
  // file of 4,999,000 bytes is reported as 1,000 bytes short, and archiveEnd stays at size.
  if (end > size) {
    sealing.problems.push_back(where + " gives an archive of " + std::to_string(sealing.recorded.archiveLength) +
                               " bytes, but the file ends " + std::to_string(end - size) +
                               " bytes before its end: incomplete (setup refuses to run)");
    return sealing;
  }
  sealing.archiveEnd = end;
  const ArchiveChecksums found = ChecksumsOfRange(read, kq::kStubLength, sealing.recorded.archiveLength);
  sealing.archiveCrc = found.crc();
  sealing.archiveSha256 = found.sha256();
  const bool crcMatches = sealing.archiveCrc == sealing.recorded.archiveCrc;
  // A version 1 record carries no SHA-256, so its CRC alone decides; the computed digest is still
  // kept in the result.
  const bool shaMatches =
      !withSha || std::equal(sealing.archiveSha256.begin(), sealing.archiveSha256.end(), sealing.recorded.archiveSha256);
  sealing.recordMatches = crcMatches && shaMatches;
  if (!crcMatches)
    sealing.problems.push_back("the archive's CRC-32 is " + HexText(sealing.archiveCrc) + ", but " + where +
                               " gives " + HexText(sealing.recorded.archiveCrc) +
                               ": damaged (setup refuses to run)");
  if (!shaMatches)
    sealing.problems.push_back("the archive's SHA-256 is " + Sha256Text(sealing.archiveSha256.data()) + ", but " +
                               where + " gives " + Sha256Text(sealing.recorded.archiveSha256) +
                               ": damaged (setup refuses to run)");
  return sealing;
}

// True for a gap of 0 to 7 zero bytes, the most that aligning to 8 can need. The length test also
// keeps the read within the buffer.
bool IsAlignment(const ReadAtFunction& read, uint64_t offset, uint64_t length) {
  if (length >= 8) return false;
  unsigned char bytes[8] = {};
  read(offset, bytes, static_cast<size_t>(length));
  return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

std::string DescribeTail(const ReadAtFunction& read, uint64_t size, uint64_t end, const Sealing& sealing,
                         uint64_t* signatureLength) {
  *signatureLength = 0;
  if (end >= size) return "";
  // The signature's length includes the padding before the table: with end 1003, table 1008 and
  // size 2008 it is 1005. Without a table, certificateTable equals size and the rest is reported
  // as stray.
  if (sealing.certificateTable < size && sealing.certificateTable >= end &&
      IsAlignment(read, end, sealing.certificateTable - end)) {
    *signatureLength = size - end;
    return "";
  }
  return std::to_string(size - end) + " stray bytes at offset " + HexText(end) +
         " after the archive's recorded end (not part of the archive; setup never reads them)";
}

std::string DescribeRecord(kq::RecordState state, const kq::IntegrityRecord& record) {
  if (state == kq::RecordAbsent) return "no integrity record";
  if (state == kq::RecordDamaged) return "a damaged integrity record";
  char crc[16];
  // Padded to eight digits, unlike HexText: 0x1F prints as 0x0000001F.
  std::snprintf(crc, sizeof crc, "0x%08X", record.archiveCrc);
  const std::string values = "integrity record: archive of " + std::to_string(record.archiveLength) + " bytes, CRC-32 " + crc;
  if (record.version == kq::kRecordVersion1) return values + " (version 1, no SHA-256)";
  return values + ", SHA-256 " + Sha256Text(record.archiveSha256);
}

std::string Sha256Text(const unsigned char* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kq::kSha256Length; ++i) {
    // High half first, so the byte 0xA5 becomes "a5".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace kqpack
