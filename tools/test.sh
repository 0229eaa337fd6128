#!/usr/bin/env bash
# Builds everything and runs every test suite twice: in the normal build
# (build/) and in a build with AddressSanitizer and UBSan made with clang
# (build-asan/), where any report fails the test that caused it; then runs
# each fuzz target for five seconds (libFuzzer, built in the sanitizer build
# over the same libraries, build-asan/fuzzing/). The sanitizer build skips
# the benchmarks and compiles at -O1: it is there to find faults. In both,
# the tests' own code is compiled with line tables only and little
# optimisation (-Og; -O0 in the sanitizer build, where clang's -Og takes
# twice as long), the code under test keeping the build's; the suites run
# side by side, as many at once as there are cores (twice that below four
# cores).
# Both runs happen even when the first fails; the exit status is non-zero
# when either did. Each phase's time is printed at the end.
#
# Most suites wait on servers, screens and time-outs, so the sanitizer build
# runs beside the normal build's suites at the lowest priority (nice 19): it
# takes the time the suites leave and gives way whenever they want the
# cores. Its output goes to build-asan/build.log, shown when it fails.
#
# The suites run in a temporary folder of their own (TMPDIR), open to all
# like /tmp since tests and servers start processes that drop their rights;
# it is removed at the end. Whatever a phase's suites left in it is named,
# and fails the run. The builds have a temporary folder of their own.
set -uo pipefail
cd "$(dirname "$0")/.."
. tests/servers/common.sh
# The builds' own, beside the suites' (not in it: what the suites leave
# there is counted).
build_tmp=$(mktemp -d "$(reachable_tmp)/pelliwox-build.XXXXXX") || exit 1
TMPDIR=$(mktemp -d "$(reachable_tmp)/pelliwox-tests.XXXXXX") || exit 1
export TMPDIR
chmod 1777 "$TMPDIR"
trap 'rm -rf "$TMPDIR" "$build_tmp"' EXIT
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
  phases+=("$(printf '%-34s %5d s%s' "$name" $((SECONDS - start)) "$([ $rc -eq 0 ] || echo '  (failed)')")")
  return $rc
}

# build DIR [TARGET]: configured already; builds with the builds' own
# temporary folder.
build() {
  TMPDIR=$build_tmp cmake --build "$1" -j "$jobs" ${2:+--target "$2"}
}

# The background build: started by background NAME LOG COMMAND..., waited
# for by await NAME LOG, which notes its time and shows its log's end when
# it failed.
background() {
  local name=$1 log=$2
  shift 2
  bg_start=$SECONDS
  # A subshell that lowers its own priority, so COMMAND may be a function.
  (renice -n 19 -p "$BASHPID" >/dev/null && "$@") >"$log" 2>&1 &
  bg_pid=$!
}
await() {
  local name=$1 log=$2 rc
  wait "$bg_pid"
  rc=$?
  phases+=("$(printf '%-34s %5d s%s' "$name" $((SECONDS - bg_start)) "$([ $rc -eq 0 ] || echo '  (failed)')")")
  if [ $rc -ne 0 ]; then
    echo "$name failed; the end of $log:"
    tail -n 60 "$log"
  fi
  return $rc
}

# tests DIR NAME: the suites of a build, then what they left behind.
tests() {
  local rc
  phase "$2: tests" ctest --test-dir "$1" --output-on-failure --timeout 900 --parallel "$test_jobs"
  rc=$?
  left_in_tmp "$2" || rc=1
  return $rc
}

total=$SECONDS
status=0
phase "configure" bash -c '
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DPELLIWOX_TEST_FLAGS=-Og -g1 -DNDEBUG" &&
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DPELLIWOX_TEST_FLAGS=-O0 -g1" \
    -DPELLIWOX_SANITIZE=ON -DPELLIWOX_FUZZ=ON -DPELLIWOX_BENCH=OFF' >/dev/null || exit 1

normal_built=0
phase "normal: build" build build && normal_built=1 || status=1
background "sanitizer: build (beside)" build-asan/build.log build build-asan
if [ $normal_built -eq 1 ]; then
  tests build normal || status=1
fi
asan_built=0
await "sanitizer: build (beside)" build-asan/build.log && asan_built=1 || status=1

if [ $asan_built -eq 1 ]; then
  tests build-asan sanitizer || status=1
  # Every fuzz target, built with the sanitizer build, run for a few seconds
  # from its seeds with a fixed seed: a target that fails fails here.
  phase "fuzz: run" env PWX_FUZZ_OPTIONS=-seed=1 PWX_FUZZ_BUILT=build-asan/fuzzing \
    bash tools/fuzz-codecs.sh 5 "$jobs" || status=1
fi
left_in_tmp fuzz || status=1

echo
echo "Time by phase ($jobs cores; a build beside a test phase shares its time):"
printf '  %s\n' "${phases[@]}"
printf '  %-34s %5d s\n' "all" $((SECONDS - total))
exit $status
