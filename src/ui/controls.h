// Resource and control numbers shared by the wizard's pages, the browser and res/setup.rc.
#ifndef KQSETUP_UI_CONTROLS_H
#define KQSETUP_UI_CONTROLS_H

const int kIconResource = 300;

const int kWelcomeTemplate = 102;
const int kDirectoryTemplate = 107;
const int kFinishTemplate = 101;

const int kIdPageText = 1003;      // welcome and finish pages: the first text
const int kIdPageHint = 1004;      // welcome and finish pages: the second text
const int kIdDirectoryEdit = 1024;  // directory page: the install directory
const int kIdBrowse = 1007;        // directory page: Browse
const int kIdSpaceText = 1025;     // directory page: the room needed and free

#endif
