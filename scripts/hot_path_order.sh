#!/bin/bash
# Writes the symbol ordering file the executable is linked with: every
# function of sorvik's own file that a header report runs, found with
# callgrind. Run it on a build of the executable, in a place with an rpm
# database and packages, after changing the report's code or how its files
# are compiled (the optimisation level decides what is inlined and what the
# copies left are called: a function missing from the list is laid out with
# the cold code, and every run maps another 64 KiB of text for it):
#   scripts/hot_path_order.sh build/sorvik /srv/pkgs/*.rpm > src/hot_path.order
set -euo pipefail
bin=$(readlink -f "$1")
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
    --callgrind-out-file="$out" "$bin" -mode rpmreadrpm -pkgs "$@" >/dev/null 2>&1
echo "# The functions a header report runs, laid out together at link time (see"
echo "# CMakeLists.txt). Made by scripts/hot_path_order.sh; a name that is gone"
echo "# costs nothing but its place."
# "ob=" names the object of the "fn=" records that follow it.
awk -v bin="$bin" '/^ob=/ { ours = (substr($0, 4) == bin) }
    /^fn=/ && ours { name = substr($0, 4); if (name !~ /^0x/ && name !~ / /) print name }' "$out" |
    # pthread_atfork is ordered by its other name (lld takes the plain one for
    # libc's); the start-up and exit code of the C runtime is not reported.
    sed 's/^pthread_atfork$/__pthread_atfork/' |
    cat - <(printf '%s\n' _start frame_dummy register_tm_clones deregister_tm_clones \
                           __do_global_dtors_aux) |
    sort -u
