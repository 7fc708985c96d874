#include "archive/reader.h"

#include "base/disk_space.h"
#include "base/failure.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/replacement.h"
#include "base/run_log.h"
#include "base/setup_state.h"
#include "codec/lzhuf_decoder.h"
#include "codec/packed_code.h"

namespace {

const char kFileError[] = "File Error!";
const char kNoMemory[] = "Can't get memory!";
const char kOverwriteQuestion[] = "File exists.  Overwrite?";

const DWORD kNoSize = 0xFFFFFFFF;      // what GetFileSize gives when it has no size
const DWORD kCopyBlock = 4095;         // the uninstaller is copied in blocks of this size
const DWORD kCheckBlock = 64 * 1024;   // the integrity check reads in blocks of this size
const DWORD kImageHeaderLength = 1024; // the PE headers, mapped as they are in the file
const DWORD kPeOffsetField = 0x3C;     // where the PE headers start (in the DOS header)
const DWORD kImageBaseField = 24 + 28; // the image base, from the PE headers' start on

// The boxes shown while files are placed have no owner: task-modal, they disable the
// thread's windows (the backdrop), which a click would otherwise raise over them.
const UINT kPlacementBox = MB_TASKMODAL;

// A silent setup shows nothing; the exit code tells its caller. The box names the file
// and the reason below its first line, and the run's log has them.
void ShowError(const char* text, const char* path, DWORD code) {
  NoteFailure(path, code);
  ReportFailure(NULL, text, kProductCaption, kPlacementBox | MB_OK | MB_ICONERROR);
}

// Copy mode 2's question; a silent setup answers it as its default button would, Yes.
int MayOverwrite(const char* target) {
  return g_setup.silent ||
         MessageBoxA(NULL, kOverwriteQuestion, target, kPlacementBox | MB_YESNO | MB_ICONWARNING) == IDYES;
}

int PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Moves to an offset of up to 4 GiB - 1: with the high word given, SetFilePointer takes
// the offset as a 64-bit distance, so offsets of 2 GiB and more are not taken as negative.
int SeekTo(HANDLE file, DWORD offset) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) && low == offset && high == 0;
}

int ReadWhole(HANDLE file, void* buffer, DWORD length) {
  DWORD got = 0;
  return ReadFile(file, buffer, length, &got, NULL) && got == length;
}

int ReadExact(HANDLE file, DWORD offset, void* buffer, DWORD length) {
  return SeekTo(file, offset) && ReadWhole(file, buffer, length);
}

// The file's size with its high word; a file of 4 GiB or more counts as 4 GiB - 1 long,
// since no entry offset or length can reach beyond that. 0 when there is no size.
DWORD FileSizeOf(HANDLE file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file, &high);
  if (low == kNoSize && GetLastError() != NO_ERROR) return 0;
  return high != 0 ? kNoSize : low;
}

int WriteExact(HANDLE file, const void* data, DWORD length) {
  DWORD put = 0;
  return WriteFile(file, data, length, &put, NULL) && put == length;
}

// Obtains `size` bytes of working memory for one operation; NULL when there are none.
void* TakeMemory(DWORD size, HGLOBAL* handle) {
  *handle = GlobalAlloc(GMEM_MOVEABLE, size);
  void* memory = *handle ? GlobalLock(*handle) : NULL;
  if (memory == NULL && *handle) GlobalFree(*handle);
  return memory;
}

void GiveMemory(HGLOBAL handle) {
  GlobalUnlock(handle);
  GlobalFree(handle);
}

// The decoder's output sink for a target file; remembers why a write fell short.
struct FileSink {
  HANDLE file;
  DWORD error;  // 0 while every write went through
};

void WriteToFile(void* context, const unsigned char* data, uint32_t length) {
  FileSink* sink = static_cast<FileSink*>(context);
  SetLastError(NO_ERROR);
  // A write that took fewer bytes without a reason ran out of room.
  if (!WriteExact(sink->file, data, length) && sink->error == 0)
    sink->error = GetLastError() != NO_ERROR ? GetLastError() : ERROR_DISK_FULL;
  CountPlacedBytes(length);
}

// An entry's stream, read from the program's file block by block as the decoder asks.
const DWORD kReadBlock = 32768;
struct StreamReader {
  HANDLE program;
  uint32_t left;  // stream bytes not yet read
  int failed;     // a read failed or fell short
  unsigned char block[kReadBlock];
};

uint32_t ReadNextBlock(void* context, const unsigned char** data) {
  StreamReader* reader = static_cast<StreamReader*>(context);
  if (reader->left == 0 || reader->failed) return 0;
  DWORD want = reader->left < kReadBlock ? reader->left : kReadBlock;
  if (!ReadWhole(reader->program, reader->block, want)) {
    reader->failed = 1;
    return 0;
  }
  reader->left -= want;
  *data = reader->block;
  return want;
}

