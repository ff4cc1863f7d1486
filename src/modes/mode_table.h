// The mode table: one record per -mode keyword, saying what input the mode
// cannot run without, whether it changes the installed packages, what runs
// it and its line in the help. The command line's checks and help, the
// dispatch and the docs test all read this table, so a new mode is one more
// record.
#pragma once

#include <span>
#include <string_view>

#include "cli/args.h"

namespace sorvik {

// The option a mode cannot run without.
enum class ModeInput { PackageList, PackageName };

// Whether a mode only reads (the reports, the previews) or changes the
// installed packages; the read-only entry (READ_ONLY_COMMAND) runs only the
// first kind.
enum class ModeEffect { Reads, Changes };

struct ModeRecord {
    const char* keyword;  // the -mode value, compared exactly
    ModeInput input;
    ModeEffect effect;
    void (*run)(const Args& args);  // writes to standard output
    const char* help;               // the mode's line in the help text
};

// Every mode, in the order the help lists them.
std::span<const ModeRecord> mode_table();

// The record whose keyword equals `keyword` exactly, or none.
const ModeRecord* find_mode(std::string_view keyword);

// The option `input` stands for, as the command line spells it.
const char* input_option(ModeInput input);

// Runs the operation whose keyword equals args.mode exactly; an absent or
// unknown mode runs nothing and prints nothing.
void run_mode(const Args& args);

}  // namespace sorvik
