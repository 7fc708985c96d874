// The one program-wide record of setup: what the install sequence, the wizard and the
// backdrop share.
#ifndef KQSETUP_BASE_SETUP_STATE_H
#define KQSETUP_BASE_SETUP_STATE_H

#include <windows.h>

// Texts are single-byte ANSI in buffers of 256 characters; a value read from the
// script arrives with at most 254 characters.
const unsigned kTextCapacity = 256;
// The install directory may hold 259 characters; paths below it must still fit 255.
const unsigned kInstallDirCapacity = 260;
// "<AppName> Setup" with the finish page's sentence appended: a 254-character name,
// " Setup" and " is ready to finish the installation." with room to spare.
const unsigned kTitleCapacity = 300;

// Exit codes of the process, for the callers that read them (deployment tools).
const int kExitSuccess = 0;    // installed; removed completely; the switches listed
const int kExitCancelled = 1;  // the wizard cancelled, the license refused, the removal declined
const int kExitFailed = 2;     // a damaged installer, a failed placement, a bad /D= path

struct SetupState {
  HINSTANCE moduleHandle;              // the program's module; finds its own file
  char installDir[kInstallDirCapacity];  // where the application goes
  char workDir[kTextCapacity];         // setup's own folder for the script and the license
  char scriptPath[kTextCapacity];      // Uninstal.inf in the work folder
  char titleText[kTitleCapacity];      // "<AppName> Setup": wizard caption and backdrop title
  char appName[kTextCapacity];         // [Install] AppName
  char appBy[kTextCapacity];           // [Install] AppBy
  char defaultDir[kTextCapacity];      // [Install] DefDir
  char licensePath[kTextCapacity];     // License.txt in the work folder
  int licenseAccepted;                 // 1 once the license has been accepted
  int silent;                          // 1 under /S: no window and no message box
  const char* directorySwitch;         // the /D= path inside the command tail, or 0
  int exitCode;                        // what the process ends with (kExit...)
  UINT codePage;                       // the code page the installer's texts were packed in; 0: ASCII
  int perUser;                         // 1 for an installer for one user (its manifest asks for no elevation)
};

extern SetupState g_setup;

#endif
