// What the bounded loading child found that the run itself reports: the
// repositories it skipped (skip_if_unavailable) and the settings it held to
// sorvik's bounds. Nothing the child logs reaches the run's output, so it
// leaves these in the run's directory of temporary files, and the run takes
// them once the child has ended, and reports them as its own.
#pragma once

#include <string>
#include <vector>

#include "common/skipped_repository.h"

namespace sorvik {

struct ChildNotes {
    std::vector<SkippedRepository> skipped;
    std::vector<std::string> held;  // log records of settings held to a bound

    bool operator==(const ChildNotes&) const = default;
};

// The notes as a text and back; ids, reasons and records are kept whole,
// whatever they hold.
std::string child_notes_text(const ChildNotes& notes);
ChildNotes parse_child_notes(const std::string& text);

// In the child: leaves the notes (nothing without a directory). In the run:
// takes and removes them; none when the child left none.
void leave_child_notes(const std::string& temp_dir, const ChildNotes& notes);
ChildNotes take_child_notes(const std::string& temp_dir);

}  // namespace sorvik
