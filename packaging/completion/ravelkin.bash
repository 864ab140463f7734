# bash completion for ravelkin(1). Its options are those of 'ravelkin --help' (a test holds
# the two together).
_ravelkin() {
  local cur prev words cword
  _init_completion -n = || return
  local commands="convert a2l clean help"
  local common="--check --out-dir --in-place --backup --jobs --no-sync --line-ends --no-bom
    --report --report-file --verbose --quiet --list-code-pages --help --version"
  local command="" w
  for w in "${words[@]:1:cword-1}"; do
    case $w in convert|a2l|clean|help) command=$w; break ;; esac
  done
  case $prev in
    --out-dir) _filedir -d; return ;;
    --base|--report-file) _filedir; return ;;
    --report) COMPREPLY=($(compgen -W "json" -- "$cur")); return ;;
    --line-ends) COMPREPLY=($(compgen -W "lf crlf" -- "$cur")); return ;;
    --code-pages)
      local names
      names=$(ravelkin --list-code-pages 2>/dev/null | awk 'NR > 1 { for (i = 1; i < NF; i++) if ($i ~ /^[0-9]+$/ && $(i + 1) !~ /^[0-9]+$/) { print tolower($(i + 1)); next } }')
      COMPREPLY=($(compgen -W "$names" -- "${cur##*,}"))
      [ "${cur%,*}" != "$cur" ] && COMPREPLY=("${COMPREPLY[@]/#/${cur%,*},}")
      return ;;
    -j|--jobs) return ;;
  esac
  if [ -z "$command" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--list-code-pages --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  if [ "$command" = help ]; then
    COMPREPLY=($(compgen -W "convert a2l clean" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local options=$common
    case $command in
      convert) options+=" --code-pages --force" ;;
      a2l) options+=" --code-pages --force --base" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir
}
complete -F _ravelkin ravelkin
