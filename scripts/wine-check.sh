#!/usr/bin/env bash
# Runs the Windows test host under wine and compares its tables with the ones
# the Linux build prints for the same files: fltInfo of every page, and
# fltLoad of every page with a checksum of the delivered pixels.
#
#   scripts/wine-check.sh [NATIVE_BUILD] [WIN_BUILD]   (default build, build-win)
#
# The info table covers every .tif of ../shared/corpus/libtiffpic/ and its
# depth/ folder plus the malformed files that both programs write themselves;
# the load table the same corpus files and the small pages of
# fuzz/seeds/load/ (every compression, layout, depth and byte order).  Fails
# when an export does not resolve by name and ordinal to the same address,
# or when any line differs.  Needs wine with wine32; a throw-away
# WINEPREFIX is made (and removed) unless one is given.
set -euo pipefail
cd "$(dirname "$0")/.."

native=${1:-build}
win=${2:-build-win}
corpus=../shared/corpus/libtiffpic

for f in "$native/native_table" "$win/wintest.exe" "$win/VXTIFF32.DLL" "$win/VXHOST32.DLL" "$win/VXFAXC32.DLL"; do
  [ -f "$f" ] || { echo "wine-check: $f is missing (scripts/build.sh native win)" >&2; exit 1; }
done
[ -d "$corpus" ] || { echo "wine-check: $corpus is missing" >&2; exit 1; }

work=$(mktemp -d "$(cd "$win" && pwd)/wine-check.XXXXXX")
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/prefix"
  own_prefix=1
fi
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  if [ "$own_prefix" = 1 ]; then rm -rf "$WINEPREFIX"; fi
}
trap cleanup EXIT

# Headless and non-interactive: no debug chatter, no display, no offer to
# install Mono or Gecko, a 32-bit prefix.
export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || {
    cat "$work/wineboot.log"; echo "wine-check: wineboot failed" >&2; exit 1; }
fi
echo "wine-check: prefix ready in $((SECONDS - start)) s"

mapfile -t files < <(cd "$corpus" && { find . -maxdepth 1 -type f -name '*.tif';
                                        find ./depth -maxdepth 1 -type f -name '*.tif'; } |
                     sed 's|^\./||' | LC_ALL=C sort)
mapfile -t seeds < <(cd fuzz/seeds && ls -1 load/*.tif | LC_ALL=C sort)
echo "wine-check: ${#files[@]} corpus files and the malformed set; loads of those and ${#seeds[@]} seed pages"
tables=(--root "$corpus" --work "$work/WORKDIR" "${files[@]}"
        --load "$corpus" "${files[@]}" --load fuzz/seeds "${seeds[@]}")

# Both programs print the names as given, so their lines compare directly.
mkdir -p "$work/native" "$work/windows"
"$native/native_table" "${tables[@]/WORKDIR/native}" >"$work/native.txt"
start=$SECONDS
status=0
timeout 600 wine "$win/wintest.exe" "${tables[@]/WORKDIR/windows}" \
  >"$work/windows.raw" 2>"$work/windows.err" || status=$?
tr -d '\r' <"$work/windows.raw" >"$work/windows.txt"
echo "wine-check: wintest.exe ran in $((SECONDS - start)) s (exit $status)"

grep '^export ' "$work/windows.txt" || true
exports_ok=$(grep -c '^export .* ok$' "$work/windows.txt" || true)
fail=0
if [ "$status" -ne 0 ] || [ "$exports_ok" -ne 10 ]; then
  cat "$work/windows.err"
  echo "wine-check: FAILED: wintest.exe exit $status, $exports_ok of 10 exports by name and ordinal" >&2
  fail=1
fi
grep -v '^export ' "$work/windows.txt" >"$work/windows.table"
# The seed pages are one picture per kind (the name up to its first "-")
# stored in many ways: every plain load of a kind must give the same pixels.
# Orientation seeds are turned upright into another shape, and the
# multi-page seed holds several kinds, so they are left out.
if ! awk '$1 == "load" && $2 ~ /^load\// && $2 !~ /orient|multipage/ && $4 == "keep=0" && $5 == "result=1" {
        kind = $2; sub(/^load\//, "", kind); sub(/-.*/, "", kind)
        for (i = 6; i <= NF; i++) if ($i ~ /^pixels=/) pixels = $i
        if (!(kind in first)) { first[kind] = pixels; firstName[kind] = $2 }
        else if (first[kind] != pixels) {
          printf "wine-check: %s %s differs from %s %s\n", $2, pixels, firstName[kind], first[kind]
          bad = 1
        }
      }
      END { exit bad }' "$work/native.txt"; then
  echo "wine-check: FAILED: pages of the same picture load to different pixels" >&2
  fail=1
fi
# Both builds may agree on a fault: a leak or a batch outside the bitmap.
if grep -E ' leaked | batch-outside-bitmap' "$work/native.txt"; then
  echo "wine-check: FAILED: a query or load left resources behind or broke the batch contract" >&2
  fail=1
fi
lines=$(wc -l <"$work/native.txt")
if ! diff -u "$work/native.txt" "$work/windows.table" >"$work/table.diff"; then
  cat "$work/table.diff"
  echo "wine-check: FAILED: the Windows table differs from the Linux one" >&2
  fail=1
elif [ "$lines" -eq 0 ]; then
  echo "wine-check: FAILED: empty table" >&2
  fail=1
else
  echo "wine-check: $lines table lines identical on Linux and Windows" \
       "($(grep -c '^info ' "$work/native.txt") info, $(grep -c '^load ' "$work/native.txt") load)"
fi
[ "$fail" -eq 0 ] && rm -rf "$work/native" "$work/windows"
exit "$fail"