// The working storage of one extraction: the decoder and the read block, together
// about 110 KiB, whatever the entry's size.
struct ExtractWork {
  kq::LzhufDecoder decoder;
  StreamReader reader;
};

// What became of the decoding of one entry into its target.
enum WriteOutcome {
  WriteDone,        // every byte arrived
  WriteFellShort,   // the target took fewer bytes than it was given
  WriteDamaged      // the stream broke a bound, or could not be read whole
};

// Decodes the stream that follows the header (the program's file is positioned at
// it) into the open target, and gives it its time and attributes. A write that fell
// short leaves its reason in `error`.
WriteOutcome DecodeIntoTarget(HANDLE program, HANDLE out, const EntryHead& head, ExtractWork* work, DWORD* error) {
  FileSink sink = {out, 0};
  kq::OutputSink output = {WriteToFile, &sink};
  work->reader.program = program;
  work->reader.left = head.streamLength;
  work->reader.failed = 0;
  kq::InputSource input = {ReadNextBlock, &work->reader};
  kq::DecodeStatus status = kq::DecodeStream(work->decoder, head.size, input, output);
  if (status != kq::DecodeComplete || work->reader.failed) return WriteDamaged;

  uint16_t date = kq::LoadLe16(head.bytes + kq::kEntryDateOffset);
  uint16_t time = kq::LoadLe16(head.bytes + kq::kEntryTimeOffset);
  kq::AdjustDosTime(&date, &time);
  // Through the handle, in one call: zero times are left as they are, and a time whose
  // conversion fails is one of them.
  FILE_BASIC_INFO basic = {};
  DosDateTimeToFileTime(date, time, reinterpret_cast<FILETIME*>(&basic.LastWriteTime));
  basic.FileAttributes = kq::MapAttributes(head.bytes[kq::kEntryAttributesOffset]);
  SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic);
  *error = sink.error;
  return sink.error != 0 ? WriteFellShort : WriteDone;
}

// Decodes into the target's temporary file and moves that over the target. Whatever
// fails (a damaged stream, a full disk, a target in use), the target stays as it was
// and no temporary file is left. Returns the outcome; WriteFellShort also when the
// temporary file could not be made or moved, with the target and the reason noted.
WriteOutcome WriteTarget(const ArchiveReader& reader, const char* target, const EntryHead& head,
                         ExtractWork* work) {
  // What an earlier file met is over: a later box must not name it.
  g_failure.code = 0;
  g_failure.shown = 0;
  char temporary[kTemporaryCapacity];
  HANDLE out = CreateTemporaryFor(target, temporary);
  DWORD error = GetLastError();
  WriteOutcome outcome = WriteFellShort;
  if (out != INVALID_HANDLE_VALUE) {
    outcome = WriteDamaged;
    if (SeekTo(reader.file, reader.cursor + kq::kEntryMinimumLength + head.nameLength))
      outcome = DecodeIntoTarget(reader.file, out, head, work, &error);
    CloseHandle(out);
    if (!CompleteTemporary(temporary, target, outcome == WriteDone) && outcome == WriteDone) {
      outcome = WriteFellShort;
      error = GetLastError();
    }
  }
  if (outcome == WriteFellShort) NoteFailure(target, error);
  return outcome;
}

// After a target in use: Retry (1) tries it again, Cancel (0) ends placement, and the
// box has told the user then. Without a person at the screen nobody can let go of it.
int MayRetry() {
  if (!IsInUse(g_failure.code) || g_setup.silent) return 0;
  g_failure.shown = 1;
  return ReportFailure(NULL, kSetupErrorText, kSetupErrorCaption, kPlacementBox | MB_RETRYCANCEL | MB_ICONWARNING) ==
         IDRETRY;
}

// A head that cannot be read whole: "File Error!" naming the program's file, unless quiet.
int RefuseHead(const ArchiveReader& reader, int quiet) {
  if (!quiet) ShowError(kFileError, reader.path, ERROR_INVALID_DATA);
  return 0;
}

// The CRC-32 of `length` bytes from `offset`, and their SHA-256 when `sha256` is given,
// read front to back in large blocks: one pass over the file for both.
struct CheckMemory {
  kq::Crc32Table table;
  kq::Sha256State sha;
  unsigned char block[kCheckBlock];
};

