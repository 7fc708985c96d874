// The switches of setup's command tail, for installing without a person at the screen:
//   /S          silent: no wizard, no backdrop, no message boxes
//   /D=<path>   the install directory: everything after "/D=" to the end of the tail,
//               blanks included; or quoted, "/D=<path>" or /D="<path>", when switches
//               may follow it
//   /?          a message box listing the switches, and nothing installed
//   /LOG=<path> a plain-text log of the run (base/run_log.h) written to <path>: up to
//               the next blank, or quoted, /LOG="<path>" or "/LOG=<path>"; before /D=
// Switches are matched without regard to case, in any order; words that are no switch
// of these are passed over, as the tail always was.
#ifndef KQSETUP_DRIVER_SWITCHES_H
#define KQSETUP_DRIVER_SWITCHES_H

// A log path as the user wrote it, and a NUL.
const unsigned kLogPathCapacity = 260;

struct SetupSwitches {
  int silent;             // /S
  int help;               // /?
  const char* directory;  // the path of /D= inside the tail; 0 when there is none, ""
                          // when the /D= cannot be taken
  unsigned directoryLength;  // its length (the closing quote and what follows not counted)
  int logGiven;           // /LOG= came: 1 with the path in logPath, -1 when it cannot be
                          // taken (empty, too long, a quote out of place)
  char logPath[kLogPathCapacity];
};

// Reads the switches of `tail` (the command tail as the start-up hands it over).
void ParseSetupSwitches(const char* tail, SetupSwitches* switches);

#endif
