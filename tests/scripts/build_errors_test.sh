#!/usr/bin/env bash
# scripts/test on a tree with one broken file: the build's progress and the
# compiler's error are printed, and the status is not 0. The tree is the
# project's scripts beside a one-target project, so the build takes seconds;
# nothing is installed (install-deps stands aside).
set -uo pipefail
SRC="$1"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/scripts"
cp "$SRC/scripts/build" "$SRC/scripts/test" "$WORK/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$WORK/scripts/install-deps"
chmod +x "$WORK/scripts/install-deps"
cat > "$WORK/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(Broken CXX)
add_executable(broken broken.cpp)
CMAKE
echo 'int main() { return undeclared_name; }' > "$WORK/broken.cpp"

out=$(cd "$WORK" && JOBS=1 scripts/test 2>&1)
status=$?
fail() { echo "$1"; echo "--- scripts/test printed:"; echo "$out"; exit 1; }
[ "$status" -ne 0 ] || fail "scripts/test exited 0 on a broken build"
grep -q "undeclared_name" <<<"$out" || fail "the compiler's error was not shown"
grep -q "broken.cpp" <<<"$out" || fail "the failing file was not named"
grep -Eq '\[[0-9]+/[0-9]+\]' <<<"$out" || fail "the build's progress was not shown"
echo "scripts/test showed the build and its error (status $status)"
