# Packs the example product (examples/kqhello) with kqpack and the freshly built stub.
set(KQ_EXAMPLE_DIR "${PROJECT_SOURCE_DIR}/examples/kqhello")
set(KQ_EXAMPLE_SETUP "${CMAKE_BINARY_DIR}/example/example-setup.exe")
add_custom_command(OUTPUT "${KQ_EXAMPLE_SETUP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/example"
  COMMAND $<TARGET_FILE:kqpack> build
          --stub "${KQ_WIN_BINARY_DIR}/kqstub.exe"
          --license "${KQ_EXAMPLE_DIR}/License.txt"
          --output "${KQ_EXAMPLE_SETUP}"
          "${KQ_EXAMPLE_DIR}/setup.inf"
          "${KQ_WIN_BINARY_DIR}/examples/hello.exe=hello.exe"
          "${KQ_EXAMPLE_DIR}/readme.txt=readme.txt"
          "${KQ_EXAMPLE_DIR}/docs/guide.txt=docs\\guide.txt"
  DEPENDS kqpack win "${KQ_WIN_BINARY_DIR}/kqstub.exe" "${KQ_WIN_BINARY_DIR}/examples/hello.exe"
          "${KQ_EXAMPLE_DIR}/setup.inf" "${KQ_EXAMPLE_DIR}/License.txt"
          "${KQ_EXAMPLE_DIR}/readme.txt" "${KQ_EXAMPLE_DIR}/docs/guide.txt"
  COMMENT "Packing the example product into example/example-setup.exe"
  VERBATIM)
add_custom_target(example ALL DEPENDS "${KQ_EXAMPLE_SETUP}")
