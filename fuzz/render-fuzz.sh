#!/usr/bin/env bash
# Builds and runs the message renderer's fuzz target alone, as
# tools/fuzz-codecs.sh does for every target.
#   fuzz/render-fuzz.sh [SECONDS, default 60]
exec "$(dirname "$0")/../tools/fuzz-codecs.sh" "${1:-60}" 1 msgrender_parts
