cmake_policy(SET CMP0057 NEW)
# Checks the finished stub: exactly LENGTH bytes, and every DLL it imports is one of the
# Windows system DLLs (no C or C++ run-time, no libgcc or winpthread DLL).
# Arguments: -DSTUB=path -DLENGTH=stub length
file(SIZE "${STUB}" size)
if(NOT size EQUAL LENGTH)
  message(FATAL_ERROR "stub ${STUB} is ${size} bytes, not ${LENGTH}")
endif()
execute_process(COMMAND i686-w64-mingw32-objdump -p "${STUB}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${STUB}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "stub ${STUB} imports no DLL at all: not a linked image?")
endif()
# comctl32 is not among them: it is no known DLL, so it is loaded by full path at run
# time; nor comdlg32, which imports comctl32 by name.
set(allowed kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll)
foreach(line IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "stub imports ${dll}, which is not a Windows system DLL")
  endif()
  message(STATUS "stub imports ${dll}")
endforeach()
message(STATUS "stub is ${size} bytes")
