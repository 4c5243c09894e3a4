# Sourced by the check_*.sh scripts: their two arguments (the source tree,
# the build tree) and `require`.
set -u
source_dir=$1
build_dir=$2
# The programs these checks start keep their archive and spool in the build
# tree, never in the home directory of whoever runs the tests.
XDG_DATA_HOME="$build_dir/tests/state/$(basename "$0" .sh)-data"
export XDG_DATA_HOME
unset FT_DB
# require TOOL [HINT]: the check is skipped (exit 77) when TOOL is missing.
require() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "skipped: $1 is not installed${2:+ ($2)}"
  exit 77
}
