/* The stub's sections. Every section that holds bytes costs its padding to a 512-byte
   boundary in the file, so the program has four of them: the code with its constants
   (read-only), the import tables (which the loader fills in), the resources and the base
   relocations the linker makes; the zero-filled globals take no bytes of the file, and
   the stub has no initialized writable data (its .data stays empty and is dropped). */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);

  .text __image_base__ + __section_alignment__ :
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
