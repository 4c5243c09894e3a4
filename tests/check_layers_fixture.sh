#!/bin/sh
# The layer check on a small project with one mistake of each kind
# (tests/layers_fixture): it must fail and report each one, as `expected`
# there says, and nothing more.
# Arguments: python3, the source tree, the build tree, cmake, its generator.
python=$1
source_dir=$2
build_dir=$3
fixture=$source_dir/tests/layers_fixture
out=$build_dir/layer-fixture.out
"$python" "$source_dir/tests/check_layers.py" all "$fixture" "$build_dir/layer-fixture" --cmake "$4" -G "$5" >"$out" 2>&1
status=$?
if [ "$status" -ne 1 ]; then
  echo "the check exited $status, not 1:"
  cat "$out"
  exit 1
fi
diff -u "$fixture/expected" "$out" || exit 1
echo "the check failed as it should:"
cat "$out"
