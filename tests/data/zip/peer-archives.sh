#!/bin/bash
# peer-archives.sh PROBE FOLDER: every archive in FOLDER through the
# archiver (PROBE is build/tests/zip/zip_probe) beside unzip -t, unzip,
# 7zz t and python3 -m zipfile -t; one line each, exit statuses and counts.
PROBE=$1
SET=$2
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
for a in "$SET"/*; do
    n=$(basename "$a")
    ut=$(unzip -tq "$a" >/dev/null 2>&1 </dev/null; echo $?)
    mkdir -p "$W/u/$n"
    ux=$(unzip -qo "$a" -d "$W/u/$n" >/dev/null 2>&1 </dev/null; echo $?)
    uf=$(find "$W/u/$n" -type f | wc -l)
    sz=$(7zz t "$a" >/dev/null 2>&1 </dev/null; echo $?)
    pt=$(python3 -m zipfile -t "$a" >/dev/null 2>&1 </dev/null; echo $?)
    out=$("$PROBE" "$a" "$W/o/$n" 2>&1 </dev/null)
    rc=$?
    open=$(echo "$out" | grep '^open' | cut -c6-60)
    tf=$(echo "$out" | grep -c '^test fail')
    xf=$(echo "$out" | grep -c '^extract fail')
    of=$(echo "$out" | grep -c '^file ')
    printf "%-30s unzip-t=%s unzip=%s(%s files) 7zz-t=%s py-t=%s | ours rc=%s open=%s test-fail=%s extract-fail=%s files=%s\n" \
        "$n" "$ut" "$ux" "$uf" "$sz" "$pt" "$rc" "$open" "$tf" "$xf" "$of"
done
