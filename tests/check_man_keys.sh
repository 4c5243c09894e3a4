#!/bin/sh
# The parts of ft(1) that the menu tables make (the keys of every menu, the
# partial update's items) must be what ft_man_keys writes from them now: a
# row added, moved or relabelled, or a page edited by hand there, fails with
# the difference. `cmake --build build --target man_keys` rewrites the page.
# Arguments: the source tree, the build tree.
. "$(dirname "$0")/check_common.sh"
require diff
page="$source_dir/man/ft.1"
written=$(mktemp)
trap 'rm -f "$written"' EXIT
"$build_dir/man/ft_man_keys" "$page" >"$written" || exit 1
if ! diff -u "$page" "$written"; then
  echo "man/ft.1 is not what the menu tables make (- the page, + the tables);"
  echo "cmake --build $build_dir --target man_keys rewrites it"
  exit 1
fi
echo "man/ft.1: the menu keys and the partial update items match the tables"
