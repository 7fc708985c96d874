// Stored names and how they are judged: the one table run against kqpack (host tests)
// and against the stub's placement (Windows-side tests), so that both refuse alike.
#ifndef KQSETUP_TESTS_COMMON_STORED_NAME_CASES_H
#define KQSETUP_TESTS_COMMON_STORED_NAME_CASES_H

#include <string>
#include <vector>

#include "codec/format.h"

// A table of stored names with the verdicts expected for them, shared by two kinds of tests. A row
// pairs one name with the fault code of the placement rule and with a piece of the packer's
// refusal text. The two verdicts agree throughout: the rows that carry kq::NamePlaceable are
// exactly the rows whose text is nullptr. A test walks the vector, feeds the name to the side it
// covers and compares that side's column, so a new row needs both columns filled in.
struct StoredNameCase {
  std::string name;
  kq::StoredNameFault fault;  // what the stub's rule finds; NamePlaceable: setup places it
  const char* packerRule;     // a part of kqpack build's refusal; nullptr: it builds
};

// The near misses matter as much as the faults: "COM10.txt" and "LPT0" pass while "COM1" and
// "lpt9" do not. Where a name could break several rules, the row fixes which one is reported:
// "C:\a.txt" gives the colon, ".." the parent step rather than the trailing dot, and "CON .txt"
// the device name. The name with a NUL is built with its length, 3, because a plain literal would
// end at the NUL.
inline std::vector<StoredNameCase> StoredNameCases() {
  return {
      {"a.txt", kq::NamePlaceable, nullptr},
      {"dir\\sub\\a.txt", kq::NamePlaceable, nullptr},
      {"..a", kq::NamePlaceable, nullptr},
      {"a..b\\c", kq::NamePlaceable, nullptr},
      {".profile", kq::NamePlaceable, nullptr},
      {" lead.txt", kq::NamePlaceable, nullptr},
      {"CONFIG.SYS", kq::NamePlaceable, nullptr},
      {"console\\nullify.txt", kq::NamePlaceable, nullptr},
      {"COM10.txt", kq::NamePlaceable, nullptr},
      {"LPT0", kq::NamePlaceable, nullptr},
      {"auxiliary.dat", kq::NamePlaceable, nullptr},
      {"", kq::NameEmpty, "it is empty"},
      {"\\a.txt", kq::NameAbsolute, "absolute path"},
      {"/a.txt", kq::NameAbsolute, "absolute path"},
      {"C:\\a.txt", kq::NameHasColon, "':'"},
      {"a.txt:stream", kq::NameHasColon, "':'"},
      {"a\x01.txt", kq::NameHasControl, "control character"},
      {std::string("a\0b", 3), kq::NameHasControl, "control character"},
      {"tab\tname", kq::NameHasControl, "control character"},
      {"..\\a.txt", kq::NameHasParentStep, "'..' step"},
      {"..", kq::NameHasParentStep, "'..' step"},
      {"dir\\..\\a.txt", kq::NameHasParentStep, "'..' step"},
      {"dir\\..", kq::NameHasParentStep, "'..' step"},
      {"dir/../a.txt", kq::NameHasParentStep, "'..' step"},
      {"sub\\.", kq::NameHasDotStep, "'.' step"},
      {".\\a.txt", kq::NameHasDotStep, "'.' step"},
      {"a\\.\\b.txt", kq::NameHasDotStep, "'.' step"},
      {"CON", kq::NameHasDevice, "device name"},
      {"nul", kq::NameHasDevice, "device name"},
      {"docs\\NUL.txt", kq::NameHasDevice, "device name"},
      {"Prn.log", kq::NameHasDevice, "device name"},
      {"aux\\readme.txt", kq::NameHasDevice, "device name"},
      {"COM1", kq::NameHasDevice, "device name"},
      {"bin\\com9.dll", kq::NameHasDevice, "device name"},
      {"LPT1.tar.gz", kq::NameHasDevice, "device name"},
      {"lpt9", kq::NameHasDevice, "device name"},
      {"CON .txt", kq::NameHasDevice, "device name"},
      {"a.", kq::NameStepEndsInDotOrBlank, "ends in a dot or a blank"},
      {"a ", kq::NameStepEndsInDotOrBlank, "ends in a dot or a blank"},
      {"dir.\\a.txt", kq::NameStepEndsInDotOrBlank, "ends in a dot or a blank"},
      {"dir \\a.txt", kq::NameStepEndsInDotOrBlank, "ends in a dot or a blank"},
      {"...", kq::NameStepEndsInDotOrBlank, "ends in a dot or a blank"},
  };
}

#endif
