# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause
# bash completion for tarvelin: -r, then the .kor file to unpack; the output
# name after it is any name.

_tarvelin() {
  local cur prev words cword
  _init_completion || return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-r' -- "$cur"))
    return
  fi
  local i names=0
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -* ]] || ((names++))
  done
  if ((names == 0)); then
    _filedir kor
  else
    _filedir
  fi
} && complete -F _tarvelin tarvelin
