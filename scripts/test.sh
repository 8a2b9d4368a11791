#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the tests: once as built for use, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, once with ThreadSanitizer (a sanitizer
# report fails the run).
#   scripts/test.sh                   all three passes
#   scripts/test.sh plain sanitize    the passes named (plain, sanitize, thread)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

jobs=$(nproc)
passes=("${@:-plain sanitize thread}")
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

for pass in "${passes[@]}"; do
  case $pass in
    plain) run_pass plain -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    sanitize)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      run_pass sanitize -DCMAKE_BUILD_TYPE=Debug -DMAV_SANITIZE=address,undefined -DMAV_BUILD_BENCHMARKS=OFF
      ;;
    thread)
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
      run_pass thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAV_SANITIZE=thread -DMAV_BUILD_BENCHMARKS=OFF
      ;;
    *) echo "test.sh: unknown pass '$pass' (plain, sanitize, thread)" >&2; exit 2 ;;
  esac
done
echo "== all passes green" >&2
