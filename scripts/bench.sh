#!/usr/bin/env bash
# Builds the benchmarks as released (Release) and runs them. Arguments go to every benchmark
# program in place of the defaults (five repetitions in random order, medians shown).
#   scripts/bench.sh                                   both programs
#   scripts/bench.sh --benchmark_filter=Paired         what the filter names
#   MAV_BENCH_CPU=3 scripts/bench.sh                   pinned to one processor (steadier)
#   MAV_BENCH_BUILD=/tmp/b scripts/bench.sh            another build folder (default build/bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

dir=${MAV_BENCH_BUILD:-$top/build/bench}
args=("$@")
((${#args[@]})) || args=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
                         --benchmark_display_aggregates_only=true)
pin=()
[[ -n ${MAV_BENCH_CPU:-} ]] && pin=(taskset -c "$MAV_BENCH_CPU")

echo "== bench build ($dir)" >&2
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAV_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target diag_bench select_bench

status=0
for program in diag_bench select_bench; do
  echo "== $program" >&2
  "${pin[@]}" "$dir/bin/$program" "${args[@]}" || status=1
done
exit $status
