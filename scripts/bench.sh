#!/usr/bin/env bash
# Builds the benchmarks as released (Release) and runs them. Arguments go to every benchmark
# program in place of the defaults (five repetitions in random order, medians shown), except
# the plain programs migration_bench, registry_bench and recorder_bench: they get their own
# options from MAV_BENCH_MIGRATION, MAV_BENCH_REGISTRY and MAV_BENCH_RECORDER instead.
#   scripts/bench.sh                                   all the programs
#   scripts/bench.sh --benchmark_filter=Paired         what the filter names
#   MAV_BENCH_CPU=3 scripts/bench.sh                   pinned to one processor (steadier; not
#                                                      registry_bench, whose processes contend)
#   MAV_BENCH_BUILD=/tmp/b scripts/bench.sh            another build folder (default build/bench)
#   MAV_BENCH_PROGRAMS="select_bench" scripts/bench.sh only the programs named
#   MAV_BENCH_MIGRATION="--runs=9 --remove" scripts/bench.sh
#                                                      migration_bench's own options (--help lists them)
#   MAV_BENCH_REGISTRY="--calls=50" scripts/bench.sh   registry_bench's own options (--help lists them)
#   MAV_BENCH_RECORDER="--bound-ms=300" scripts/bench.sh
#                                                      recorder_bench's own options (see its head)
# migration_bench makes its million-file tree once under $TMPDIR (4 s here, 25 s when pinned to
# one processor) and reuses it; one run of it takes about 40 s. registry_bench takes about 30 s
# a load; without MAV_BENCH_REGISTRY it runs two: 64 writers with 32 readers, and 16 with 16.
# recorder_bench takes about two and a half minutes (it waits out the module's 30 s hold of a
# failed disk after each fault); without root it says why and skips.
# The run ends with one closing table of every goal the programs measured.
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
read -r -a programs <<<"${MAV_BENCH_PROGRAMS:-diag_bench select_bench event_bench server_bench migration_bench registry_bench recorder_bench}"
read -r -a migration_args <<<"${MAV_BENCH_MIGRATION:-}"
read -r -a registry_args <<<"${MAV_BENCH_REGISTRY:-}"
read -r -a recorder_args <<<"${MAV_BENCH_RECORDER:-}"
cmake --build "$dir" -j "$(nproc)" --target "${programs[@]}"

# Every program prints its goals as "closing: goal|measured|target|verdict" lines; they are
# gathered here and shown together after the last program.
closing=$(mktemp)
trap 'rm -f "$closing"' EXIT
run() {
  "${pin[@]}" "$@" | tee >(grep '^closing: ' >>"$closing")
}

status=0
for program in "${programs[@]}"; do
  echo "== $program" >&2
  if [[ $program == migration_bench ]]; then
    run "$dir/bin/$program" "${migration_args[@]}" || status=1
  elif [[ $program == recorder_bench ]]; then
    run "$dir/bin/$program" "${recorder_args[@]}" || status=1
  elif [[ $program == registry_bench ]]; then
    # Never pinned: its processes contend for the hive, not for one processor, and a hundred
    # of them on one would measure the scheduler.
    saved_pin=("${pin[@]}")
    pin=()
    if ((${#registry_args[@]})); then
      run "$dir/bin/$program" "${registry_args[@]}" || status=1
    else
      # The load the registry must bear, and 32 processes reading and writing.
      run "$dir/bin/$program" --writers=64 --readers=32 || status=1
      run "$dir/bin/$program" --writers=16 --readers=16 || status=1
    fi
    pin=("${saved_pin[@]}")
  else
    run "$dir/bin/$program" "${args[@]}" || status=1
  fi
done
sleep 0.2  # the last tee's grep may still be writing

if [[ -s $closing ]]; then
  echo
  echo "== closing table"
  sed 's/^closing: //' "$closing" |
    awk -F'|' 'BEGIN { printf "%-74s %-34s %-26s %s\n", "goal", "measured", "target", "verdict" }
               { printf "%-74s %-34s %-26s %s\n", $1, $2, $3, $4 }'
fi
exit $status
