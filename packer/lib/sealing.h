// The integrity record as kqpack writes and reads it, and the Authenticode signature that
// may follow the archive. Works through a read-at function, so that the image may be in
// memory or on disk.
#ifndef KQPACK_SEALING_H
#define KQPACK_SEALING_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/integrity.h"
#include "codec/sha256.h"

namespace kqpack {

// Reads exactly `length` bytes at `offset` of the image into `out`.
using ReadAtFunction = std::function<void(uint64_t offset, unsigned char* out, size_t length)>;

// CRC-32 (zip's) of a buffer, continuing the CRC `crc` of bytes before it.
uint32_t Crc32(const unsigned char* data, size_t length, uint32_t crc = 0);

using Sha256Digest = std::array<unsigned char, kq::kSha256Length>;

// The values the record carries for an archive, of its bytes fed in any pieces: the
// CRC-32 and the SHA-256.
class ArchiveChecksums {
 public:
  ArchiveChecksums();
  void Add(const unsigned char* data, size_t length);
  uint32_t crc() const { return crc_; }
  Sha256Digest sha256() const;  // of everything added so far

 private:
  uint32_t crc_ = 0;
  kq::Sha256State sha_;
};

// The same of `length` bytes at `offset`, read in 1 MiB blocks.
ArchiveChecksums ChecksumsOfRange(const ReadAtFunction& read, uint64_t offset, uint64_t length);

// The record (version 2) for an archive of `archiveLength` bytes behind the stub with
// those checksums, in the kq::kRecordLength bytes at `area` (kq::kRecordOffset in the
// stub). Throws PackError when the archive is empty or would make the file reach 4 GiB.
void WriteSeal(unsigned char* area, uint64_t archiveLength, const ArchiveChecksums& checksums);

// What is wrong with the stub's kq::kRecordLength bytes at kq::kRecordOffset as the place
// of the record: empty when they are zero or hold a record already (of either version).
std::string RecordAreaProblem(const unsigned char* area);

// What the record and the end of an image of `size` bytes say.
struct Sealing {
  kq::RecordState record = kq::RecordAbsent;
  kq::IntegrityRecord recorded{};  // when record is RecordValid
  uint32_t archiveCrc = 0;         // the CRC of the recorded archive as the file holds it
  Sha256Digest archiveSha256{};    // its SHA-256
  bool recordMatches = false;      // every value the record carries matches
  uint64_t archiveEnd = 0;         // where the entries end at the latest
  uint64_t certificateTable = 0;   // where a certificate table ending the file starts; else size
  std::vector<std::string> problems;
};

// Reads the record (kq::kRecordOffset) and the certificate-table entry of the
// stub's PE header (`header`, the image's first bytes), and checks the recorded archive's
// length, CRC and (version 2) SHA-256. With a sound record the archive ends where it
// says; without one, at the certificate table or the end of the file.
Sealing ReadSealing(const ReadAtFunction& read, uint64_t size, const unsigned char* header,
                    size_t headerLength);

// True when the `length` bytes at `offset` are the zeros (fewer than 8) that align a
// certificate table.
bool IsAlignment(const ReadAtFunction& read, uint64_t offset, uint64_t length);

// What follows the archive's end `end` in an image of `size` bytes: the signature (its
// length, with its alignment, goes to `signatureLength`) or stray bytes, described.
// Returns "" for nothing or a signature.
std::string DescribeTail(const ReadAtFunction& read, uint64_t size, uint64_t end, const Sealing& sealing,
                         uint64_t* signatureLength);

// "integrity record: archive of 1234 bytes, CRC-32 0x0A1B2C3D, SHA-256 9f86...(64 hex
// digits, as sha256sum prints them)", for version 1 "... CRC-32 0x0A1B2C3D (version 1,
// no SHA-256)", or "no integrity record" (or that it is damaged): how list and verify show
// the record.
std::string DescribeRecord(kq::RecordState state, const kq::IntegrityRecord& record);

// A digest as lower-case hexadecimal digits, most significant byte first.
std::string Sha256Text(const unsigned char* digest);

}  // namespace kqpack

#endif
