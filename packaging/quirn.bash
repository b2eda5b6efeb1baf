# bash completion for the QUIRN programs: their options, the files they take
# and, for unseal's first word, the sealed files (names ending in EBF).

_quirn_options() {
  case $1 in
    setquirn) echo "--help -h --version --list --json --check" ;;
    batseal) echo "--help -h --version --" ;;
    ordxfer) echo "--help -h --version" ;;
    mkkeydef) echo "--help -h --version --block-size -b --repeat -r --force --" ;;
    unseal) echo "--help -h --version --" ;;
    runquirn) echo "--help -h --version --once --run --wait --max-minutes --max-jobs --due --at --status --plan --from --to --json --export --force --image --namespace" ;;
  esac
}

_quirn() {
  local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # marklog logs whatever it is given: nothing to offer.
  [ "$program" = marklog ] && return 0
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_quirn_options "$program")" -- "$cur")
    return 0
  fi
  case $program in
    # runquirn takes no files; the values of --max-minutes, --max-jobs,
    # --run, --at, --from and --to are numbers and times.
    setquirn | ordxfer | runquirn) return 0 ;;
    mkkeydef)
      # The value of --block-size or --repeat is a number.
      case $prev in --block-size | -b | --repeat | -r) return 0 ;; esac
      ;;
    unseal)
      if [ "$COMP_CWORD" -eq 1 ]; then
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -d -- "$cur" || true; compgen -f -X '!*[Ee][Bb][Ff]' -- "$cur" || true)
        return 0
      fi
      ;;
  esac
  compopt -o filenames 2>/dev/null || true
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _quirn setquirn batseal mkkeydef unseal marklog ordxfer runquirn
