#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Checks how the library is layered:
# - every #include of a lib/ folder under lib/ names its own folder or one
#   below it (LAYERS, bottom first), and only the unit tests (*_test.cpp)
#   include the test-only code of tests/support/ (testing/, reference/);
# - with LIBKORVA_A (libkorva.a) and REFERENCE_A (the reference decoder's
#   library, tests/support/reference) given: libkorva.a defines none of the
#   reference decoder's functions and nothing of the tests' namespaces.
# Lists every include it finds with -v. NM names the nm to use (a cross
# build's own). Exits non-zero, naming each offence, when one is found.
#   scripts/check-layers.sh [-v] [LIBKORVA_A REFERENCE_A]
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders of lib/, bottom first: each may include from those before it.
LAYERS=(common cpu stream fast check pack api)
TEST_ONLY='testing|reference'

verbose=0
if [[ "${1:-}" == "-v" ]]; then
  verbose=1
  shift
fi
failed=0
fail() {
  echo "check-layers: $*" >&2
  failed=1
}

rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    [[ "${LAYERS[$i]}" == "$1" ]] && echo "$i" && return
  done
  echo -1
}

for directory in lib/*/; do
  folder="$(basename "$directory")"
  own="$(rank "$folder")"
  if ((own < 0)); then
    fail "lib/$folder is not in LAYERS (scripts/check-layers.sh): say which folders it stands on"
    continue
  fi
  while IFS= read -r line; do
    file="${line%%:*}"
    included="$(sed -E 's/^[^:]*:[0-9]+:#include "([^"]*)".*/\1/' <<<"$line")"
    ((verbose)) && echo "$file: $included"
    top="${included%%/*}"
    [[ "$top" == "$included" ]] && continue  # a file beside it, or a system header
    if [[ "$top" =~ ^($TEST_ONLY)$ ]]; then
      [[ "$file" == *_test.cpp ]] || fail "$line: test-only code included by a file of the library"
      continue
    fi
    [[ -d "lib/$top" ]] || continue
    theirs="$(rank "$top")"
    if ((theirs > own)); then
      fail "$line: lib/$folder includes from lib/$top, which stands above it"
    fi
  done < <(find "$directory" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 \
             | sort -z | xargs -0 -r grep -nH -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
             | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/:#include /' || true)
done

if (($# == 2)); then
  library="$1"
  reference="$2"
  nm="${NM:-nm}"
  # Strong definitions of functions and data (T, D, B, R): the reference's own
  # code. Weak ones (inline functions, templates) may be the library's too.
  defined() { "$nm" -C --defined-only "$1" | sed -nE 's/^[0-9a-fA-F]* *[TDBR] (.*)$/\1/p' | sort -u; }
  reference_symbols="$(defined "$reference")"
  if ! grep -q 'Decompress' <<<"$reference_symbols"; then
    fail "$reference defines no Decompress: not the reference decoder's library?"
  fi
  library_symbols="$("$nm" -C --defined-only "$library" | sed -nE 's/^[0-9a-fA-F]* *[A-Za-z] (.*)$/\1/p' | sort -u)"
  while IFS= read -r symbol; do
    [[ -n "$symbol" ]] && fail "$library defines the reference decoder's $symbol"
  done < <(comm -12 <(echo "$reference_symbols") <(echo "$library_symbols"))
  while IFS= read -r symbol; do
    [[ -n "$symbol" ]] && fail "$library defines test code: $symbol"
  done < <(grep -E '(^|[^[:alnum:]_])testing::' <<<"$library_symbols" || true)
elif (($# != 0)); then
  echo "usage: scripts/check-layers.sh [-v] [LIBKORVA_A REFERENCE_A]" >&2
  exit 2
fi

exit "$failed"
