# bash completion for mavstorage: the commands and their options, read from the tool's own
# --help each time, so that they are those of the tool being completed.

# The command names of the overview, one a line ("locations", "migration plan").
_mavstorage_commands() {
  "$1" --help 2>/dev/null | sed -nE '/^Commands:/,/^$/s/^  ([a-z][a-z0-9-]*( [a-z][a-z0-9-]*)?)  .*/\1/p'
}

# Every option a help text names, with --help, which every command takes.
_mavstorage_options() {
  { "$@" --help 2>/dev/null | grep -oE -- '--[a-z][a-z0-9-]*'; echo --help; } | sort -u
}

_mavstorage() {
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
  local i=1 first command line
  local -a commands words=()
  COMPREPLY=()
  mapfile -t commands < <(_mavstorage_commands "$tool")

  # Options before the command are the tool's own (--track-objects).
  while ((i < COMP_CWORD)) && [[ ${COMP_WORDS[i]} == -* ]]; do ((i++)); done
  if ((i == COMP_CWORD)); then
    if [[ $cur == -* ]]; then
      mapfile -t words < <(_mavstorage_options "$tool"; echo --version)
    else
      for line in "${commands[@]}"; do words+=("${line%% *}"); done
    fi
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur" | sort -u)
    return
  fi

  # A command of two words ("reg query") is known by its first.
  first=${COMP_WORDS[i]} command=$first
  for line in "${commands[@]}"; do
    [[ $line == "$first "* ]] || continue
    if ((i + 1 == COMP_CWORD)); then
      words+=("${line#* }")
    else
      command="$first ${COMP_WORDS[i + 1]}"
    fi
  done
  if ((i + 1 == COMP_CWORD)) && ((${#words[@]})); then
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
    return
  fi

  # Past the command, options complete from its help; anything else is a path.
  if [[ $cur == -* ]]; then
    local -a command_words
    read -r -a command_words <<<"$command"
    mapfile -t words < <(_mavstorage_options "$tool" "${command_words[@]}")
    mapfile -t COMPREPLY < <(compgen -W "${words[*]}" -- "$cur")
  fi
}
complete -o default -F _mavstorage mavstorage
