#!/usr/bin/env bash
# Installs the built tree into a fresh prefix and builds a program against it with pkg-config
# alone: the installed headers must be complete and the library must hand out the control.
set -euo pipefail
build=$1 src=$2 cxx=$3 flags=$4
prefix=$(mktemp -d "${TMPDIR:-/tmp}/orvane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$(ls -d "$prefix"/lib/*/pkgconfig 2>/dev/null | tr '\n' ':')"
pkg-config --exists orvane
# shellcheck disable=SC2046,SC2086
"$cxx" $flags "$src" $(pkg-config --cflags --libs orvane) -o "$prefix/consumer"
out=$("$prefix/consumer")
echo "consumer printed: $out"
test -n "$out"
test -x "$prefix/bin/orvane"
test -f "$prefix/share/man/man1/orvane.1"
