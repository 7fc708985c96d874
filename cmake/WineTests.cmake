# Runs every Windows-side test program under Wine, each in a throw-away prefix on its own
# virtual display (scripts/wine-test.sh), as part of the host's CTest.
include("${PROJECT_SOURCE_DIR}/tests/win/tests.cmake")
foreach(test IN LISTS KQ_WIN_TESTS)
  add_test(NAME wine.${test}
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                   "${KQ_WIN_BINARY_DIR}/tests/win/${test}.exe")
  set_tests_properties(wine.${test} PROPERTIES
    LABELS wine
    TIMEOUT 600
    ENVIRONMENT "KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_PLANTED_COMCTL32=${KQ_WIN_BINARY_DIR}/tests/win/planted/comctl32.dll;KQ_EXAMPLE=${KQ_EXAMPLE_SETUP};KQ_EXAMPLE_SOURCES=${KQ_EXAMPLE_DIR}")
endforeach()
# The wizard test plants a comctl32.dll that Wine is told to prefer to its own.
# Native DLLs first for the names the planted-library tests plant (Wine reads the
# overrides once per prefix, not from a child's environment).
set_property(TEST wine.wizard_test APPEND PROPERTY ENVIRONMENT
             "KQ_WINEDLLOVERRIDES=comctl32,uxtheme,dwmapi,version,imm32,zlib1=n,b")
foreach(test IN LISTS KQ_WIN_E2E_TESTS)
  add_test(NAME wine.e2e.${test}
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                   "${KQ_WIN_BINARY_DIR}/tests/win/${KQ_WIN_E2E_PROGRAM}.exe"
                   "--gtest_filter=EndToEnd.${test}")
  set_tests_properties(wine.e2e.${test} PROPERTIES
    LABELS "wine;e2e"
    TIMEOUT 600
    ENVIRONMENT "KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_EXAMPLE=${KQ_EXAMPLE_SETUP};KQ_EXAMPLE_SOURCES=${KQ_EXAMPLE_DIR};KQ_AUTOPILOT=${KQ_WIN_BINARY_DIR}/tests/win/autopilot.exe")
endforeach()
# Wine takes its ANSI code page from the locale: this one runs under code page 932.
set_property(TEST wine.codepage_test APPEND PROPERTY ENVIRONMENT "LC_ALL=ja_JP.UTF-8")

# The stub is exactly the stub length and imports nothing but Windows system DLLs.
add_test(NAME stub.image
         COMMAND "${CMAKE_COMMAND}" "-DSTUB=${KQ_WIN_BINARY_DIR}/kqstub.exe"
                 "-DLENGTH=${KQ_STUB_LENGTH}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckStub.cmake")

# The padding step refuses an image larger than the stub length, naming the problem.
add_test(NAME stub.padding_refuses_a_larger_image
         COMMAND "${CMAKE_COMMAND}" "-DINPUT=$<TARGET_FILE:kqpack>"
                 "-DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/oversized-stub.exe"
                 "-DLENGTH=${KQ_STUB_LENGTH}" -P "${PROJECT_SOURCE_DIR}/cmake/PadStub.cmake")
set_tests_properties(stub.padding_refuses_a_larger_image PROPERTIES
  PASS_REGULAR_EXPRESSION "does not fit the stub length")
