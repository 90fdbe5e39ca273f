#!/usr/bin/env bash
# Everything CI checks: installs what is missing, then
#   native  builds build/vxtiff and runs the README's main job (scripts/demo.sh),
#           then installs into a temporary prefix and builds and runs the
#           example host (examples/) against the installed package
#   asan    builds build-asan (ASan + UBSan) and runs its tests
#   m32     builds build-m32 (32-bit Linux) and runs its tests
#   win     builds build-win (32-bit Windows DLLs) and compares the
#           Windows test host under wine with the Linux build
#   tsan    builds build-tsan (ThreadSanitizer) and runs the thread suite
#           and the other test binaries that are quick under it
#   fuzz    builds build-fuzz and runs fuzz/run.sh (when fuzz/run.sh exists)
# Every stage runs even when an earlier one failed, and the tests of a
# stage run even when some of its targets failed to build (those count as
# failures); the exit status is 1 when anything failed.  Safe to run again.
#
#   scripts/test.sh [STAGE...]          (default: all stages)
#
# VX_JOBS sets the parallelism (default: all cores); VX_FUZZ_SECONDS the
# time per fuzz harness (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VX_JOBS:-$(nproc)}
export VX_JOBS=$jobs

# Test binaries run under ThreadSanitizer: the thread suite and the suites
# that take seconds there.  test_convert's pixel tables (half a minute) and
# the fault table (a quarter of a minute) run no threads and stay out.
tsan_binaries="test_threads test_frame test_host test_reader test_load test_fax test_codecs test_fuzz test_cli"

# The full ctest output goes to <dir>/ctest.log; the console shows the
# failures with their output and the summary, not a line per passing test.
run_ctest() { # build dir
  local log="$1/ctest.log" statuses
  set +e
  ctest --test-dir "$1" -j"$jobs" --output-on-failure --timeout 600 2>&1 | tee "$log" |
    grep -Ev '^ *Start +[0-9]+: |Passed +[0-9.]+ sec$'
  statuses=("${PIPESTATUS[@]}")
  set -e
  local status=${statuses[0]}
  echo "(full test output: $log)"
  return "$status"
}

# One stage, run as its own process so that `set -e` holds inside it.
if [ "${1:-}" = "--stage" ]; then
  case "$2" in
    install) scripts/install-deps.sh ;;
    native)
      VX_TARGETS="vxtiff native_table vxtiff32 vxhost32 vxfaxc32 vxhostside" scripts/build.sh native
      scripts/demo.sh
      # The installed package: the example host built against it with
      # find_package and with pkg-config, each run on a sample.
      prefix=$(mktemp -d)
      trap 'rm -rf "$prefix"' EXIT
      cmake --install build --prefix "$prefix" >"$prefix/install.log"
      cmake -S examples -B "$prefix/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$prefix/example.log"
      cmake --build "$prefix/example" >>"$prefix/example.log"
      "$prefix/example/page_summary" samples/rgb-lzw.tif
      pc_dir=$(dirname "$(find "$prefix" -name vxtiff.pc)")
      # shellcheck disable=SC2046 # the flags are words
      c++ -o "$prefix/page_summary_pc" examples/page_summary.cpp \
        $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vxtiff)
      LD_LIBRARY_PATH="$pc_dir/.." "$prefix/page_summary_pc" samples/rgb-lzw.tif >/dev/null
      echo "install: the example host builds against the installed package" ;;
    asan)
      rm -f build-asan/ctest.log
      built=0
      VX_KEEP_GOING=1 scripts/build.sh asan || built=1
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
      export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
      run_ctest build-asan
      exit "$built" ;;
    m32)
      rm -f build-m32/ctest.log
      built=0
      VX_KEEP_GOING=1 scripts/build.sh m32 || built=1
      run_ctest build-m32
      exit "$built" ;;
    tsan)
      # test_cli runs build-tsan/vxtiff.
      VX_TARGETS="$tsan_binaries vxtiff" scripts/build.sh tsan
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
      # GCC 12's ThreadSanitizer cannot lay out its shadow memory where the
      # kernel randomises mmap addresses with more bits than it expects
      # (vm.mmap_rnd_bits 32 on newer kernels): run without randomisation.
      no_aslr=()
      if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
        no_aslr=(setarch "$(uname -m)" -R)
      fi
      failed_binaries=()
      for binary in $tsan_binaries; do
        log=build-tsan/$binary.log
        if "${no_aslr[@]}" build-tsan/$binary --gtest_brief=1 >"$log" 2>&1; then
          echo "tsan: $binary $(grep -E '^\[==========\] .* ran' "$log")"
        else
          cat "$log"
          failed_binaries+=("$binary")
        fi
      done
      [ ${#failed_binaries[@]} -eq 0 ] || { echo "tsan: FAILED ${failed_binaries[*]}" >&2; exit 1; } ;;
    win)
      VX_TARGETS=native_table scripts/build.sh native   # the Linux side of the comparison
      scripts/build.sh win
      scripts/wine-check.sh build build-win ;;
    fuzz)
      if [ -x fuzz/run.sh ] || [ -f fuzz/run.sh ]; then
        VX_TARGETS=fuzzers scripts/build.sh fuzz
        bash fuzz/run.sh build-fuzz "${VX_FUZZ_SECONDS:-30}"
      else
        echo "test.sh: no fuzz/run.sh, nothing to fuzz"
      fi ;;
    *) echo "test.sh: unknown stage $2" >&2; exit 2 ;;
  esac
  exit 0
fi

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(install native asan m32 tsan win fuzz)

failed=()
report=()
for stage in "${stages[@]}"; do
  echo
  echo "======== stage $stage"
  start=$SECONDS
  if bash scripts/test.sh --stage "$stage"; then
    verdict=ok
  else
    verdict=FAILED
    failed+=("$stage")
    # Without the toolchain nothing else can work.
    [ "$stage" = install ] && { echo "test.sh: install failed" >&2; exit 1; }
  fi
  report+=("$(printf '%-8s %-7s %5d s' "$stage" "$verdict" $((SECONDS - start)))")
done

echo
echo "======== summary"
for dir in build-asan build-m32; do
  [ -f "$dir/ctest.log" ] || continue
  case " ${stages[*]} " in *" ${dir#build-} "*) ;; *) continue ;; esac
  echo "$dir:"
  grep -E '^[0-9]+% tests passed|^Total Test time' "$dir/ctest.log" || echo "  (no ctest summary)"
done
printf '%s\n' "${report[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: FAILED stages: ${failed[*]}"
  exit 1
fi
echo "test.sh: all stages passed"
