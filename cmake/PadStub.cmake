# Pads the linked stub with zeros to exactly LENGTH bytes, so the archive can start right
# behind it; fails when the linked image is already larger.
# Arguments: -DINPUT=linked image -DOUTPUT=padded stub -DLENGTH=stub length
file(SIZE "${INPUT}" size)
message(STATUS "kqstub: linked image is ${size} of ${LENGTH} bytes")
if(size GREATER LENGTH)
  message(FATAL_ERROR "kqstub: the linked image (${size} bytes) does not fit the stub length "
                      "of ${LENGTH} bytes; make the stub smaller")
endif()
file(COPY_FILE "${INPUT}" "${OUTPUT}.tmp")
execute_process(COMMAND truncate -s "${LENGTH}" "${OUTPUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kqstub: could not pad ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
