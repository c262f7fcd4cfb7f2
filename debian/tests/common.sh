# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Shared by the tests: a work directory, the example, and the sample bytes
# the installed tarvelin -r writes for it (expected.snd). The words of the
# tools they read are the untranslated ones.
set -eu
export LC_ALL=C.UTF-8
work="${AUTOPKGTEST_TMP:-$(mktemp -d)}"
cp examples/example.kor "$work/example.kor"
tarvelin -r "$work/example.kor" "$work/expected.snd" </dev/null >/dev/null
fail() { echo "$0: $*" >&2; exit 1; }
same_as_tarvelin() {
  cmp -s "$1" "$work/expected.snd" || fail "$2: not the bytes tarvelin -r writes"
  echo "$2: the bytes tarvelin -r writes"
}
