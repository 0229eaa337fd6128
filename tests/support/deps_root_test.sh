#!/usr/bin/env bash
# tools/deps.sh asks for root itself: run by root it goes ahead with no sudo,
# run by anyone else it goes through sudo, and without sudo it says that root
# is needed. sudo and apt-get are stand-ins that note how they were called;
# apt-get stops the script at its first call.
# Usage: deps_root_test.sh tools/deps.sh
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to run the script as another user"; exit 77; }
# The script's copy must be one another user can reach.
. "$(dirname "$0")/../servers/common.sh"
work=$(mktemp -d "$(reachable_tmp)/pwx-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$1" "$work/deps.sh"
log=$work/log
: > "$log"
chmod 666 "$log"
mkdir "$work/with-sudo" "$work/no-sudo"
cat > "$work/with-sudo/sudo" <<STUB
#!/bin/bash
echo "sudo as \$(id -u): \$*" >> $log
STUB
cat > "$work/with-sudo/apt-get" <<STUB
#!/bin/bash
echo "apt-get as \$(id -u): \$*" >> $log
exit 42
STUB
chmod 755 "$work/with-sudo/sudo" "$work/with-sudo/apt-get"
# A PATH without sudo, whatever the machine has.
cp "$work/with-sudo/apt-get" "$work/no-sudo/"
for tool in id readlink; do ln -s "$(command -v $tool)" "$work/no-sudo/$tool"; done
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

failed=0
# expect WHAT STATUS LOG-LINES OUTPUT-PATTERN -- COMMAND...
expect() {
  local what=$1 status=$2 want=$3 pattern=$4 got out
  shift 5
  : > "$log"
  set +e
  out=$("$@" 2>&1)
  got=$?
  set -e
  if [ "$got" -ne "$status" ] || [ "$(cat "$log")" != "$want" ] || ! grep -q -- "$pattern" <<<"$out"; then
    printf '%s: status %s (wanted %s)\n  calls: %s\n  wanted: %s\n  output: %s\n' \
      "$what" "$got" "$status" "$(cat "$log")" "$want" "$out"
    failed=1
  fi
}
expect "root, sudo installed" 42 "apt-get as 0: update -q" "" -- \
  env PATH="$work/with-sudo:/usr/bin:/bin" /bin/bash "$work/deps.sh"
expect "root, no sudo" 42 "apt-get as 0: update -q" "" -- \
  env PATH="$work/no-sudo" /bin/bash "$work/deps.sh"
expect "another user, sudo installed" 0 "sudo as 65534: -- bash $work/deps.sh" "" -- \
  nobody env PATH="$work/with-sudo:/usr/bin:/bin" /bin/bash "$work/deps.sh"
expect "another user, no sudo" 1 "" "needs root" -- \
  nobody env PATH="$work/no-sudo" /bin/bash "$work/deps.sh"
exit $failed
