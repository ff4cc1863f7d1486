// The mode table: one record per -mode keyword, saying what input the mode
// cannot run without, whether it changes the installed packages, its
// recipes, what its text carries and its line in the help. The command
// line's checks and help, the runner, the module's entry point and the docs
// test all read this table, so a new mode is one more record (and, where it
// goes through the repositories first, its recipe in the module's list,
// modes/module.cpp).
#pragma once

#include <span>
#include <string_view>

#include "modes/run.h"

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
    // The recipe that needs librpm alone: the mode's own, or where the mode
    // goes through the repositories, what the runner falls back to.
    Recipe rpm;
    // sorvik-dnf.so holds a recipe of this keyword, run first.
    bool repositories = false;
    // -isrepoerr true skips the repositories.
    bool repo_error_skips = false;
    // What the fallback to `rpm` does, in the warning when the module cannot
    // be used ("sorvik: warning: REASON; FALLBACK") and, where `logged`, in
    // the log record that says why ("repositories unusable (REASON):
    // FALLBACK"); null: said nowhere.
    const char* fallback = nullptr;
    bool logged = false;
    // The text carries the log records, and at a terminal shows the live
    // display (install).
    bool log_lines = false;
    const char* help = "";  // the mode's line in the help text
};

// Every mode, in the order the help lists them.
std::span<const ModeRecord> mode_table();

// The record whose keyword equals `keyword` exactly, or none.
const ModeRecord* find_mode(std::string_view keyword);

// The option `input` stands for, as the command line spells it.
const char* input_option(ModeInput input);

}  // namespace sorvik
