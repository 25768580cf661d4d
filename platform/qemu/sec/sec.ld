/* The SEC stand-in runs from the top 128 KiB of the flash, below 4 GiB. It has no writable
   data: there is no RAM behind the flash. */
ENTRY(ResetVector)
SECTIONS
{
  . = 0xFFFE0000;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*) }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the SEC stand-in has writable data")
  ASSERT(. <= 0xFFFFF000, "the SEC stand-in is larger than its flash region")
  . = 0xFFFFF000;
  .sec_entry : { KEEP(*(.sec_entry)) }
  . = 0xFFFFFFF0;
  .reset_vector : { KEEP(*(.reset_vector)) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
