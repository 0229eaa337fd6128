#!/usr/bin/env bash
# Builds everything and runs every test suite twice: in the normal build
# (build/) and in a build with AddressSanitizer and UBSan (build-asan/),
# where any report fails the test that caused it; then builds the fuzz
# targets with clang (build-fuzz/) and runs each for five seconds. The sanitizer build skips
# the benchmarks and compiles at -O1: it is there to find faults. In both,
# the tests' own code is compiled at -Og with line tables only (the code
# under test keeps the build's optimisation), and the suites run side by
# side, as many at once as there are cores (twice that below four cores).
# Both runs happen even when the first fails; the exit status is non-zero
# when either did. Each phase's time is printed at the end.
#
# The suites run in a temporary folder of their own (TMPDIR), open to all
# like /tmp since tests and servers start processes that drop their rights;
# it is removed at the end. Whatever a phase's suites left in it is named,
# and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
. tests/servers/common.sh
TMPDIR=$(mktemp -d "$(reachable_tmp)/pelliwox-tests.XXXXXX") || exit 1
export TMPDIR
chmod 1777 "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
# Without a login session Qt makes its run-time folder in the temporary one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$TMPDIR/xdg-runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

# left_in_tmp NAME: names what is in the temporary folder and empties it;
# fails when there was something.
left_in_tmp() {
  local left
  left=$(ls -A "$TMPDIR" | grep -vx xdg-runtime)
  [ -z "$left" ] && return 0
  echo "The $1 suites left in the temporary folder:"
  printf '  %s\n' "$left"
  find "$TMPDIR" -mindepth 1 -maxdepth 1 ! -name xdg-runtime -exec rm -rf {} +
  return 1
}

jobs=$(nproc)
# Most suites spend their time waiting on servers, screens and time-outs:
# on a small machine twice as many run at once as there are cores, which
# is also the load the suites are held to (two busy cores).
test_jobs=$jobs
[ "$jobs" -lt 4 ] && test_jobs=$((jobs * 2))
phases=()
# phase NAME COMMAND...: runs the command and notes how long it took.
phase() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  local rc=$?
  phases+=("$(printf '%-32s %5d s%s' "$name" $((SECONDS - start)) "$([ $rc -eq 0 ] || echo '  (failed)')")")
  return $rc
}

# build_and_test DIR NAME CMAKE_OPTIONS...
build_and_test() {
  local dir=$1 name=$2
  shift 2
  phase "$name: configure and build" \
    bash -c 'cmake -S . -B "$1" -G Ninja "${@:2}" && cmake --build "$1"' _ "$dir" "$@" &&
    phase "$name: tests" ctest --test-dir "$dir" --output-on-failure --timeout 900 --parallel "$test_jobs"
  local rc=$?
  left_in_tmp "$name" || rc=1
  return $rc
}

total=$SECONDS
status=0
build_and_test build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DPELLIWOX_TEST_FLAGS=-Og -g1 -DNDEBUG" || status=1
build_and_test build-asan sanitizer -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DPELLIWOX_TEST_FLAGS=-Og -g1" \
  -DPELLIWOX_SANITIZE=ON -DPELLIWOX_BENCH=OFF || status=1
# Every fuzz target built with clang and run for a few seconds from its seeds
# with a fixed seed: a target that no longer builds, or that fails, fails here.
phase "fuzz: build and run" env PWX_FUZZ_OPTIONS=-seed=1 bash tools/fuzz-codecs.sh 5 "$jobs" || status=1
left_in_tmp fuzz || status=1

echo
echo "Time by phase ($jobs cores):"
printf '  %s\n' "${phases[@]}"
printf '  %-32s %5d s\n' "all" $((SECONDS - total))
exit $status
