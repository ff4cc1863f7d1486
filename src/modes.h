// The mode table: which operation each -mode keyword runs.
#pragma once

#include <iosfwd>

#include "command_line.h"

namespace sorvik {

// Runs the operation whose keyword equals ARGS.mode exactly; an absent or
// unknown mode runs nothing and prints nothing.
void run_mode(const Args& ARGS, std::ostream& out);

}  // namespace sorvik
