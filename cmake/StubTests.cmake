# The stub as a build product: two clean builds of it, in cross trees at different paths,
# give the same bytes. Each build configures a fresh cross tree and builds only the
# stub's target with two jobs (KQ_JOBS): about 20 s for the pair.
add_test(NAME stub.reproducible
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/stub_reproducible_test.sh"
                 "${PROJECT_SOURCE_DIR}" "${CMAKE_COMMAND}" $<TARGET_FILE:kqstub_pack>)
set_tests_properties(stub.reproducible PROPERTIES LABELS stub TIMEOUT 300)

# The packed stub against the image the linker made: loaded at its own base and at
# others, it unpacks to the same code (tests/host/stub_packing_test.cpp).
add_test(NAME stub.packing COMMAND kq_stub_packing_test)
set_tests_properties(stub.packing PROPERTIES LABELS stub
  ENVIRONMENT "KQ_LINKED_STUB=${KQ_WIN_BINARY_DIR}/src/kqstub_image.exe;KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe")
# The same under Wine's loader, which has to move both images (wine.packed_stub_test).
set_property(TEST wine.packed_stub_test APPEND PROPERTY ENVIRONMENT
             "KQ_LINKED_STUB=${KQ_WIN_BINARY_DIR}/src/kqstub_image.exe")
