// The one reader of the program's own file. Setup opens it once, before anything is
// written, and every read of the run goes through that handle: the integrity check, the
// script, the license, each payload file and the uninstaller copy. The file stays open
// for reading only, with writers shut out, so what was checked is what is unpacked.
//
//   ArchiveReader reader;
//   OpenArchiveReader(reader, path);      // cursor at entry 0, the archive's end found
//   CheckArchiveIntegrity(reader);        // before anything is written
//   ExtractNextEntry(reader, target, Overwrite);          // script, license ...
//   ReadNextEntryHead(reader, &head) ... ExtractEntryTo(reader, head, target, mode);
//   CopyStubTo(reader, uninstaller);
#ifndef KQSETUP_ARCHIVE_READER_H
#define KQSETUP_ARCHIVE_READER_H

#include <windows.h>

#include "codec/format.h"
#include "codec/integrity.h"

// The copy modes of the script's [Copymode] section: how an entry meets a target that
// is already there. Any other number behaves as Overwrite.
enum CopyMode {
  Overwrite = 1,
  AskBeforeOverwrite = 2,
  KeepExisting = 3
};

// Any copy mode but 2 and 3 behaves as Overwrite.
CopyMode NormalizeCopyMode(int mode);

struct ArchiveReader {
  HANDLE file;        // the program's own file, read only, writers shut out
  const char* path;   // its path, as the opener gave it (named in "File Error!")
  DWORD fileSize;     // its size; a file of 4 GiB or more counts as 4 GiB - 1
  DWORD end;          // where the entries end: the integrity record's end, else the file's
  DWORD cursor;       // file offset of the next entry
  kq::RecordState recordState;  // the integrity record as read at opening
  kq::IntegrityRecord record;   // its values, when it is valid
};

// Setup's reader of its own file, open from before the integrity check to the end.
extern ArchiveReader g_archive;

// The entry at the cursor, as far as the header goes.
struct EntryHead {
  unsigned char bytes[kq::kEntryNameOffset + 255 + 4];  // the header up to the stream
  uint32_t totalLength;   // the whole entry
  uint32_t nameLength;    // bytes of the stored name at kEntryNameOffset (no terminator)
  uint32_t size;          // the decoded size
  uint32_t streamLength;  // bytes of the LZHUF stream
};

// Opens `programPath` for reading, shared with readers only, and puts the cursor at
// entry 0; the path must last as long as the reader. Returns 0 when the file cannot be
// opened.
int OpenArchiveReader(ArchiveReader& reader, const char* programPath);
void CloseArchiveReader(ArchiveReader& reader);

// 1 when the file's first 1,024 bytes (the PE headers, the integrity record among them)
// are those of `image`, the program as the loader mapped it, but for the image base the
// loader writes when it maps the image elsewhere: the file opened is then the program
// that runs, not another one put at its path before it was opened.
int ReaderHoldsImage(ArchiveReader& reader, const void* image);

// 1 when the file carries no integrity record, or one whose archive is there whole with
// a matching CRC-32 and, for a version 2 record, SHA-256; 0 when the file is shorter than
// the stub itself, the record is damaged (an archive shorter than two entries among
// that), the file is shorter than the record says, a digest differs or the file cannot
// be read through. Reads in blocks of 64 KiB from one block of memory obtained for the
// check (68 KiB); without that memory the check fails as well.
int CheckArchiveIntegrity(ArchiveReader& reader);

// Reads and checks the header of the entry at the cursor: it must lie whole inside the
// archive and hold its name and size. Returns 0 silently when no entry is left, and 0
// after "File Error!" (naming the program's file, base/failure.h) when the entry cannot
// be read whole, or silently when `quiet` (a walk that placement follows, which reports
// it). The cursor stays.
int ReadNextEntryHead(ArchiveReader& reader, EntryHead* head, int quiet = 0);

// Decodes the entry whose head was just read to `target` in copy mode `copyMode`
// (normalized), and moves the cursor to the next entry; writes "placed" or "kept" to
// the run's log. The bytes go to a temporary
// file beside the target, which replaces it only once it is whole (base/replacement.h):
// on any failure the target is as it was. Returns 1 when the entry was written or an
// existing target kept, 0 on failure: no memory ("Can't get memory!"), a damaged stream
// ("File Error!"; the cursor stays), or a target that could not be replaced (a full
// disk, a target in use, a path with no room for the temporary name; the cursor moves
// on; the target and the system's reason are noted, base/failure.h). A target that
// another program holds asks Retry or Cancel (not under /S), and Retry writes it again.
int ExtractEntryTo(ArchiveReader& reader, const EntryHead& head, const char* target, int copyMode);

// ReadNextEntryHead, then ExtractEntryTo.
int ExtractNextEntry(ArchiveReader& reader, const char* target, int copyMode);

// Runs `visit` on the heads of the `count` entries from the cursor on, read quietly (a
// damaged one is told of where placement reaches it), until a visit returns 0 or a head
// cannot be read; the cursor stays. Returns what the last visit returned, 1 when there
// was none.
int VisitNextHeads(ArchiveReader& reader, int count, int (*visit)(const EntryHead& head));

// The KiB the `count` entries from the cursor on take once placed (base/disk_space.h),
// read quietly from their heads, up to one that cannot be read; the cursor stays.
DWORD SpaceOfNextEntries(ArchiveReader& reader, int count);

// Copies the first kStubLength bytes of the file (the program image) to `target`,
// unless a larger file is there already (a newer uninstaller, which stays), through a
// temporary file as ExtractEntryTo writes. Returns 1 when the copy is there whole or the
// larger file kept; 0 when the earlier file, if any, stays as it was.
int CopyStubTo(ArchiveReader& reader, const char* target);

#endif