int ChecksumsOfRange(HANDLE program, DWORD offset, DWORD length, uint32_t* crc, unsigned char* sha256) {
  HGLOBAL handle;
  CheckMemory* memory = static_cast<CheckMemory*>(TakeMemory(sizeof(CheckMemory), &handle));
  if (memory == NULL) return 0;
  kq::InitCrc32Table(&memory->table);
  kq::Sha256Init(&memory->sha);
  uint32_t c = 0;
  int ok = SeekTo(program, offset);
  while (ok && length > 0) {
    DWORD chunk = length < kCheckBlock ? length : kCheckBlock;
    ok = ReadWhole(program, memory->block, chunk);
    if (ok) {
      c = kq::Crc32Update(memory->table, c, memory->block, chunk);
      if (sha256) kq::Sha256Update(&memory->sha, memory->block, chunk);
    }
    length -= chunk;
    ShowProgress();  // the windows keep answering while the whole file is read
  }
  if (sha256) kq::Sha256Final(&memory->sha, sha256);
  GiveMemory(handle);
  *crc = c;
  return ok;
}

// The record of the open file; RecordAbsent when the file is too short to hold one or
// cannot be read there.
kq::RecordState ReadRecord(HANDLE program, DWORD fileSize, kq::IntegrityRecord* record) {
  unsigned char area[kq::kRecordLength];
  if (fileSize < kq::kStubLength || !ReadExact(program, kq::kRecordOffset, area, sizeof area))
    return kq::RecordAbsent;
  return kq::ReadIntegrityRecord(area, record);
}

}  // namespace

ArchiveReader g_archive;

CopyMode NormalizeCopyMode(int mode) {
  if (mode == AskBeforeOverwrite) return AskBeforeOverwrite;
  if (mode == KeepExisting) return KeepExisting;
  return Overwrite;
}

