#!/usr/bin/env bash
# Installs the Debian packages sorvik needs to build, test and benchmark.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config
  librpm-dev libdnf-dev libglib2.0-dev librepo-dev libsqlite3-dev
  libgtest-dev
  # tests: real rpm tooling, repositories, a peer for comparisons
  rpm createrepo-c gnupg python3 dnf util-linux
  # tests of the docs and the package: report schema, man page rendering,
  # the source tarball's file list
  python3-jsonschema man-db groff-base git
  # the install display at a terminal, rendered by a terminal emulator
  python3-pyte
  # hardening: libFuzzer targets (clang and its runtimes), the leak check
  clang libclang-rt-14-dev valgrind
  # benchmarks
  hyperfine time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
