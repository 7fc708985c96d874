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
    -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
endfunction()

function(kq_stub_link_flags target)
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles          # our own start-up, no C run-time at all
    -Wl,-e,_KqStartup                # the entry point (driver/startup.cpp)
    -Wl,--subsystem,windows
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp        # no time stamp: the same sources give the same bytes
    -s)                              # no symbols in the image
  # Windows system DLLs only; libgcc is static and supplies the stack probe.
  target_link_libraries(${target} PRIVATE kernel32 user32 gdi32 advapi32 shell32 ole32 uuid gcc)
endfunction()
