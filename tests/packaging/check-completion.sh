#!/usr/bin/env bash
# Completes command lines with the bash completion against the built tool and compares the
# offered words with what the tool's help names.
set -uo pipefail
tool_dir=$1 completion=$2
export PATH=$tool_dir:$PATH
# shellcheck source=/dev/null
source "$completion"

failures=0
# complete WORD... : the words offered for the last WORD, sorted, on one line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _mavstorage
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want=$1; shift
  local got
  got=$(complete_line "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: mavstorage ${*:2}| offered '$got', expected '$want'"
    ((failures++))
  fi
}

#      offered                                              command line being completed
expect "migration"                                          mavstorage mi
expect "check commit plan reload restore set"               mavstorage migration ""
expect "check commit"                                       mavstorage migration c
expect "delete export import query set"                     mavstorage reg ""
expect "add-file create list send usage"                      mavstorage db ""
expect "locations"                                          mavstorage --track-objects lo
expect "--help --track-objects --version"                   mavstorage -
expect "--count --help --json --stream --track"             mavstorage select --
expect "--size --start --stream"                            mavstorage db add-file --s
expect "--id"                                               mavstorage stats --json --i
expect "--help --json"                                      mavstorage metrics --
expect "--help --json --user"                               mavstorage unregister --
expect ""                                                   mavstorage init ""
expect "--help"                                             mavstorage no-such-command --

# The first words offered are those of the overview's command list, each once.
overview=$(mavstorage --help | sed -n '/^Commands:/,/^$/p' | awk 'NF { print $1 }' | sed 1d | sort -u | tr '\n' ' ')
expect "${overview% }" mavstorage ""
for command in init locations check stats select index metrics migration reg db volume register unregister; do
  [[ " $overview " == *" $command "* ]] || { echo "FAIL: the overview lists no '$command'"; ((failures++)); }
done

((failures == 0)) && echo "completion ok"
exit $((failures > 0))
