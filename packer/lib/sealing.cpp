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
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
    crc = kq::Crc32Update(Table(), crc, data, piece);
    data += piece;
    length -= piece;
  }
  return crc;
}

uint32_t Crc32Range(const ReadAtFunction& read, uint64_t offset, uint64_t length) {
  std::vector<unsigned char> block(std::min<uint64_t>(length, 1u << 20));
  uint32_t crc = 0;
  while (length > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(length, block.size()));
    read(offset, block.data(), piece);
    crc = kq::Crc32Update(Table(), crc, block.data(), static_cast<uint32_t>(piece));
    offset += piece;
    length -= piece;
  }
  return crc;
}

void WriteSeal(unsigned char* area, uint64_t archiveLength, uint32_t archiveCrc) {
  if (archiveLength == 0)
    throw PackError("the setup image holds no archive behind the stub; there is nothing to seal");
  if (archiveLength > kq::kMaxArchiveLength)
    throw PackError("the setup image would be " + std::to_string(kq::kStubLength + archiveLength) +
                    " bytes; setup reads at most 4 GiB - 1");
  kq::WriteIntegrityRecord(area, {static_cast<uint32_t>(archiveLength), archiveCrc});
}

std::string RecordAreaProblem(const unsigned char* area) {
  kq::IntegrityRecord record;
  if (kq::IsRecordAreaEmpty(area) || kq::ReadIntegrityRecord(area, &record) != kq::RecordAbsent) return "";
  return "has bytes of its own at offsets " + HexText(kq::kRecordOffset) + " to " + HexText(kq::kStubLength - 1) +
         ", where the integrity record goes; it is no KQSetup stub";
}

Sealing ReadSealing(const ReadAtFunction& read, uint64_t size, const unsigned char* header,
                    size_t headerLength) {
  Sealing sealing;
  sealing.archiveEnd = size;
  sealing.certificateTable = size;
  uint32_t entry = 0, table = 0, tableSize = 0;
  if (kq::FindCertificateEntry(header, static_cast<uint32_t>(std::min<size_t>(headerLength, kq::kStubLength)),
                               &entry, &table, &tableSize) &&
      table >= kq::kStubLength && tableSize != 0 && uint64_t{table} + tableSize == size)
    sealing.certificateTable = table;
  if (size < kq::kStubLength) return sealing;

  unsigned char area[kq::kRecordLength];
  read(kq::kRecordOffset, area, sizeof area);
  const std::string where = "the integrity record at offset " + HexText(kq::kRecordOffset);
  sealing.record = kq::ReadIntegrityRecord(area, &sealing.recorded);
  if (sealing.record == kq::RecordDamaged) {
    sealing.problems.push_back(where + " is damaged (setup refuses to run)");
    return sealing;
  }
  if (sealing.record != kq::RecordValid) {
    sealing.archiveEnd = sealing.certificateTable;
    return sealing;
  }
  const uint64_t end = uint64_t{kq::kStubLength} + sealing.recorded.archiveLength;
  if (end > size) {
    sealing.problems.push_back(where + " gives an archive of " + std::to_string(sealing.recorded.archiveLength) +
                               " bytes, but the file ends " + std::to_string(end - size) +
                               " bytes before its end: incomplete (setup refuses to run)");
    return sealing;
  }
  sealing.archiveEnd = end;
  sealing.archiveCrc = Crc32Range(read, kq::kStubLength, sealing.recorded.archiveLength);
  sealing.recordMatches = sealing.archiveCrc == sealing.recorded.archiveCrc;
  if (!sealing.recordMatches)
    sealing.problems.push_back("the archive's CRC-32 is " + HexText(sealing.archiveCrc) + ", but " + where +
                               " gives " + HexText(sealing.recorded.archiveCrc) +
                               ": damaged (setup refuses to run)");
  return sealing;
}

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
  std::snprintf(crc, sizeof crc, "0x%08X", record.archiveCrc);
  return "integrity record: archive of " + std::to_string(record.archiveLength) + " bytes, CRC-32 " + crc;
}

}  // namespace kqpack
