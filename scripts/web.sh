#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Builds the web page (build-web/korva.html: libkorva in WebAssembly, one
# self-contained file) with emscripten and tests it in headless Chromium
# against the native programs, which it builds in BUILD_DIR (default build).
# WEB_BUILD_DIR (default build-web) is the page's own build directory. The
# test leaves a picture of the page in it (page.png).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh web
native="${BUILD_DIR:-build}"
web="${WEB_BUILD_DIR:-build-web}"

cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j4 --target tarvelin korva_cli korva >/dev/null

# Debian's emscripten finds its JavaScript tools through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
emcmake cmake -S web -B "$web" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$web" -j4 >/dev/null
echo "web page: $web/korva.html, $(stat -c %s "$web/korva.html") bytes"

# axe-core, the accessibility checker the test runs in the page, from npm.
axe="$web/axe/node_modules/axe-core/axe.min.js"
if [[ ! -f "$axe" ]]; then
  mkdir -p "$web/axe"
  npm install --prefix "$web/axe" axe-core@4.14.1 --no-audit --no-fund --silent
fi

KORVA_PAGE="$web/korva.html" TARVELIN_BUILD="$native" WEB_SCREENSHOT="$PWD/$web/page.png" \
  AXE_CORE="$PWD/$axe" \
  /usr/bin/python3 -m unittest discover -v -s tests/web -p "test_*.py"
