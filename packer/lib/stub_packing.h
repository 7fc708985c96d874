// Packs the linked stub's code: the bytes of its section kq::kPackedCodeName and their base
// relocations go into one LZHUF stream, appended with its trailer to the start-up's
// section kq::kStartUpName, and the code's section keeps only its place in memory (see
// codec/packed_code.h for what the stub does with them at start-up). The relocations of
// the other sections move to the start-up's section too, and their own section goes.
// Every other section keeps its bytes; those behind the code move up in the file.
#ifndef KQPACK_STUB_PACKING_H
#define KQPACK_STUB_PACKING_H

#include <string>

#include "archive.h"

namespace kqpack {

struct PackedStubSizes {
  uint32_t codeLength;        // the code, unpacked
  uint32_t relocationLength;  // its base relocations, which go into the stream behind it
  uint32_t streamLength;      // the stream
};

// The packed image of the linked 32-bit PE image `image`. PackError naming `path` when
// it is no such image, has no section to pack or is packed already, does not end with the
// start-up's section and the base relocations, has more relocations in the code than the
// stub unpacks, has headers that reach into the integrity record's area, or when
// the stream does not decode back to the code.
Bytes PackStubImage(const Bytes& image, const std::string& path, PackedStubSizes* sizes);

}  // namespace kqpack

#endif
