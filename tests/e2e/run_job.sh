#!/usr/bin/env bash
# The main job end to end: script/run must succeed and print a table that
# holds drive C:.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(script/run)
printf '%s\n' "$out"
grep -Eq '^Drive +Type +Label +File system +Size +Free +Use%$' <<<"$out"
grep -Eq '^C: +fixed +.*NTFS +[0-9.]+ [KMGT]iB +[0-9.]+ [KMGT]iB +[0-9]+%$' <<<"$out"
grep -q '^Korvex Service removed\.$' <<<"$out"
