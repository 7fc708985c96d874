# The stub as a build product: two clean builds of it, in cross trees at different paths,
# give the same bytes. Each build configures a fresh cross tree and builds only the
# stub's target with two jobs (KQ_JOBS): about 20 s for the pair.
add_test(NAME stub.reproducible
         COMMAND bash "${PROJECT_SOURCE_DIR}/tests/win/stub_reproducible_test.sh"
                 "${PROJECT_SOURCE_DIR}" "${CMAKE_COMMAND}")
set_tests_properties(stub.reproducible PROPERTIES LABELS stub TIMEOUT 300)
