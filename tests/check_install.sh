#!/bin/sh
# `cmake --install` into a fresh prefix: every file in its place, and the
# installed ft runs, finds the installed ft-sim beside it and names its options.
# Arguments: the source tree, the build tree.
. "$(dirname "$0")/check_common.sh"
require cmake
prefix=$(mktemp -d /tmp/ft-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "$*"
  exit 1
}
cmake --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/ft bin/ft-sim bin/ft-line; do
  [ -x "$prefix/$f" ] || fail "$f: not installed or not executable"
done
for f in share/man/man1/ft.1 share/man/man1/ft-sim.1 share/man/man1/ft-line.1 share/bash-completion/completions/ft \
         share/bash-completion/completions/ft-sim; do
  [ -s "$prefix/$f" ] || fail "$f: not installed"
done
found=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./bin/ft ./bin/ft-line ./bin/ft-sim ./share/bash-completion/completions/ft ./share/bash-completion/completions/ft-sim ./share/man/man1/ft-line.1 ./share/man/man1/ft-sim.1 ./share/man/man1/ft.1 " ] ||
  fail "installed files: $found"
"$prefix/bin/ft" --help | grep -q -- "--no-reconnect" || fail "the installed ft --help lacks --no-reconnect"
"$prefix/bin/ft-sim" --help | grep -q -- "--link PATH" || fail "the installed ft-sim --help lacks --link"
"$prefix/bin/ft-line" --help | grep -q -- "--token-file FILE" || fail "the installed ft-line --help lacks --token-file"
version=$("$prefix/bin/ft" --version) || fail "the installed ft --version failed"
"$prefix/bin/ft" --simulate </dev/null | grep -q "Main menu : 19200 baud" ||
  fail "the installed ft --simulate did not reach the main menu with the installed ft-sim"
echo "installed: $found($version)"
