// The generated conversion tables (make_code_page_tables.py writes their definitions).
// Bytes below 0x80 are ASCII in every code page listed and have no entries.
#ifndef KQPACK_CODE_PAGE_TABLES_H
#define KQPACK_CODE_PAGE_TABLES_H

#include <cstdint>

namespace kqpack {
namespace code_page_tables {

struct PageTables {
  unsigned number;          // the Windows code page number
  const uint16_t* single;   // bytes 0x80..0xFF alone: the character (BMP), 0 for none
  const uint8_t* leads;     // the lead bytes of a double-byte code page, ascending
  unsigned leadCount;       // 0 for a single-byte code page
  const uint16_t* doubles;  // per lead byte in `leads` order, kTrailCount characters (0 for none)
  const uint32_t* encode;   // (character << 16) | bytes, ascending; bytes > 0xFF are a lead and a trail
  unsigned encodeCount;
};

extern const unsigned kTrailFirst;  // the first trail byte the tables cover
extern const unsigned kTrailCount;  // from kTrailFirst to 0xFF
extern const PageTables kPages[];
extern const unsigned kPageCount;

}  // namespace code_page_tables
}  // namespace kqpack

#endif
