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
# The upgrade test runs the earlier uninstaller (the e2e tests' fixture) too.
set_property(TEST wine.upgrade_test APPEND PROPERTY ENVIRONMENT
             "KQ_EARLIER_STUB=${PROJECT_SOURCE_DIR}/tests/win/fixtures/kqstub-e6c9129.exe")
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
    ENVIRONMENT "KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_EXAMPLE=${KQ_EXAMPLE_SETUP};KQ_EXAMPLE_SOURCES=${KQ_EXAMPLE_DIR};KQ_AUTOPILOT=${KQ_WIN_BINARY_DIR}/tests/win/autopilot.exe;KQ_EARLIER_STUB=${PROJECT_SOURCE_DIR}/tests/win/fixtures/kqstub-e6c9129.exe")
endforeach()
# Wine takes its ANSI code page from the locale: this one runs under code page 932.
set_property(TEST wine.codepage_test APPEND PROPERTY ENVIRONMENT "LC_ALL=ja_JP.UTF-8")

# The scale tests, each under the locale of its code page; the code page tests install
# products that the host's kqpack packs with --codepage first.
set(KQ_WINE_LOCALE_1252 en_US.UTF-8)
set(KQ_WINE_LOCALE_1250 pl_PL.UTF-8)
set(KQ_WINE_LOCALE_932 ja_JP.UTF-8)
set(KQ_CODEPAGE_PRODUCTS "${CMAKE_BINARY_DIR}/codepage-products")
add_test(NAME wine.scale.codepage_products
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/codepage_products.sh" $<TARGET_FILE:kqpack>
                 "${KQ_WIN_BINARY_DIR}/kqstub.exe" "${KQ_CODEPAGE_PRODUCTS}")
set_tests_properties(wine.scale.codepage_products PROPERTIES
  LABELS "wine;scale" FIXTURES_SETUP kq_codepage_products)
foreach(entry IN LISTS KQ_WIN_SCALE_TESTS)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 test)
  list(GET parts 1 codepage)
  set(name wine.scale.${test}.cp${codepage})
  add_test(NAME ${name}
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                   "${KQ_WIN_BINARY_DIR}/tests/win/${KQ_WIN_SCALE_PROGRAM}.exe" "--gtest_filter=${test}")
  set_tests_properties(${name} PROPERTIES
    LABELS "wine;scale"
    TIMEOUT 900
    ENVIRONMENT "KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_WINE_LOCALE=${KQ_WINE_LOCALE_${codepage}};KQ_EXPECTED_ACP=${codepage};KQ_CODEPAGE_PRODUCTS=${KQ_CODEPAGE_PRODUCTS}"
    # A filter that matches no test would end with 0 as well.
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
  if(test MATCHES "^CodePageNames\\.")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kq_codepage_products)
  endif()
endforeach()

# Placement's progress: the program's own tests, then its end-to-end run on a product
# that the host's kqpack packs first (300,000,000 bytes in one file and 100 small files).
add_test(NAME wine.progress_test
         COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                 "${KQ_WIN_BINARY_DIR}/tests/win/${KQ_WIN_PROGRESS_PROGRAM}.exe" "--gtest_filter=-ProgressEndToEnd.*")
set_tests_properties(wine.progress_test PROPERTIES LABELS wine TIMEOUT 600)
set(KQ_PROGRESS_PRODUCT "${CMAKE_BINARY_DIR}/progress-product")
add_test(NAME wine.e2e.progress_product
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/progress_product.sh" $<TARGET_FILE:kqpack>
                 "${KQ_WIN_BINARY_DIR}/kqstub.exe" "${KQ_PROGRESS_PRODUCT}")
set_tests_properties(wine.e2e.progress_product PROPERTIES
  LABELS "wine;e2e" FIXTURES_SETUP kq_progress_product)
add_test(NAME wine.e2e.progress
         COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                 "${KQ_WIN_BINARY_DIR}/tests/win/${KQ_WIN_PROGRESS_PROGRAM}.exe" "--gtest_filter=ProgressEndToEnd.*")
set_tests_properties(wine.e2e.progress PROPERTIES
  LABELS "wine;e2e"
  TIMEOUT 600
  FIXTURES_REQUIRED kq_progress_product
  ENVIRONMENT "KQ_PROGRESS_PRODUCT=${KQ_PROGRESS_PRODUCT}/setup.exe"
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")

# The example in a prefix of each kind (KQ_WINEARCH, read by scripts/wine-env.sh).
foreach(arch IN LISTS KQ_WIN_PREFIX_ARCHES)
  foreach(test IN LISTS KQ_WIN_PREFIX_TESTS)
    # A name without its suite's is the example's (Prefix).
    set(_kq_filter "${test}")
    if(NOT test MATCHES "\\.")
      set(_kq_filter "Prefix.${test}")
    endif()
    add_test(NAME wine.${arch}.${test}
             COMMAND "${PROJECT_SOURCE_DIR}/scripts/wine-test.sh"
                     "${KQ_WIN_BINARY_DIR}/tests/win/${KQ_WIN_PREFIX_PROGRAM}.exe"
                     "--gtest_filter=${_kq_filter}")
    set_tests_properties(wine.${arch}.${test} PROPERTIES
      LABELS "wine;e2e;${arch}"
      TIMEOUT 600
      ENVIRONMENT "KQ_WINEARCH=${arch};KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_EXAMPLE=${KQ_EXAMPLE_SETUP}")
  endforeach()
endforeach()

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
