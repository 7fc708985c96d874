// Where kqpack finds its default stub: beside the executable (the build tree, and the
// Windows kqpack.exe), else in ../share/kqsetup/ (an installed kqpack in PREFIX/bin).
#ifndef KQPACK_STUB_LOCATION_H
#define KQPACK_STUB_LOCATION_H

#include <string>

namespace kqpack {

// The first of the two places that holds kqstub.exe; the one beside the executable when
// neither does, so that the error names it.
std::string DefaultStubPath();

}  // namespace kqpack

#endif
