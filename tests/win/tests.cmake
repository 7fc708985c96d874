# The Windows-side test programs, each run under Wine in a prefix of its own. Read by
# the cross tree (to build them) and by the host tree (to run them through CTest).
set(KQ_WIN_TESTS
  startup_test
  packed_stub_test
  backdrop_test
  switches_test
  extract_test
  script_test
  placement_test
  registry_test
  shortcuts_test
  shell_refresh_test
  uninstall_test
  example_test
  resources_test
  wizard_test
  codepage_test
  integrity_test
  damage_sweep_test
  signing_test
  manifest_test
  faults_test
  disk_full_test
  failures_test
  upgrade_test
  setup_log_test)

# The full-disk test mounts a tmpfs; where it cannot (no right to mount) it ends with
# this code, which CTest reports as skipped. Set once the host tree has made the test.
set(KQ_WIN_SKIP_RETURN_CODE 77)
if(DEFINED KQ_WIN_BINARY_DIR)
  cmake_language(DEFER CALL set_tests_properties wine.disk_full_test PROPERTIES
                 SKIP_RETURN_CODE ${KQ_WIN_SKIP_RETURN_CODE})
endif()

# The end-to-end program: built like the others, but each of its tests runs as a CTest
# test of its own (wine.e2e.<test>) in a prefix of its own, so that they run side by side.
set(KQ_WIN_E2E_PROGRAM e2e_test)
set(KQ_WIN_E2E_TESTS
  TheExampleInstallsCompletelyAndUninstallsCompletely
  CancelOrExitSetupInstallsNothing
  APlacementFailureShowsSetupErrorAndEnds
  EightFilesAndTwoLinksTakeTheirKeysAndALargerUninstallerStays
  ReinstallingReplacesTheLogAndTheLicense
  SilentSetupLeavesWhatAnInteractiveOneLeavesAndShowsNoWindow
  TheDirectorySwitchFillsTheWizardsEdit
  SilentSetupReplacesAFileOfCopyModeTwo
  ExitCodesOfSwitchedRuns
  AnInstallDirectoryWhoseLogPathsWouldNotComeBackWholeIsRefused
  TheCompletionMessageHoldsALongNameWhole
  TheAutopilotFailsAnUninstallThatEndsWithAnError
  TheProgramFileCannotBeReplacedWhileSetupRuns
  TheEntryCarriesTheDetailsWindowsShows
  VariablesInTheDirectoryAreExpandedOnce
  AnEarlierUninstallerRemovesASmallLogAndLeavesALargerOneWhole)

# Placement's progress: its own tests run as wine.progress_test, its end-to-end run on a
# large product as wine.e2e.progress (cmake/WineTests.cmake).
set(KQ_WIN_PROGRESS_PROGRAM progress_test)

# Many files and names in code pages: built like the others; each test runs as a CTest
# test of its own (wine.scale.<test>.cp<N>) in a prefix whose ANSI code page is N, set
# through its locale (cmake/WineTests.cmake).
set(KQ_WIN_SCALE_PROGRAM many_files_test)
set(KQ_WIN_SCALE_TESTS
  ManyFiles.InstalledThroughTheWizardAndRemovedCompletely:1252
  ManyFiles.InstalledThroughTheWizardAndRemovedCompletely:932
  ManyFiles.InstalledSilentlyAndRemovedSilently:1252
  ManyFiles.InstalledSilentlyAndRemovedSilently:932
  LegacyLogs.EveryLetterAnEarlierSetupTookIsRemoved:1252
  LegacyLogs.EveryLetterAnEarlierSetupTookIsRemoved:932
  CodePageNames.EachProductInstallsWhereItsNamesExistAndIsRefusedElsewhere:1252
  CodePageNames.EachProductInstallsWhereItsNamesExistAndIsRefusedElsewhere:1250
  CodePageNames.EachProductInstallsWhereItsNamesExistAndIsRefusedElsewhere:932)

# The example product in a 64-bit prefix (setup under WOW64) and, for comparison, in a
# 32-bit one: each test runs as wine.<arch>.<test>, in a prefix of that kind of its own.
set(KQ_WIN_PREFIX_PROGRAM win64_test)
set(KQ_WIN_PREFIX_ARCHES win64 win32)
set(KQ_WIN_PREFIX_TESTS
  TheWizardInstallsTheExampleAndAddRemoveProgramsRemovesIt
  SilentSetupInstallsTheExampleAndAddRemoveProgramsRemovesIt
  PerUser.TheWizardInstallsForTheUserAndAddRemoveProgramsRemovesIt
  PerUser.SilentSetupInstallsForTheUserAndAddRemoveProgramsRemovesIt
  PerUser.NeitherUninstallerTakesTheOtherScopesLog)
