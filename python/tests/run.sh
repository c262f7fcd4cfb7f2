#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# The module's tests as a user meets the module: a fresh virtual environment
# (seeing Debian's numpy, pytest, pybind11), `pip install ./python` offline,
# then pytest against the korva program.
#   python/tests/run.sh BUILD_DIR KORVA_PROGRAM
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(mkdir -p "$1" && cd "$1" && pwd)"
korva="$(realpath "$2")"
[[ -x "$korva" ]] || { echo "run.sh: no korva program at $2" >&2; exit 1; }
# Debian's interpreter, whatever python3 comes first on PATH.
python="${KORVA_PYTHON:-/usr/bin/python3}"
venv="$build/python-venv"

# Without what the module's build and tests need (scripts/deps.sh installs
# it), the test is skipped (status 77), not failed.
missing=()
for module in venv ensurepip numpy pytest setuptools; do
  "$python" -c "import $module" 2>/dev/null || missing+=("$module")
done
if ! "$python" -c "import pybind11" 2>/dev/null && [[ ! -f /usr/include/pybind11/pybind11.h ]]; then
  missing+=(pybind11)
fi
if ((${#missing[@]} > 0)); then
  echo "run.sh: skipped, $python lacks: ${missing[*]} (scripts/deps.sh installs them)" >&2
  exit 77
fi

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1
KORVA_BUILD_DIR="$build/python-build" \
  "$venv/bin/pip" install --quiet --no-build-isolation "$here"
cd "$build"
KORVA="$korva" "$venv/bin/python" -m pytest -q -p no:cacheprovider --basetemp="$build/pytest-tmp" \
  "$here/tests"
