# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause
# bash completion for korva: its options (as `korva --help` lists them),
# numbers for -j, and for the file names what the command line's mode reads
# or writes: .kor files for -d, -t and -l, sound files for packing.

# The sound files korva packs, as it tells them by their extension when it
# walks a directory (-r), and .snd, the raw samples -d can write.
_korva_sound='@(wav|wave|aif|aiff|aifc|au|avr|caf|flac|htk|iff|m1a|mat|mp2|mp3|mpc|oga|ogg|opus|paf|pvf|rf64|sd2|sds|sf|sph|voc|w64|wve|xi)'

# Prints pack, decode or read (-t, -l) for the words before the cursor.
_korva_mode() {
  local mode=pack word letters i
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    case $word in
      --) break ;;
      --decode) mode=decode ;;
      --test | --list) mode=read ;;
      --output | --jobs) ((i++)) ;;
      --*) ;;
      -?*)
        # A cluster of letters; -o and -j take the rest as their value, or
        # the next word when nothing is left.
        letters=${word#-}
        letters=${letters%%[oj]*}
        [[ $letters == *d* ]] && mode=decode
        [[ $letters == *[tl]* ]] && mode=read
        [[ $word == -*([!oj])[oj] ]] && ((i++))
        ;;
    esac
  done
  printf '%s\n' "$mode"
}

_korva() {
  local cur prev words cword split
  _init_completion -s || return

  # The option the word before the cursor ends with: -o or -j alone, or
  # at the end of a cluster of letters (-do, -qj).
  local option=$prev
  [[ $prev == -+([!-oj])[oj] ]] && option=-${prev: -1}
  case $option in
    -j | --jobs)
      # Any number from 1 to 256; the machine's processors first.
      local cores
      cores=$(nproc 2>/dev/null || echo 1)
      COMPREPLY=($(compgen -W "$(seq 1 "$cores")" -- "$cur"))
      return
      ;;
    -o | --output)
      case $(_korva_mode) in
        pack) _filedir kor ;;
        decode) _filedir "${_korva_sound%)}|snd)" ;;
      esac
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  case $(_korva_mode) in
    pack) _filedir "$_korva_sound" ;;
    *) _filedir kor ;;
  esac
} && complete -F _korva korva
