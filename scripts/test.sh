#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tests: once as built for use, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, once with ThreadSanitizer (a sanitizer
# report fails the run); then lints: a clang build with warnings as errors and clang-tidy over it.
#   scripts/test.sh                   all four passes
#   scripts/test.sh plain sanitize    the passes named (plain, sanitize, thread, lint)
# MAV_FORMAT_CHECK=1 adds the format check (scripts/format.sh --check) to the lint pass;
# MAV_JOBS caps the parallel jobs (default: the processor count).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

jobs=${MAV_JOBS:-$(nproc)}
passes=("${@:-plain sanitize thread lint}")
# The format check: MAV_FORMAT_CHECK=0 turns it off.
format_check=${MAV_FORMAT_CHECK:-1}
read -r -a passes <<<"${passes[*]}"

run_pass() {
  local name=$1; shift
  local dir="$top/build/$name"
  echo "== $name build" >&2
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests" >&2
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
}

lint() {
  local dir="$top/build/lint"
  echo "== lint build (clang)" >&2
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== lint clang-tidy" >&2
  run-clang-tidy-14 -p "$dir" -j "$jobs" -quiet "^$top/(?!build/)" >"$dir/clang-tidy.log" 2>&1 ||
    { cat "$dir/clang-tidy.log" >&2; echo "test.sh: clang-tidy found problems" >&2; return 1; }
  if ((format_check)); then
    echo "== lint format" >&2
    "$top/scripts/format.sh" --check
  fi
}

for pass in "${passes[@]}"; do
  case $pass in
    plain) run_pass plain -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    sanitize)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      run_pass sanitize -DCMAKE_BUILD_TYPE=Debug -DMAV_SANITIZE=address,undefined -DMAV_BUILD_BENCHMARKS=OFF
      ;;
    thread)
      # The volume helpers live until the process ends: no second of grace at each exit for them.
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0
      run_pass thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAV_SANITIZE=thread -DMAV_BUILD_BENCHMARKS=OFF
      ;;
    lint) lint ;;
    *) echo "test.sh: unknown pass '$pass' (plain, sanitize, thread, lint)" >&2; exit 2 ;;
  esac
done
echo "== all passes green" >&2
