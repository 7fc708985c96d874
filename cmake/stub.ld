/* The stub's sections. Every section that holds bytes costs its padding to a 512-byte
   boundary in the file, so the program has few of them: the code with its constants
   (which the build packs, see src/codec/packed_code.h, so that it takes no bytes of the
   file itself), the import tables (which the loader fills in), the resources, the
   start-up with the decoder, behind which the build appends the packed code and the
   relocations (the linker's .reloc goes); the zero-filled globals take no bytes of the file, and
   the stub has no initialized writable data (its .data stays empty and is dropped). */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);

  /* The code with its constants, but for the start-up's (the last section). The build
     packs these bytes into a stream behind the start-up and leaves this section only its
     place in memory. */
  .kqtext __image_base__ + __section_alignment__ :
  {
    EXCLUDE_FILE (*packed_start.cpp.obj *packed_code.cpp.obj *lzhuf_decoder.cpp.obj
                  *lzhuf_tree.cpp.obj *runtime.cpp.obj)
      *(.text .text$* .text.* .rdata .rdata$*)
  }

  /* The import tables: descriptors, a zero descriptor that ends them, then the lookup
     and address tables, names last. The linker finds the import directory by this
     section's name. The input files are sorted by name, which keeps
     each import library's head, functions and tail together and in that order. */
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }

  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
  }

  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }

  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(SORT(.rsrc$*)))
  }

  /* What runs before the rest of the code is unpacked: the start-up that unpacks it, the
     decoder, and the routines the compiler calls on its own. The build appends to it the
     base relocations the loader still applies and the packed code's stream (which
     carries the code's own relocations), and drops .reloc. That stays last here all the
     same: the linker computes the relocations for that place. */
  .text BLOCK(__section_alignment__) :
  {
    *packed_start.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *packed_code.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *lzhuf_decoder.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *lzhuf_tree.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *runtime.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
  }

  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }

  /DISCARD/ :
  {
    *(.drectve)
    *(.debug*)
    *(.eh_frame*)
    *(.note*)
    *(.comment)
  }
}
