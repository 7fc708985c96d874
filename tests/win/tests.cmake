# The Windows-side test programs, each run under Wine in a prefix of its own. Read by
# the cross tree (to build them) and by the host tree (to run them through CTest).
set(KQ_WIN_TESTS
  startup_test
  backdrop_test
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
  codepage_test)
