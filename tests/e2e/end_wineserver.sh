#!/usr/bin/env bash
# Ends every Wine process of the tests' prefix, its server included.
set -u
: "${WINEPREFIX:?}"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
