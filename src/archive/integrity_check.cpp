#include "archive/integrity_check.h"

#include "codec/integrity.h"

namespace {

const DWORD kCheckBlock = 64 * 1024;

// What the check works in, obtained for the check alone.
struct CheckMemory {
  kq::Crc32Table table;
  unsigned char block[kCheckBlock];
};

// The file's size; a file of 4 GiB or more counts as 0xFFFFFFFF bytes, which is all
// that an archive behind the stub can reach.
DWORD SizeOf(HANDLE file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return high != 0 ? 0xFFFFFFFFu : low;
}

int ReadAt(HANDLE file, DWORD offset, void* buffer, DWORD length) {
  DWORD got = 0;
  if (SetFilePointer(file, offset, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  return ReadFile(file, buffer, length, &got, NULL) && got == length;
}

// The record of the open program file; RecordAbsent when the file is too short to hold
// one or cannot be read there.
kq::RecordState ReadRecord(HANDLE program, DWORD fileSize, kq::IntegrityRecord* record) {
  unsigned char area[kq::kRecordLength];
  if (fileSize < kq::kStubLength || !ReadAt(program, kq::kRecordOffset, area, sizeof area))
    return kq::RecordAbsent;
  return kq::ReadIntegrityRecord(area, record);
}

// CRC-32 of `length` bytes from `offset`, read front to back in large blocks.
int CrcOfRange(HANDLE program, DWORD offset, DWORD length, uint32_t* crc) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(CheckMemory));
  CheckMemory* memory = handle ? static_cast<CheckMemory*>(GlobalLock(handle)) : NULL;
  if (memory == NULL) {
    if (handle) GlobalFree(handle);
    return 0;
  }
  kq::InitCrc32Table(&memory->table);
  uint32_t c = 0;
  int ok = SetFilePointer(program, offset, NULL, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  while (ok && length > 0) {
    DWORD chunk = length < kCheckBlock ? length : kCheckBlock;
    DWORD got = 0;
    ok = ReadFile(program, memory->block, chunk, &got, NULL) && got == chunk;
    if (ok) c = kq::Crc32Update(memory->table, c, memory->block, chunk);
    length -= chunk;
  }
  GlobalUnlock(handle);
  GlobalFree(handle);
  *crc = c;
  return ok;
}

}  // namespace

int CheckProgramIntegrity(const char* programPath) {
  HANDLE program = CreateFileA(programPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
  if (program == INVALID_HANDLE_VALUE) return 1;  // nothing to check; extraction fails on its own
  const DWORD size = SizeOf(program);
  if (size < kq::kStubLength) {
    // The program image is always the full stub length; a shorter file was cut short.
    CloseHandle(program);
    return 0;
  }
  kq::IntegrityRecord record;
  int sound = 1;
  switch (ReadRecord(program, size, &record)) {
    case kq::RecordAbsent:
      break;
    case kq::RecordDamaged:
      sound = 0;
      break;
    case kq::RecordValid: {
      uint32_t crc = 0;
      sound = size - kq::kStubLength >= record.archiveLength &&
              CrcOfRange(program, kq::kStubLength, record.archiveLength, &crc) &&
              crc == record.archiveCrc;
      break;
    }
  }
  CloseHandle(program);
  return sound;
}

DWORD ArchiveEnd(HANDLE program, DWORD fileSize) {
  kq::IntegrityRecord record;
  if (ReadRecord(program, fileSize, &record) != kq::RecordValid) return fileSize;
  if (fileSize - kq::kStubLength < record.archiveLength) return fileSize;
  return kq::kStubLength + record.archiveLength;
}
