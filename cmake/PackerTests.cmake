# Tests of kqpack as it is shipped: installed into a scratch prefix, packaged by CPack,
# used through its CMake package, described by its manual page, and built for Windows
# and run under Wine.
set(_kq_install_tests "${PROJECT_SOURCE_DIR}/tests/host/install")

add_test(NAME install.prefix
         COMMAND bash "${_kq_install_tests}/install_test.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
add_test(NAME install.cpack
         COMMAND bash "${_kq_install_tests}/cpack_test.sh" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
add_test(NAME install.manual_page
         COMMAND bash "${_kq_install_tests}/manual_test.sh" "$<TARGET_FILE:kqpack>"
                 "${PROJECT_SOURCE_DIR}/packer/kqpack.1")
add_test(NAME install.cmake_function_errors
         COMMAND bash "${_kq_install_tests}/cmake_function_errors_test.sh" "${CMAKE_BINARY_DIR}")
# File names that make, ninja, a shell or a CMake list would read, under each generator.
find_program(KQ_NINJA NAMES ninja ninja-build)
set(_kq_generators "make=Unix Makefiles")
if(KQ_NINJA)
  list(APPEND _kq_generators "ninja=Ninja")
endif()
foreach(_kq_generator IN LISTS _kq_generators)
  string(REGEX REPLACE "=.*" "" _kq_short "${_kq_generator}")
  string(REGEX REPLACE "^[^=]*=" "" _kq_generator "${_kq_generator}")
  add_test(NAME install.cmake_function_names_${_kq_short}
           COMMAND bash "${_kq_install_tests}/cmake_function_names_test.sh" "${CMAKE_BINARY_DIR}"
                   "${_kq_generator}")
  set_tests_properties(install.cmake_function_names_${_kq_short} PROPERTIES TIMEOUT 300)
endforeach()
foreach(_kq_mode installed build-tree)
  add_test(NAME install.cmake_package_${_kq_mode}
           COMMAND bash "${_kq_install_tests}/cmake_package_test.sh" ${_kq_mode} "${CMAKE_BINARY_DIR}"
                   "${PROJECT_SOURCE_DIR}")
  set_tests_properties(install.cmake_package_${_kq_mode} PROPERTIES TIMEOUT 600)
endforeach()

add_test(NAME wine.kqpack_exe
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/kqpack_exe_test.sh" "$<TARGET_FILE:kqpack>"
                 "${KQ_WIN_BINARY_DIR}/kqpack.exe" "${KQ_WIN_BINARY_DIR}/examples/hello.exe"
                 "${PROJECT_SOURCE_DIR}")
set_tests_properties(wine.kqpack_exe PROPERTIES LABELS wine TIMEOUT 600)
add_test(NAME wine.kqpack_exe_codepage
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/kqpack_exe_codepage_test.sh" "$<TARGET_FILE:kqpack>"
                 "${KQ_WIN_BINARY_DIR}/kqpack.exe" "${PROJECT_SOURCE_DIR}")
set_tests_properties(wine.kqpack_exe_codepage PROPERTIES LABELS wine TIMEOUT 600)
