// Setup's switches, read from the command tail: /S, /D=<path> (last and taken whole, or
// quoted) and /?.
#include <gtest/gtest.h>

#include <string>

#include "driver/switches.h"

namespace {

TEST(SetupSwitches, AreReadFromTheCommandTail) {
  const struct {
    const char* row;
    const char* tail;
    int silent;
    int help;
    const char* directory;  // nullptr: no /D=
  } rows[] = {
      {"no tail", "", 0, 0, nullptr},
      {"blanks only", "  \t ", 0, 0, nullptr},
      {"/S", "/S", 1, 0, nullptr},
      {"/s in small letters", "/s", 1, 0, nullptr},
      {"/S among blanks", "  /S  ", 1, 0, nullptr},
      {"/D= with blanks, to the end", "/D=C:\\Program Files\\My App", 0, 0, "C:\\Program Files\\My App"},
      {"/d= in small letters", "/d=C:\\App", 0, 0, "C:\\App"},
      {"/S then /D=", "/S /D=C:\\Program Files\\App", 1, 0, "C:\\Program Files\\App"},
      {"trailing blanks stay in /D=", "/D=C:\\App  ", 0, 0, "C:\\App  "},
      {"/S after /D= is part of the path", "/D=C:\\App /S", 0, 0, "C:\\App /S"},
      // Quoted, as Windows users write a path with blanks: the quotes go, and the
      // switches after the closing quote are read.
      {"/D=\"...\"", "/D=\"C:\\KQ Spaced Dir\"", 0, 0, "C:\\KQ Spaced Dir"},
      {"\"/D=...\"", "\"/D=C:\\KQ Spaced Dir\"", 0, 0, "C:\\KQ Spaced Dir"},
      {"/S \"/D=...\"", "/S \"/D=C:\\KQ Spaced Dir\"", 1, 0, "C:\\KQ Spaced Dir"},
      {"\"/d=...\" then /S", "\"/d=C:\\KQ Dir\" /S", 1, 0, "C:\\KQ Dir"},
      {"/D=\"...\" then blanks", "/S /D=\"C:\\App\"  ", 1, 0, "C:\\App"},
      {"an empty quoted /D=", "\"/D=\"", 0, 0, ""},
      // What looks like /D= but cannot be taken names the empty path (refused later).
      {"no closing quote", "/S \"/D=C:\\KQ Dir", 1, 0, ""},
      {"no closing quote after =", "/D=\"C:\\KQ Dir", 0, 0, ""},
      {"text right after the closing quote", "/D=\"C:\\App\"x", 0, 0, ""},
      {"a quote inside the path", "/D=C:\\A\"pp", 0, 0, ""},
      {"a quote inside a quoted path", "\"/D=C:\\A\"pp\"", 0, 0, ""},
      {"a later /D= after a quoted one is refused too", "\"/D=C:\\A\" /D=C:\\B\"", 0, 0, ""},
      {"an empty /D=", "/S /D=", 1, 0, ""},
      {"unknown switches are passed over", "/X /SILENT -S S /Sx /S", 1, 0, nullptr},
      {"unknown words before /D=", "foo /D=C:\\App", 0, 0, "C:\\App"},
      {"/D= only at the start of a word", "x/D=C:\\App", 0, 0, nullptr},
      {"/D without = is no directory", "/D C:\\App", 0, 0, nullptr},
      {"/?", "/?", 0, 1, nullptr},
      {"/? with the others", "/S /? /D=C:\\App", 1, 1, "C:\\App"},
      {"/?? is no switch", "/??", 0, 0, nullptr},
      {"a tab between switches", "/S\t/D=C:\\App", 1, 0, "C:\\App"},
  };
  for (const auto& row : rows) {
    SetupSwitches switches = {7, 7, "sentinel", 7};
    ParseSetupSwitches(row.tail, &switches);
    EXPECT_EQ(row.silent, switches.silent) << row.row;
    EXPECT_EQ(row.help, switches.help) << row.row;
    if (row.directory == nullptr) {
      EXPECT_EQ(nullptr, switches.directory) << row.row;
    } else {
      ASSERT_NE(nullptr, switches.directory) << row.row;
      EXPECT_EQ(row.directory, std::string(switches.directory, switches.directoryLength)) << row.row;
      // A path that is taken is the tail's own text, not a copy.
      if (switches.directoryLength != 0) {
        EXPECT_GE(switches.directory, row.tail) << row.row;
        EXPECT_LE(switches.directory + switches.directoryLength, row.tail + std::string(row.tail).size()) << row.row;
      }
    }
  }
}

}  // namespace
