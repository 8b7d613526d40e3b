#!/usr/bin/env bash
# Installs the built tree into a fresh prefix and builds a program against it with pkg-config
# alone: the installed headers must be complete and the library must hand out the control.
# Then installs the build as scripts/demo leaves it, with only the orvane target built.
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

# The demo's build shape: the tree's install scripts beside only what building the orvane
# target makes (the program, its man page and completion, and the configured orvane.pc). The
# install must succeed with those and leave out the library's files instead of failing on them.
demo="$prefix/demo-build" root="$prefix/demo-root"
(cd "$build" && find . -name cmake_install.cmake) | while read -r script; do
  mkdir -p "$demo/$(dirname "$script")"
  sed "s|$build|$demo|g" "$build/$script" >"$demo/$script"
done
for made in tools/orvane/orvane tools/orvane/orvane.1 tools/orvane/orvane.bash src/control/orvane.pc; do
  mkdir -p "$demo/$(dirname "$made")"
  cp -p "$build/$made" "$demo/$made"
done
cmake --install "$demo" --prefix "$root"
test -x "$root/bin/orvane"
test -f "$root/share/man/man1/orvane.1"
test -f "$root/share/bash-completion/completions/orvane"
"$root/bin/orvane" --help >/dev/null
if find "$root" -name 'liborvax2*' -o -name orvane.pc -o -name iorvane2.h | grep -q .; then
  echo "the library's files were installed without the library:" >&2
  find "$root" -name 'liborvax2*' -o -name orvane.pc -o -name iorvane2.h >&2
  exit 1
fi
echo "the demo's build installs: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
