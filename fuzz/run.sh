#!/usr/bin/env bash
# Runs every fuzz_* harness of a fuzz build for a bounded time.
#
#   fuzz/run.sh BUILD_DIR [SECONDS_EACH]      (default 30 s each)
#
# Builds nothing: configure with CC=clang CXX=clang++ -DVX_FUZZ=ON first.
# Each harness starts from its seeds (fuzz/seeds/<name>/) and the inputs
# that once found a fault (tests/data/fuzz/<name>/), both copied so that the
# committed files stay as they are, and the TIFF dictionary.  A crash, a
# sanitizer report, a leak, an input slower than 2 s or more than 2 GB of
# memory fails the run; the input that did it is kept under
# BUILD_DIR/fuzz-artifacts/.  Exit status: 0 when every harness ran clean.
set -uo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: fuzz/run.sh BUILD_DIR [SECONDS_EACH]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$build/fuzz-artifacts"
work="$build/fuzz-corpus"
mkdir -p "$artifacts" "$work"

mapfile -t harnesses < <(find "$build" -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "fuzz/run.sh: no fuzz_* binaries in $build" >&2
  exit 2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

failed=()
for bin in "${harnesses[@]}"; do
  name=$(basename "$bin"); name=${name#fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus"
  for dir in "$here/seeds/$name" "$here/../tests/data/fuzz/$name"; do
    [ -d "$dir" ] && cp -n "$dir"/* "$corpus"/ 2>/dev/null
  done
  dict="$here/$name.dict"; [ -f "$dict" ] || dict="$here/tiff.dict"
  dictArg=(); [ -f "$dict" ] && dictArg=(-dict="$dict")
  echo "== fuzz_$name: ${seconds}s"
  if ! "$bin" "$corpus" "${dictArg[@]}" -max_total_time="$seconds" -timeout=2 \
       -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
       -artifact_prefix="$artifacts/$name-" >"$build/fuzz-$name.log" 2>&1; then
    echo "fuzz_$name FAILED (log: $build/fuzz-$name.log)"
    tail -n 40 "$build/fuzz-$name.log"
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/fuzz-$name.log" | tail -n 2
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: all harnesses ran clean"
