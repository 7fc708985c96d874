// Setup's switches, read from the command tail: /S, /D=<path> (last, taken whole) and /?.
#include <gtest/gtest.h>

#include <string>

#include "driver/switches.h"

namespace {

// Runs each row's tail through ParseSetupSwitches and compares all three results, naming the row
// in a failure. A row's null directory means the switch must be absent, while an empty string
// means it was given with nothing after it.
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
      {"quotes stay in /D=", "/D=\"C:\\App\"", 0, 0, "\"C:\\App\""},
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
    // Every field starts with a value no row expects, so a parser that leaves one unset fails even
    // where 0 or null is due.
    SetupSwitches switches = {7, 7, "sentinel"};
    ParseSetupSwitches(row.tail, &switches);
    EXPECT_EQ(row.silent, switches.silent) << row.row;
    EXPECT_EQ(row.help, switches.help) << row.row;
    if (row.directory == nullptr) {
      EXPECT_EQ(nullptr, switches.directory) << row.row;
    } else {
      // Fatal, unlike the other checks, because the ones below read through this pointer; a null
      // here ends the whole test and skips the remaining rows.
      ASSERT_NE(nullptr, switches.directory) << row.row;
      EXPECT_STREQ(row.directory, switches.directory) << row.row;
      // The path is the tail's own text, not a copy.
      EXPECT_GE(switches.directory, row.tail) << row.row;
      // The bound includes the terminating NUL: for "/S /D=", six characters long, the empty path
      // can only be tail + 6.
      EXPECT_LE(switches.directory, row.tail + std::string(row.tail).size()) << row.row;
    }
  }
}

}  // namespace
