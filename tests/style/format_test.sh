#!/usr/bin/env bash
# Every C++ file of the tree is as the checked-in .clang-format lays it out; the failure names
# each file that is not and the command that fixes it.
set -euo pipefail
cd "$1"
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/install-deps installs it)"
  # Where install-deps ran, a missing checker is a failure, not a skip.
  [ "${ORVANE_REQUIRE_CHECKERS:-}" = 1 ] && exit 1
  exit 77
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no C++ files found (not a git checkout?)"; exit 1; }
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}"
  echo "fix with: clang-format -i ${bad[*]}"
  exit 1
fi
echo "${#files[@]} files formatted"
