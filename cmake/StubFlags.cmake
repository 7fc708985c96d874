# Compiler and linker settings that keep the stub small and free of any C++ run-time DLL.
# kq_stub_compile_flags applies to everything linked into the stub (and to the code the
# Windows-side tests share with it); kq_stub_link_flags only to the stub itself.
function(kq_stub_compile_flags target)
  target_compile_options(${target} PRIVATE
    -Os                              # size over speed
    -fno-exceptions                  # no exceptions ...
    -fno-rtti                        # ... and no type information
    -fno-asynchronous-unwind-tables  # no unwind tables either
    -fno-unwind-tables
    -fno-threadsafe-statics          # one thread; no guard calls into the run-time
    -fno-stack-protector
    -fno-tree-loop-distribute-patterns  # loops stay loops, not calls to strlen or memmove
    -ffunction-sections              # lets the linker drop what is not called
    # No -fdata-sections: MinGW's GCC would put zero-filled globals into .data$name,
    # stored in the file as zeros, instead of .bss (about 2 KB of file).
    -fomit-frame-pointer             # not the default for i686 (about 512 bytes)
    -fno-ident
    -malign-data=abi                 # arrays of 32 bytes and more not padded to 32 (texts)
    # Arguments pushed at each call rather than stored into room kept below the frame: a
    # third of the code. GCC does that only without stack probes, which frames of 4 KB or
    # more need when the stack grows page by page; the programs that link this code
    # commit their whole stack when they start instead (kq_stub_stack).
    -mno-accumulate-outgoing-args -mno-stack-arg-probe
    -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endfunction()

# The stack committed whole at start-up (2 MB, the linker's usual reserve): a frame of
# 4 KB or more, which the code compiled above does not probe, cannot skip a guard page.
function(kq_stub_stack target)
  target_link_options(${target} ${ARGN} "SHELL:-Xlinker --stack=0x200000,0x200000")
endfunction()

function(kq_stub_link_flags target)
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles          # our own start-up, no C run-time at all
    -Wl,-e,_KqUnpackAndStart         # the entry point (driver/packed_start.cpp)
    -Wl,--subsystem,windows
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp        # no time stamp: the same sources give the same bytes
    "-Wl,-T,${PROJECT_SOURCE_DIR}/cmake/stub.ld"  # code and constants in one section (stub.ld)
    -s)                              # no symbols in the image
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/stub.ld")
  # Windows system DLLs only; libgcc is static and supplies the stack probe.
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32 advapi32 shell32 ole32 uuid gcc)
endfunction()
