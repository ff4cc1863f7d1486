// A package known only from a repository's metadata (its file not yet
// downloaded), written as the header rpm would read from its file, as far as
// ordering it and checking its dependencies go: its identity, its
// dependencies (prerequisites marked) and the files the metadata lists.
// Internal to the dnf/ units that work on a context.
#pragma once

#include "dnf/repo_context_state.h"
#include "rpm/rpm_header.h"

namespace sorvik {

HeaderPtr metadata_header(RepoContextState& ctx, DnfPackage* pkg);

}  // namespace sorvik
