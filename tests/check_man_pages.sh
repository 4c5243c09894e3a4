#!/bin/sh
# The manual pages, rendered as man shows them at 80 columns with groff's
# warnings on: any warning, or a page that renders empty, fails; and each
# option that the program's --help lists must stand in its page.
# Arguments: the source tree, the build tree.
. "$(dirname "$0")/check_common.sh"
require man "apt-get install man-db groff-base"
require bash
status=0
for page in "$source_dir"/man/ft.1 "$source_dir"/man/ft-sim.1 "$source_dir"/man/ft-line.1; do
  out=$(mktemp)
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$out")
  rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$warnings" ]; then
    echo "$page: man exited $rc with:"
    echo "$warnings"
    status=1
  elif [ "$(wc -l <"$out")" -lt 20 ]; then
    echo "$page: rendered only $(wc -l <"$out") lines"
    status=1
  else
    echo "$page: $(wc -l <"$out") lines, no warnings"
  fi
  rm -f "$out"
done
# The options, read from --help as the bash completion reads them.
for program in ft ft-sim ft-line; do
  missing=$(bash -c '. "$1/completion/ft"; _ft_options "$2"' options "$source_dir" "$build_dir/$program" |
    while read -r option; do
      grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$source_dir/man/$program.1" || printf ' %s' "$option"
    done)
  if [ -n "$missing" ]; then
    echo "man/$program.1 lacks options that $program --help lists:$missing"
    status=1
  fi
done
exit $status
