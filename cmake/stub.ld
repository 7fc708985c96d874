/* The stub's sections. Every section that holds bytes costs its padding to a 512-byte
   boundary in the file, so the program has few of them: the start-up with the decoder,
   the rest of the code with its constants (which the build packs, see
   src/codec/packed_code.h), the import tables (which the loader fills in), the resources
   and the base relocations the linker makes; the zero-filled globals take no bytes of the
   file, and the stub has no initialized writable data (its .data stays empty and is
   dropped). */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);

  /* What runs before the rest of the code is unpacked: the start-up that unpacks it, the
     decoder, and the routines the compiler calls on its own. */
  .text __image_base__ + __section_alignment__ :
  {
    *packed_start.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *packed_code.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *lzhuf_decoder.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *lzhuf_tree.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
    *runtime.cpp.obj(.text .text$* .text.* .rdata .rdata$*)
  }

  /* The rest of the code with its constants. The build packs these bytes into a stream
     behind the other sections and leaves this section only its place in memory. */
  .kqtext BLOCK(__section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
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
