#!/usr/bin/env bash
# The tests' temporary folders, whatever the one they are given: each test
# process works in a folder of its own that another user can reach, names
# and fails on what its tests left, removes it at its end, and the folder of
# a run killed outright goes at the next run; the PNG peer takes thousands of
# files under a long folder name; a screen session that fails to start
# leaves nothing.
# Usage: temp_folders_test.sh PROBE TEST_PNG_CODEC
set -euo pipefail
probe=$1 png=$2
# Another user must reach the folders made here, whatever TMPDIR is.
. "$(dirname "$0")/../servers/common.sh"
work=$(mktemp -d "$(reachable_tmp)/pwx-temps.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
empty() { [ -z "$(ls -A "$1")" ]; }

# A long name, as a developer's TMPDIR may have.
long=$work/pw-tests-tmp.abcd/$(printf 'a%.0s' {1..80})
mkdir -p "$long" && chmod 1777 "$work/pw-tests-tmp.abcd" "$long"
TMPDIR=$long "$png" --gtest_filter=PngSuite.EveryByteFlipLibpngRefusesIsRefused >"$work/png.log" 2>&1 ||
  { cat "$work/png.log"; fail "the PNG peer under a long TMPDIR"; }
empty "$long" || fail "left under the long TMPDIR: $(ls -A "$long")"

# A folder only its owner can enter: the run works in /tmp instead, where
# another user can reach it, when root.
private=$work/private
mkdir -m 700 "$private"
TMPDIR=$private "$probe" >"$work/private.log" 2>&1 || { cat "$work/private.log"; fail "under a private TMPDIR"; }
empty "$private" || fail "left under the private TMPDIR: $(ls -A "$private")"

# What a test leaves is named and fails the run; the folder goes all the same.
shared=$work/shared
mkdir -m 1777 "$shared"
if TMPDIR=$shared PWX_PROBE_LEAVE=crumb "$probe" >"$work/leave.log" 2>&1; then
  fail "a test that left a file passed"
fi
grep -q "TempRootProbe left in the temporary folder: crumb" "$work/leave.log" ||
  { cat "$work/leave.log"; fail "the file left was not named"; }
empty "$shared" || fail "left after a run that left a file: $(ls -A "$shared")"

# A screen session that cannot start (no X server on the path) removes its
# folder all the same.
screen=$work/screen
mkdir -m 1777 "$screen"
if TMPDIR=$screen PATH=/nonexistent /usr/bin/python3 "$(dirname "$0")/../screen/screen_test.py" /bin/true /nonexistent \
  "$work/screen-out" >"$work/screen.log" 2>&1; then
  fail "a screen session without Xvfb passed"
fi
grep -q "Xvfb is missing" "$work/screen.log" || { cat "$work/screen.log"; fail "the missing X server was not named"; }
empty "$screen" || fail "left by a screen session that could not start: $(ls -A "$screen")"

# A run killed while its test runs leaves its folder; the next run removes it.
mkfifo "$work/hold"
TMPDIR=$shared PWX_PROBE_HOLD=$work/hold "$probe" >"$work/killed.log" 2>&1 &
pid=$!
exec 3>"$work/hold"  # opens once the probe waits on the pipe
kill -KILL $pid
wait $pid 2>/dev/null || true
exec 3>&-
empty "$shared" && fail "the killed run had no folder"
TMPDIR=$shared "$probe" >"$work/next.log" 2>&1 || { cat "$work/next.log"; fail "the run after a killed one"; }
empty "$shared" || fail "the killed run's folder is still there: $(ls -A "$shared")"
exit $failed
