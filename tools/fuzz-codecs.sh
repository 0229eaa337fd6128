#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in
# build-fuzz/ and runs each for a bounded time from its seeds: every target
# fuzz/targets.cmake declares, or the ones named.
#   tools/fuzz-codecs.sh [SECONDS per target, default 60] [JOBS at once, default 2] [TARGET...]
# Inputs that found new paths go to build-fuzz/corpus/<target>; a crash leaves
# its input in build-fuzz/crashes/<target>/ and makes the script fail (both
# under PWX_FUZZ_BUILT's folder instead where it is set). Each
# run has a temporary folder of its own, removed after it. PWX_FUZZ_OPTIONS
# adds libFuzzer options to every run (tools/test.sh: -seed=1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
# PWX_FUZZ_BUILT names a folder whose targets are built already (the
# sanitizer build's "fuzzing" folder, configured with PELLIWOX_FUZZ).
build=${PWX_FUZZ_BUILT:-build-fuzz}

if [ -z "${PWX_FUZZ_BUILT:-}" ]; then
  cmake -S fuzz -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target fuzz_targets
fi

export seconds build

# run_one "NAME<tab>SEEDS<tab>OPTIONS": one target for SECONDS.
run_one() {
  local target seeds options tmp status=0
  IFS=$'\t' read -r target seeds options <<<"$1"
  mkdir -p "$build/corpus/$target" "$build/crashes/$target"
  tmp=$(mktemp -d)
  # shellcheck disable=SC2086  # the options are words
  TMPDIR=$tmp "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 $options ${PWX_FUZZ_OPTIONS:-} \
    -artifact_prefix="$build/crashes/$target/" \
    "$build/corpus/$target" "$seeds" >"$build/$target.log" 2>&1 || status=$?
  rm -rf "$tmp"
  if [ $status -eq 0 ]; then
    echo "$target: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$target: FAILED, see $build/$target.log and $build/crashes/$target/"
    tail -n 40 "$build/$target.log" | sed "s/^/  $target: /"
    return 1
  fi
}
export -f run_one

# Name, seeds and options of each target, as the build wrote them.
list=$build/fuzz-targets.txt
if [ $# -gt 0 ]; then
  for t in "$@"; do
    grep -q "^$t	" "$list" || { echo "no fuzz target $t (see fuzz/targets.cmake)" >&2; exit 1; }
  done
  selected=$(grep -E "^($(IFS='|'; echo "$*"))	" "$list")
else
  selected=$(cat "$list")
fi
printf '%s\n' "$selected" | xargs -P "$jobs" -d '\n' -I{} bash -c 'run_one "$1"' _ {}
