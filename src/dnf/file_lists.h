// When a repository's file lists matter. Repository metadata lists every
// file of a package only in its file lists, which are large and cost most of
// a cold load; its primary part lists the files that dependencies name in
// practice: those below /etc, those with "bin/" in their path, and
// /usr/lib/sendmail (the metadata writers' rule). A dependency on any other
// path can be answered only with the file lists loaded.
#pragma once

#include <string_view>

namespace sorvik {

// Whether repository metadata lists this path in its primary part.
bool path_listed_in_primary(std::string_view path);

// Whether a dependency's text (a name, or a rich dependency such as
// "(/usr/share/x if foo)") names a path that only file lists answer.
bool names_path_beyond_primary(std::string_view dependency);

}  // namespace sorvik
