#!/usr/bin/env bash
# Makes the private Wine prefix the tests run in, with fixture drives:
#   D: a labelled folder, E: an unlabelled one (both fixed disks),
#   F: a floppy-type folder labelled with a spreadsheet formula, N: a network-type folder,
#   R: a cdrom-type drive whose folder is missing (no medium).
set -euo pipefail
: "${WINEPREFIX:?}" "${KORVEX_FIXTURES:?}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "prepare_prefix: creating $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

mkdir -p "$KORVEX_FIXTURES"/{labelled,unlabelled,floppy,network}
printf 'KORVEX DATA\n' > "$KORVEX_FIXTURES/labelled/.windows-label"
printf 'SHARE\n' > "$KORVEX_FIXTURES/network/.windows-label"
# A removable drive's label is anyone's to choose: this one is a formula.
printf '=HYPERLINK("http://x","y")\n' > "$KORVEX_FIXTURES/floppy/.windows-label"
rm -f "$KORVEX_FIXTURES/unlabelled/.windows-label"
rm -rf "$KORVEX_FIXTURES/missing-cdrom"

devices=$WINEPREFIX/dosdevices
link() { ln -sfn "$2" "$devices/$1"; }
link d: "$KORVEX_FIXTURES/labelled"
link e: "$KORVEX_FIXTURES/unlabelled"
link f: "$KORVEX_FIXTURES/floppy"
link n: "$KORVEX_FIXTURES/network"
link r: "$KORVEX_FIXTURES/missing-cdrom"

reg=$KORVEX_FIXTURES/drives.reg
cat > "$reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"d:"="hd"
"e:"="hd"
"f:"="floppy"
"n:"="network"
"r:"="cdrom"
REG
wine regedit "$reg" >/dev/null 2>&1
# The drive types are read when the server starts.
wineserver -k || true
wineserver -w || true
echo "prepare_prefix: ready"
