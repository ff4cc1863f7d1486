#!/usr/bin/env bash
# Makes the source tarball that packaging/sorvik.spec builds from:
#   scripts/make-tarball.sh [OUTDIR]   ->   OUTDIR/sorvik-VERSION.tar.gz
# It holds the working tree's files as git sees them (tracked, plus new files
# that are not ignored), so a local change can be packaged before it is
# committed; build trees and other ignored files stay out. The version comes
# from the project() line of CMakeLists.txt. Same tree, same bytes: entries
# are sorted, owned by root and dated by the last commit.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
outdir=$(mkdir -p "${1:-$top/build}" && cd "${1:-$top/build}" && pwd)

version=$(sed -n 's/^project(sorvik VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "make-tarball: no 'project(sorvik VERSION ...)' line in $top/CMakeLists.txt" >&2
  exit 1
fi
if ! git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "make-tarball: $top is not a git checkout; the file list comes from git" >&2
  exit 1
fi

name=sorvik-$version
tarball=$outdir/$name.tar.gz
mtime=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)

# Files deleted in the working tree but still in the index are left out.
list=$(mktemp)
trap 'rm -f "$list" "$tarball.tmp"' EXIT
git -C "$top" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do
    if [ -f "$top/$f" ] || [ -L "$top/$f" ]; then printf '%s\0' "$f"; fi
  done | LC_ALL=C sort -z >"$list"

tar -C "$top" --null --verbatim-files-from --files-from="$list" \
  --transform="s,^,$name/,S" --owner=0 --group=0 --numeric-owner \
  --mtime="@$mtime" --format=gnu -cf - | gzip -n -9 >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
