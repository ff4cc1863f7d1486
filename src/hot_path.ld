/* The code every run calls into before and after main, and through which it
   calls the shared libraries, placed just before the functions that
   hot_path.order lays out at the start of .text: otherwise these few bytes
   sit after the whole runtime and cost a chunk of text of their own. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .plt : { *(.plt) *(.iplt) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
} INSERT BEFORE .text;
