#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Puts the project's licence and copyright lines at the top of every file
# git tracks that lacks them, in that file's comment syntax: after a shebang
# line, inside a Markdown file's YAML front matter, after an HTML doctype.
# Running it again changes nothing. Files it cannot mark (binary files,
# formats without comments) must be named in .reuse/dep5; any other such
# file is listed at the end and the script exits with status 1, so that
# `reuse lint` passes once both are done.
set -euo pipefail
cd "$(dirname "$0")/.."

holder="2026 The Tarvelin developers"
licence="BSD-2-Clause"
# Split, so that `reuse lint` does not read these lines as this file's own.
spdx="SPDX"
lines=("$spdx-FileCopyrightText: $holder" "$spdx-License-Identifier: $licence")

# The Files: patterns of .reuse/dep5 (a pattern's * also matches a /).
dep5=()
if [[ -f .reuse/dep5 ]]; then
  while read -r pattern; do dep5+=("$pattern"); done < <(
    awk '/^Files:/ { files = 1; sub(/^Files:/, "") }
         /^[^ ]/ && !/^Files:/ { files = 0 }
         files { n = split($0, p, " "); for (i = 1; i <= n; i++) print p[i] }' .reuse/dep5)
fi
in_dep5() {
  local pattern
  for pattern in "${dep5[@]}"; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}

# The comment syntax of a file: "line PREFIX", "block OPEN CLOSE", or
# nothing when the file cannot carry a comment.
style_of() {
  case "$1" in
    include/*.h | *.c | *.css | *.map) echo "block /* */" ;;
    *.cpp | *.cc | *.h | *.hpp | *.js) echo "line //" ;;
    *.md | *.html) echo "block <!-- -->" ;;
    *.py | *.pyi | *.sh | *.cmake | *CMakeLists.txt | *.in | *.toml | *.yml | *.yaml | *.cfg | *.ignore | \
      .clang-format | .gitignore | */.gitignore | .ci/* | meson.build | */meson.build)
      echo "line #" ;;
    # The Debian files that take comments (not changelog, copyright,
    # source/format).
    debian/rules | debian/control | debian/*.install | debian/*.symbols | debian/*.links | \
      debian/*.docs | debian/*.examples | debian/*lintian-overrides | debian/README.source | \
      debian/watch | debian/tests/*)
      echo "line #" ;;
    *) ;;
  esac
}

# One comment per line, so that every line is whole in any syntax.
comment_lines() {
  local open="$2" close="${3:-}" line
  for line in "${lines[@]}"; do printf '%s\n' "$open $line${close:+ $close}"; done
}

# One function, read whole before it runs: the script marks itself too.
main() {
  unmarked=()
  changed=0
  while IFS= read -r -d '' file; do
    [[ -f $file && ! -L $file ]] || continue
    case "$file" in LICENSE | LICENSES/* | .reuse/dep5) continue ;; esac
    in_dep5 "$file" && continue
    head -n 20 "$file" | grep -q "$spdx-License-Identifier:" && continue
    read -r kind open close <<<"$(style_of "$file")" || true
    # grep -I: a binary file never matches.
    if [[ -z ${kind:-} ]] || { [[ -s $file ]] && ! grep -qI '' "$file"; }; then
      unmarked+=("$file")
      continue
    fi
    first="$(head -n 1 "$file")"
    tmp="$(mktemp)"
    if [[ $first == '#!'* || $first == '<!DOCTYPE'* ]]; then
      { printf '%s\n' "$first"; comment_lines "$kind" "$open" "$close"
        [[ -n "$(sed -n 2p "$file")" ]] && echo; tail -n +2 "$file"; } >"$tmp"
    elif [[ $file == *.md && $first == '---' ]]; then
      # YAML front matter (pandoc's manual pages) must stay first.
      { printf '%s\n' "$first"; comment_lines line '#'; tail -n +2 "$file"; } >"$tmp"
    else
      { comment_lines "$kind" "$open" "$close"; [[ -s $file ]] && echo; cat "$file"; } >"$tmp"
    fi
    cat "$tmp" >"$file"
    rm -f "$tmp"
    changed=$((changed + 1))
  done < <(git ls-files -z)

  echo "licence-headers.sh: $changed files marked" >&2
  if ((${#unmarked[@]} > 0)); then
    echo "licence-headers.sh: no comment syntax for these; name them in .reuse/dep5:" >&2
    printf '  %s\n' "${unmarked[@]}" >&2
    exit 1
  fi
}
main "$@"; exit
