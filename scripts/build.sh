#!/usr/bin/env bash
# Configures and builds one or more of the project's targets.
#
#   scripts/build.sh [native|asan|m32|win|fuzz|tsan|all]...     (default: native)
#
#   native  build/        64-bit Linux: build/vxtiff and the shared libraries
#   asan    build-asan/   64-bit Linux with AddressSanitizer + UBSan, tests
#   m32     build-m32/    32-bit Linux (-m32), tests
#   win     build-win/    32-bit Windows DLLs (mingw-w64) and wintest.exe
#   fuzz    build-fuzz/   clang libFuzzer harnesses (ASan + UBSan)
#   tsan    build-tsan/   64-bit Linux with ThreadSanitizer, tests
#   all     native asan m32 win
#
# VX_JOBS sets the parallelism (default: all cores); VX_TARGETS, when set,
# builds only those CMake targets (e.g. VX_TARGETS="vxtiff native_table");
# VX_KEEP_GOING=1 builds every target that can be built before failing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VX_JOBS:-$(nproc)}

configure_and_build() { # dir [cmake options...]
  local dir=$1; shift
  local start=$SECONDS
  echo "== build: $dir"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log"; echo "build.sh: configuring $dir failed" >&2; return 1; }
  local targets=()
  [ -z "${VX_TARGETS:-}" ] || targets=(--target ${VX_TARGETS})
  local keep=()
  [ "${VX_KEEP_GOING:-0}" = 0 ] || keep=(-- -k 0)
  # The whole build output goes to $dir/build.log; the console gets what
  # matters (warnings, errors, failed commands) without the progress lines.
  local statuses
  set +e
  cmake --build "$dir" -j"$jobs" "${targets[@]}" "${keep[@]}" 2>&1 | tee "$dir/build.log" |
    grep -Ev '^\[[0-9]+/[0-9]+\] |^ninja: no work to do'
  statuses=("${PIPESTATUS[@]}")
  set -e
  local status=${statuses[0]}
  if [ "$status" -ne 0 ]; then
    echo "build.sh: building $dir failed (full log: $dir/build.log)" >&2
    return "$status"
  fi
  echo "== build: $dir done in $((SECONDS - start)) s"
}

build_target() {
  case "$1" in
    native) configure_and_build build ;;
    asan)   configure_and_build build-asan -DVX_SANITIZE=ON ;;
    m32)    configure_and_build build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake ;;
    win)    configure_and_build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ;;
    fuzz)   CC=clang CXX=clang++ configure_and_build build-fuzz -DVX_FUZZ=ON -DVX_SANITIZE=ON -DVX_TESTS=OFF ;;
    tsan)   configure_and_build build-tsan -DVX_TSAN=ON ;;
    all)    build_target native; build_target asan; build_target m32; build_target win ;;
    *) echo "usage: scripts/build.sh [native|asan|m32|win|fuzz|tsan|all]..." >&2; return 2 ;;
  esac
}

[ $# -gt 0 ] || set -- native
for target in "$@"; do
  build_target "$target"
done