int OpenArchiveReader(ArchiveReader& reader, const char* programPath) {
  reader.file = CreateFileA(programPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (reader.file == INVALID_HANDLE_VALUE) return 0;
  reader.path = programPath;
  reader.fileSize = FileSizeOf(reader.file);
  reader.cursor = kq::kStubLength;
  // With a sound integrity record the archive ends where the record says: a signature
  // or anything else appended behind it is never read as an entry.
  reader.recordState = ReadRecord(reader.file, reader.fileSize, &reader.record);
  reader.end = reader.fileSize;
  if (reader.recordState == kq::RecordValid && reader.fileSize - kq::kStubLength >= reader.record.archiveLength)
    reader.end = kq::kStubLength + reader.record.archiveLength;
  return 1;
}

void CloseArchiveReader(ArchiveReader& reader) {
  if (reader.file != INVALID_HANDLE_VALUE) CloseHandle(reader.file);
  reader.file = INVALID_HANDLE_VALUE;
}

int ReaderHoldsImage(ArchiveReader& reader, const void* image) {
  unsigned char headers[kImageHeaderLength];
  if (!ReadExact(reader.file, 0, headers, sizeof headers)) return 0;
  const unsigned char* mapped = static_cast<const unsigned char*>(image);
  // A loader that maps the image elsewhere than at its preferred base (as Windows does
  // for every program that allows it) writes the base it chose into the mapped header.
  const DWORD imageBase = kq::ReadLe32(headers + kPeOffsetField) + kImageBaseField;
  for (DWORD i = 0; i < kImageHeaderLength; ++i)
    if (headers[i] != mapped[i] && i - imageBase >= 4) return 0;
  return 1;
}

int CheckArchiveIntegrity(ArchiveReader& reader) {
  // The program image is always the full stub length; a shorter file was cut short.
  if (reader.fileSize < kq::kStubLength) return 0;
  if (reader.recordState == kq::RecordAbsent) return 1;
  if (reader.recordState == kq::RecordDamaged) return 0;
  // Every value the record carries must match: a version 2 record's SHA-256 as well.
  const int withSha = reader.record.version == kq::kRecordVersion2;
  uint32_t crc = 0;
  unsigned char sha[kq::kSha256Length];
  if (reader.fileSize - kq::kStubLength < reader.record.archiveLength ||
      !ChecksumsOfRange(reader.file, kq::kStubLength, reader.record.archiveLength, &crc, withSha ? sha : NULL) ||
      crc != reader.record.archiveCrc)
    return 0;
  for (DWORD i = 0; withSha && i < kq::kSha256Length; ++i)
    if (sha[i] != reader.record.archiveSha256[i]) return 0;
  return 1;
}

// The entry is checked against the archive before a target is touched; then it is read
// in blocks as it is decoded, so memory does not grow with it. Sums stay below the
// file's size, so none of them can wrap.
int ReadNextEntryHead(ArchiveReader& reader, EntryHead* head, int quiet) {
  const DWORD cursor = reader.cursor;
  if (cursor >= reader.end) return 0;  // no entry left
  const DWORD available = reader.end - cursor;
  if (available < kq::kEntryNameOffset || !ReadExact(reader.file, cursor, head->bytes, kq::kEntryNameOffset))
    return RefuseHead(reader, quiet);
  head->totalLength = kq::LoadLe32(head->bytes + kq::kEntryTotalLengthOffset);
  head->nameLength = head->bytes[kq::kEntryNameLengthOffset];
  const uint32_t headLength = kq::kEntryMinimumLength + head->nameLength;
  if (head->totalLength < headLength || head->totalLength > available ||
      !ReadExact(reader.file, cursor + kq::kEntryNameOffset, head->bytes + kq::kEntryNameOffset,
                 head->nameLength + 4))
    return RefuseHead(reader, quiet);
  head->size = kq::LoadLe32(head->bytes + kq::kEntryNameOffset + head->nameLength);
  head->streamLength = head->totalLength - headLength;
  return 1;
}

int ExtractEntryTo(ArchiveReader& reader, const EntryHead& head, const char* target, int copyMode) {
  HGLOBAL memory;
  ExtractWork* work = static_cast<ExtractWork*>(TakeMemory(sizeof(ExtractWork), &memory));
  if (work == NULL) {
    ShowError(kNoMemory, target, ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const CopyMode mode = NormalizeCopyMode(copyMode);
  const int exists = PathExists(target);
  const int keep = exists && (mode == KeepExisting || (mode == AskBeforeOverwrite && !MayOverwrite(target)));
  WriteOutcome outcome = WriteDone;
  if (keep) {
    CountPlacedBytes(head.size);  // a file kept counts as placed, so that the bar ends full
  } else {
    CreateDirectoriesAlong(target);
    // A retry writes the file again from its start, and counts it again from there.
    const unsigned long long done = g_progress.done;
    do {
      g_progress.done = g_progress.next = done;
      outcome = WriteTarget(reader, target, head, work);
    } while (outcome == WriteFellShort && MayRetry());
  }
  if (outcome == WriteDone) LogEvent(keep ? "kept " : "placed ", target);
  GiveMemory(memory);
  if (outcome == WriteDamaged) {
    // As for an entry that cannot be read whole: the cursor stays on it.
    ShowError(kFileError, target, ERROR_INVALID_DATA);
    return 0;
  }
  reader.cursor += head.totalLength;
  return outcome == WriteDone;
}

int ExtractNextEntry(ArchiveReader& reader, const char* target, int copyMode) {
  EntryHead head;
  return ReadNextEntryHead(reader, &head) && ExtractEntryTo(reader, head, target, copyMode);
}

int VisitNextHeads(ArchiveReader& reader, int count, int (*visit)(const EntryHead& head)) {
  const DWORD start = reader.cursor;
  int result = 1;
  EntryHead head;
  // Quietly: a damaged head is told of once, where placement reaches it.
  for (int i = 0; i < count && result && ReadNextEntryHead(reader, &head, 1); ++i) {
    result = visit(head);
    reader.cursor += head.totalLength;
  }
  reader.cursor = start;
  return result;
}

namespace {

DWORD g_entriesKb;  // SpaceOfNextEntries' sum

int AddEntrySpace(const EntryHead& head) {
  const DWORD sum = g_entriesKb + ClusterKb(head.size);
  g_entriesKb = sum < g_entriesKb ? 0xFFFFFFFF : sum;
  return 1;
}

}  // namespace

DWORD SpaceOfNextEntries(ArchiveReader& reader, int count) {
  g_entriesKb = 0;
  VisitNextHeads(reader, count, AddEntrySpace);
  return g_entriesKb;
}

int CopyStubTo(ArchiveReader& reader, const char* target) {
  const int exists = PathExists(target);
  if (exists) {
    // A size that cannot be had counts as none; one of 4 GiB or more is larger.
    DWORD size = 0;
    HANDLE existing = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
    if (existing != INVALID_HANDLE_VALUE) {
      size = FileSizeOf(existing);
      CloseHandle(existing);
    }
    if (size > kq::kStubLength) {
      LogEvent("kept ", target);
      return 1;
    }
  }
  char temporary[kTemporaryCapacity];
  HANDLE out = CreateTemporaryFor(target, temporary);
  if (out == INVALID_HANDLE_VALUE) return 0;
  unsigned char block[kCopyBlock];
  int ok = SeekTo(reader.file, 0);
  for (DWORD remaining = kq::kStubLength; ok && remaining > 0;) {
    DWORD chunk = remaining < kCopyBlock ? remaining : kCopyBlock;
    ok = ReadWhole(reader.file, block, chunk);
    // A signed installer's header names a certificate table behind the archive; the
    // copy ends with the stub, so that entry would point past its end.
    if (ok && remaining == kq::kStubLength) kq::ClearOuterCertificateEntry(block, chunk, kq::kStubLength);
    ok = ok && WriteExact(out, block, chunk);
    remaining -= chunk;
  }
  CloseHandle(out);
  if (!CompleteTemporary(temporary, target, ok)) return 0;
  LogEvent("placed ", target);
  return 1;
}
