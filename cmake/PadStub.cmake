# Pads the linked stub with zeros to exactly LENGTH bytes, so the archive can start right
# behind it; fails when the linked image is already larger, or reaches into the last
# RESERVED bytes, which hold kqpack's integrity record.
# Arguments: -DINPUT=linked image -DOUTPUT=padded stub -DLENGTH=stub length
#            [-DRESERVED=bytes kept free at the end, default 0]
if(NOT DEFINED RESERVED)
  set(RESERVED 0)
endif()
math(EXPR room "${LENGTH} - ${RESERVED}")
file(SIZE "${INPUT}" size)
message(STATUS "kqstub: linked image is ${size} of ${LENGTH} bytes (${RESERVED} kept for the integrity record)")
if(size GREATER room)
  message(FATAL_ERROR "kqstub: the linked image (${size} bytes) does not fit the stub length "
                      "of ${LENGTH} bytes less the ${RESERVED} bytes of the integrity record; "
                      "make the stub smaller")
endif()
file(COPY_FILE "${INPUT}" "${OUTPUT}.tmp")
execute_process(COMMAND truncate -s "${LENGTH}" "${OUTPUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kqstub: could not pad ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
