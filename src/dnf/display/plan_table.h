// The plan that install shows a person at a terminal before it downloads:
// what the transaction will do, as a compact table fitted to the width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rpm/transaction_plan.h"

namespace sorvik {

// The table's lines, none wider than `width` columns: a heading, a row per
// action (action, package, repository, bytes to download), a line per
// package an action replaces, then the download and the change of
// installed size. The repository column gives way first, then the
// package's version-release (shorten_nevra()).
std::vector<std::string> plan_lines(const TransactionPlan& plan, std::size_t width);

}  // namespace sorvik
