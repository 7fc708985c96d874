# Signing: the host test signs the example installer with a throw-away certificate and
# checks it with osslsigncode and kqpack; the Windows-side signing test (which needs the
# signed files) runs the signed installer under Wine beside the unsigned one.
set(KQ_SIGNED_DIR "${CMAKE_BINARY_DIR}/signing")
add_test(NAME signing.sign_and_check
         COMMAND "${PROJECT_SOURCE_DIR}/tests/host/signing_test.sh" $<TARGET_FILE:kqpack>
                 "${KQ_EXAMPLE_SETUP}" "${KQ_SIGNED_DIR}")
set_tests_properties(signing.sign_and_check PROPERTIES FIXTURES_SETUP signed_example TIMEOUT 300)
set_tests_properties(wine.signing_test PROPERTIES
  FIXTURES_REQUIRED signed_example
  ENVIRONMENT "KQ_STUB=${KQ_WIN_BINARY_DIR}/kqstub.exe;KQ_EXAMPLE=${KQ_EXAMPLE_SETUP};KQ_SIGNED=${KQ_SIGNED_DIR}/signed-setup.exe;KQ_SIGNED_UNSEALED=${KQ_SIGNED_DIR}/signed-unsealed.exe;KQ_UNSEALED=${KQ_SIGNED_DIR}/unsealed.exe")
