#!/usr/bin/env bash
# Runs the load benchmark and writes its table as Markdown and a bar chart
# of the ratios to libtiff (PNG).
#
#   bench/load_report.sh [OUT_DIR] [bench_load options...]
#
# Builds build-bench/ (the default optimisation, benchmarks on) when needed;
# writes OUT_DIR/load_bench.md and OUT_DIR/load_bench.png (default:
# build-bench/report).  For the cases that are a copy alone, with more
# repeats: bench/load_report.sh OUT_DIR --copies --repeat 31 (or --only
# TEXT, more than once, for any pages whose name holds one of them).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-bench/report}
[ $# -eq 0 ] || shift
mkdir -p "$out"
if [ ! -f build-bench/build.ninja ]; then
  cmake -S . -B build-bench -G Ninja -DVX_BENCH=ON -DVX_TESTS=OFF >/dev/null
fi
cmake --build build-bench -j"${VX_JOBS:-8}" --target bench_load >/dev/null
build-bench/bench_load --markdown "$out/load_bench.md" "$@"
# Debian's python3 carries matplotlib (scripts/install-deps.sh); another
# python3 first on PATH may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" bench/load_chart.py "$out/load_bench.md" "$out/load_bench.png"
echo "wrote $out/load_bench.md and $out/load_bench.png"
