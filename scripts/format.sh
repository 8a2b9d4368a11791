#!/usr/bin/env bash
# Formats the C++ sources with clang-format-14 and the tree's .clang-format.
#   scripts/format.sh           formats every source file in place
#   scripts/format.sh --check   changes nothing; fails, naming each place, when a file is not formatted
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  "") mode=(-i) ;;
  --check) mode=(--dry-run --Werror) ;;
  *) echo "format.sh: unknown argument '$1' (--check)" >&2; exit 2 ;;
esac

git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' |
  xargs -0 -r -n 40 -P "$(nproc)" clang-format-14 --style=file "${mode[@]}"
