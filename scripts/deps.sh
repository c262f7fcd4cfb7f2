#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Checks the build dependencies and installs the missing ones when run as
# root on Debian; otherwise names the packages to install.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd python3 || need+=(python3)
# The Python module, its tests and its benchmark (python/); xxHash's header
# for the check record's checksum (compiled into the library, header only).
for pkg in libgtest-dev libbenchmark-dev libsndfile1-dev libxxhash-dev \
  python3-dev python3-numpy python3-setuptools pybind11-dev python3-pytest python3-venv \
  python3-soundfile; do
  have_pkg "$pkg" || need+=("$pkg")
done
# The desktop's file type and the shell's completion (desktop/), for their
# install path and tests (desktop-file-utils indexes the tests' players).
for pkg in shared-mime-info libglib2.0-bin desktop-file-utils bash-completion; do
  have_pkg "$pkg" || need+=("$pkg")
done
# `scripts/deps.sh web`: also what the web page's build and browser test
# need (scripts/web.sh; npm brings the test its accessibility checker).
if [[ "${1:-}" == "web" ]]; then
  TARVELIN_DEPS_EXTRA="${TARVELIN_DEPS_EXTRA:-} emscripten chromium chromium-driver python3-selenium"
  # Any npm will do (Node.js from elsewhere brings its own).
  have_cmd npm || need+=(npm)
fi
if [[ "${TARVELIN_DEPS_EXTRA:-}" != "" ]]; then
  for pkg in $TARVELIN_DEPS_EXTRA; do have_pkg "$pkg" || need+=("$pkg"); done
fi

# Wanted but not needed: without pandoc the build leaves out the manual pages;
# without mandoc their lint test is skipped; without GStreamer's development
# files the GStreamer plugin, and without its tools (gst-launch-1.0,
# gst-discoverer-1.0, decodebin, wavenc) the plugin's tests in them.
want=()
have_cmd pandoc || want+=(pandoc)
have_cmd mandoc || want+=(mandoc)
want_gst=()
for pkg in pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good; do
  have_pkg "$pkg" || want_gst+=("$pkg")
done

can_install=0
if [[ $(id -u) -eq 0 ]] && have_cmd apt-get; then can_install=1; fi
if ((can_install)); then
  need+=("${want[@]}" "${want_gst[@]}")
else
  if ((${#want[@]} > 0)); then
    echo "optional, for the manual pages: sudo apt-get install ${want[*]}" >&2
  fi
  if ((${#want_gst[@]} > 0)); then
    echo "optional, for the GStreamer plugin: sudo apt-get install ${want_gst[*]}" >&2
  fi
fi

if ((${#need[@]} == 0)); then exit 0; fi
if ((can_install)); then
  echo "installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq "${need[@]}" >&2
else
  echo "missing build dependencies; install them with:" >&2
  echo "  sudo apt-get install ${need[*]}" >&2
  exit 1
fi
