/* The code every run calls into before and after main, and through which it
   calls the shared libraries, placed just before the functions that
   hot_path.order lays out at the start of .text: otherwise these few bytes
   sit after the whole runtime and cost a chunk of text of their own. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .plt : { *(.plt) *(.iplt) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
} INSERT BEFORE .text;

/* What only an exception reads goes after the code, in a segment of its
   own: in front of it, it would share the first 64 KiB chunk with the
   symbols, relocations and read-only data that every run reads, and be
   mapped with them. */
SECTIONS {
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
  .eh_frame_hdr : { *(.eh_frame_hdr) }
  .eh_frame : { KEEP(*(.eh_frame)) }
} INSERT AFTER .text;
