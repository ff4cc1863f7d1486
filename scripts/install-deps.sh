#!/usr/bin/env bash
# Installs the Debian packages sorvik needs: first what building it needs,
# then what its tests, sanitizer and leak checks, fuzzing and benchmarks need
# (README.md lists both groups with their Fedora names too).
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

# Building sorvik (cmake -DSORVIK_TESTS=OFF builds without the tests).
build_packages=(
  cmake g++ pkg-config
  librpm-dev libdnf-dev libsolv-dev librepo-dev libglib2.0-dev libsqlite3-dev
)

# Everything else the repository runs.
check_packages=(
  # unit tests; the test tree's CMake file
  libgtest-dev python3
  # end-to-end tests: real rpm tooling, repositories, sandboxes, a peer for
  # comparisons
  rpm createrepo-c gnupg dnf util-linux
  # a certificate for the https test server
  openssl
  # tests of the docs and the package: report schema, man page rendering,
  # the source tarball's file list, the package's lint
  python3-jsonschema man-db groff-base git rpmlint
  # the install display at a terminal, rendered by a terminal emulator
  python3-pyte
  # sorvik run as a desktop runs it: a system bus, polkit's daemon and
  # pkexec inside the sandbox; the polkit actions checked against polkit's
  # document type
  dbus-daemon dbus-bin dbus-system-bus-common polkitd pkexec libxml2-utils
  # the clang build in CI, libFuzzer targets (clang and its runtimes), the
  # leak check
  clang libclang-rt-14-dev valgrind
  # benchmarks
  hyperfine time
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=("${build_packages[@]}" "${check_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
echo "install-deps: installing ${missing[*]}" >&2
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
