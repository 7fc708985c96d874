# Pads the linked stub with zeros to exactly LENGTH bytes, so the archive can start right
# behind it; fails when the linked image is already larger, or when the RECORD_LENGTH
# bytes at RECORD_OFFSET, where kqpack writes its integrity record, are not zero.
# Arguments: -DINPUT=linked image -DOUTPUT=padded stub -DLENGTH=stub length
#            [-DRECORD_OFFSET=offset -DRECORD_LENGTH=bytes]
file(SIZE "${INPUT}" size)
message(STATUS "kqstub: linked image is ${size} of ${LENGTH} bytes")
if(size GREATER LENGTH)
  message(FATAL_ERROR "kqstub: the linked image (${size} bytes) does not fit the stub length "
                      "of ${LENGTH} bytes; make the stub smaller")
endif()
if(DEFINED RECORD_OFFSET)
  file(READ "${INPUT}" record OFFSET ${RECORD_OFFSET} LIMIT ${RECORD_LENGTH} HEX)
  string(LENGTH "${record}" digits)
  math(EXPR wanted "${RECORD_LENGTH} * 2")
  if(NOT digits EQUAL wanted OR NOT record MATCHES "^0+$")
    message(FATAL_ERROR "kqstub: the ${RECORD_LENGTH} bytes at offset ${RECORD_OFFSET}, where kqpack "
                        "writes the integrity record, are not the linker's zero fill (${record})")
  endif()
endif()
file(COPY_FILE "${INPUT}" "${OUTPUT}.tmp")
execute_process(COMMAND truncate -s "${LENGTH}" "${OUTPUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kqstub: could not pad ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
