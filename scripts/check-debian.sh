#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Builds the Debian packages from a clean clone of HEAD, as a distribution
# would (the orig tarball from scripts/release.sh, dpkg-buildpackage under
# the full hardening flags, dh_auto_test running the tests, in French where
# that locale can be had: the tests must not depend on the builder's
# language), and checks them: lintian finds no error and no warning in the
# source package or the six binary ones, a second build (without the tests)
# at a path of another length gives the same .debs byte for byte, the
# unpacked korva and tarvelin, GStreamer plugin and Python module decode the
# example alike on the unpacked library, and examples/ builds against the
# unpacked libkorva-dev (pkg-config and CMake). With --install (as root, where the
# packages may come and go) it also installs the six with apt-get, runs
# them and their autopkgtest (debian/tests, in the null runner: on this
# system), removes them and checks that nothing is left behind. The packages
# end up in DEB_OUT (default build-deb); DEB_JOBS sets the build's
# parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
[[ "${1:-}" == "--install" ]] && install=1
out="$(realpath -m "${DEB_OUT:-build-deb}")"
extra="dpkg-dev debhelper dh-python lintian pkgconf git locales"
((install == 0)) || extra+=" autopkgtest build-essential"
TARVELIN_DEPS_EXTRA="$extra" scripts/deps.sh
# This script reads the tools' untranslated words (readelf, gst-inspect-1.0).
export LC_ALL=C.UTF-8 LANGUAGE=
# The build in French, made here if missing (as root) and not yet there.
build_locale=fr_FR.UTF-8
if ! locale -a 2>/dev/null | grep -qx 'fr_FR.utf8'; then
  [[ $(id -u) -ne 0 ]] || localedef -i fr_FR -f UTF-8 "$build_locale" 2>/dev/null || true
fi
if ! locale -a 2>/dev/null | grep -qx 'fr_FR.utf8'; then
  echo "check-debian.sh: no locale $build_locale here: building in C.UTF-8" >&2
  build_locale=C.UTF-8
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-debian.sh: $*" >&2; exit 1; }

git clone -q --no-local . "$work/tarvelin"
# The upstream tarball the source package is made from, beside the tree.
(cd "$work/tarvelin" && scripts/release.sh -o "$work" >/dev/null)
# The build dependencies debian/control names.
if [[ $(id -u) -eq 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq "$work/tarvelin" >/dev/null
fi
missing="$(cd "$work/tarvelin" && dpkg-checkbuilddeps 2>&1)" || fail "$missing"
jobs="${DEB_JOBS:-$(nproc)}"
# The system's programs only, as on a build machine: pybuild runs the
# python3.X first on PATH, which must be Debian's (with its pytest and numpy),
# not one of a user's own.
system_path=/usr/sbin:/usr/bin:/sbin:/bin
(cd "$work/tarvelin" && PATH="$system_path" LC_ALL="$build_locale" LANG="$build_locale" \
  DEB_BUILD_OPTIONS="parallel=$jobs noddebs" dpkg-buildpackage -us -uc >"$work/build.log" 2>&1) ||
  { grep -B2 -A30 -E '^(FAIL|ERROR):' "$work/build.log" >&2 || true
    tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed (log above)"; }
grep -q '100% tests passed' "$work/build.log" || fail "dh_auto_test ran no tests"
grep -qE '^[0-9]+ passed in ' "$work/build.log" || fail "dh_auto_test ran no tests of the Python module"
packages=(libkorva1 libkorva-dev korva tarvelin gstreamer1.0-korva python3-korva)
rm -rf "$out" && mkdir -p "$out"
for p in "${packages[@]}"; do mv "$work"/${p}_*.deb "$out/"; done
mv "$work"/*.changes "$work"/*.buildinfo "$work"/*.dsc "$work"/*.tar.* "$out/"
echo "packages: $(cd "$out" && echo *.deb)"

# The same packages from a build directory whose path is longer: nothing in
# them depends on where they were built (such as the build tree's RUNPATH,
# whose string stays in .dynstr when the install strips it).
# The same commit as the first build, whatever the repository's HEAD is now.
again="$work/a-build-directory-with-a-longer-path"
git clone -q --no-local "$work/tarvelin" "$again/tarvelin"
(cd "$again/tarvelin" && PATH="$system_path" DEB_BUILD_OPTIONS="nocheck parallel=$jobs noddebs" \
  dpkg-buildpackage -us -uc -b >"$again/build.log" 2>&1) ||
  { tail -n 60 "$again/build.log" >&2; fail "the second dpkg-buildpackage failed (log above)"; }
for p in "${packages[@]}"; do
  cmp -s "$out/$(basename "$again"/${p}_*.deb)" "$again"/${p}_*.deb ||
    fail "$p: the .deb differs with the build directory's path"
done
echo "the same .debs from a build directory at another path"

# Every tag of severity warning or error fails; --pedantic infos are listed.
changes="$(ls "$out"/*_"$(dpkg-architecture -qDEB_HOST_ARCH)".changes)"
# Until the ITP is filed and closed by the first entry (debian/README.source),
# lintian's warning that the first upload closes no bug is expected.
lintian --pedantic --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$changes" ||
  fail "lintian reports errors or warnings"

# The packages unpacked side by side: the programs on the unpacked library.
root="$work/root"
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
lib="$root/usr/lib/$multiarch"
plugin="$lib/gstreamer-1.0/libgstkorva.so"
extension="$(echo "$root"/usr/lib/python3/dist-packages/korva/_korva.*.so)"
[[ -f "$plugin" && -f "$extension" ]] || fail "no GStreamer plugin or no Python extension unpacked"
# The file type beside the plugin, each program's completion beside it.
completions="$(pkg-config --variable=completionsdir bash-completion)"
for file in usr/share/mime/packages/korva.xml "${completions#/}/korva" "${completions#/}/tarvelin"; do
  [[ -s "$root/$file" ]] || fail "$file not unpacked"
done
for program in korva tarvelin; do
  ldd_out="$(LD_LIBRARY_PATH="$lib" ldd "$root/usr/bin/$program")"
  grep -q "libkorva.so.1 => $lib/" <<<"$ldd_out" || fail "$program does not load the unpacked libkorva.so.1"
  nm -D "$root/usr/bin/$program" | grep -c '_chk@' >/dev/null || fail "$program: built without FORTIFY"
done
# The hardening flags reached every binary: immediate binding, a stack
# protector, position-independent programs, and no search path of their own.
for binary in "$root/usr/bin/korva" "$root/usr/bin/tarvelin" "$lib/libkorva.so.1" "$plugin" "$extension"; do
  dynamic="$(readelf -d "$binary")"
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$binary: no BIND_NOW"
  ! grep -qE 'RPATH|RUNPATH' <<<"$dynamic" || fail "$binary: has a library search path"
  nm -D "$binary" | grep -c '__stack_chk_fail' >/dev/null || fail "$binary: no stack protector"
done
for program in korva tarvelin; do
  readelf -h "$root/usr/bin/$program" | grep -c 'DYN (Position-Independent' >/dev/null || fail "$program: not PIE"
done
cp examples/example.kor "$work/example.kor"
LD_LIBRARY_PATH="$lib" "$root/usr/bin/tarvelin" -r "$work/example.kor" "$work/expected.snd" \
  </dev/null >/dev/null || fail "the unpacked tarvelin fails on the example"
LD_LIBRARY_PATH="$lib" "$root/usr/bin/korva" -t -q "$work/example.kor" ||
  fail "the unpacked korva rejects the example"
LD_LIBRARY_PATH="$lib" "$root/usr/bin/korva" -d --raw -q -c "$work/example.kor" >"$work/korva.snd" ||
  fail "the unpacked korva cannot unpack the example"
cmp -s "$work/korva.snd" "$work/expected.snd" || fail "the unpacked korva and tarvelin differ"
length=$(stat -c %s "$work/expected.snd")

# The plugin and the module, on the unpacked library (not a copy of their own).
for module in "$plugin" "$extension"; do
  LD_LIBRARY_PATH="$lib" ldd "$module" | grep -q "libkorva.so.1 => $lib/" ||
    fail "$module does not load the unpacked libkorva.so.1"
done
# GStreamer finds the unpacked plugin, with both its features and no
# warning, and decodes the example through decodebin to tarvelin's bytes.
gst() {
  LD_LIBRARY_PATH="$lib" GST_PLUGIN_PATH="$lib/gstreamer-1.0" GST_REGISTRY="$work/registry.bin" "$@"
}
inspect="$(gst gst-inspect-1.0 korva 2>"$work/inspect.err")" || fail "gst-inspect-1.0 finds no plugin korva"
[[ ! -s "$work/inspect.err" ]] || fail "gst-inspect-1.0 korva warns: $(cat "$work/inspect.err")"
grep -qE "Filename +$plugin\$" <<<"$inspect" || fail "gst-inspect-1.0 korva: not the unpacked plugin"
for feature in korvadec audio/x-korva; do
  grep -q "$feature" <<<"$inspect" || fail "gst-inspect-1.0 korva does not list $feature"
done
gst gst-launch-1.0 -q filesrc location="$work/example.kor" ! decodebin ! \
  filesink location="$work/gst.snd" || fail "GStreamer cannot play the example with the unpacked plugin"
cmp -s "$work/gst.snd" "$work/expected.snd" || fail "the unpacked plugin and tarvelin differ"
echo "gstreamer1.0-korva (unpacked): gst-inspect-1.0 lists it, decodebin gives tarvelin's bytes"
# Debian's python3 imports the unpacked module and decodes the example.
PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 LD_LIBRARY_PATH="$lib" \
  /usr/bin/python3 - "$root" "$work/example.kor" "$work/python.snd" <<'EOF' ||
import sys
import korva
root, example, out = sys.argv[1:]
assert korva.__file__.startswith(root + "/"), korva.__file__
samples, rate = korva.read(example, dtype=None)  # the stored bytes
data = korva.decode(open(example, "rb").read())
assert samples.tobytes() == data[:samples.nbytes], "korva.read and korva.decode differ"
open(out, "wb").write(data)
print("python3-korva (unpacked): korva %s on libkorva %s, %d frames at %d Hz"
      % (korva.__version__, korva.library_version(), len(samples), rate))
EOF
  fail "the unpacked Python module cannot decode the example"
cmp -s "$work/python.snd" "$work/expected.snd" || fail "the unpacked Python module and tarvelin differ"

# kor2wav's WAV holds tarvelin -r's sample bytes after its 44-byte header.
check_kor2wav() {
  local program="$1" how="$2"
  LD_LIBRARY_PATH="$lib" "$program" "$work/example.kor" "$work/$how.wav"
  cmp -s <(tail -c +45 "$work/$how.wav" | head -c "$length") "$work/expected.snd" ||
    fail "kor2wav ($how): samples differ from tarvelin -r"
  echo "kor2wav ($how, unpacked libkorva-dev): $length sample bytes as tarvelin -r writes them"
}
PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/kor2wav.c \
  $(PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs korva) \
  -o "$work/kor2wav-pc"
check_kor2wav "$work/kor2wav-pc" pkg-config
cmake -S examples -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null
check_kor2wav "$work/cmake/kor2wav" cmake

((install)) || exit 0
[[ $(id -u) -eq 0 ]] || fail "--install needs root"
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed' || fail "$p is installed already"
done
snapshot() { find /usr /etc /var/lib/dpkg/info /opt -xdev 2>/dev/null | sort; }
snapshot >"$work/before"
export DEBIAN_FRONTEND=noninteractive
# A failure from here on still takes the packages away, so that the next
# run does not find them installed.
trap 'apt-get remove -y -qq "${packages[@]}" >/dev/null 2>&1; rm -rf "$work"' EXIT
(cd "$out" && apt-get install -y -qq ./*.deb) >/dev/null
korva -t -q "$work/example.kor" || fail "the installed korva rejects the example"
tarvelin -r "$work/example.kor" "$work/installed.snd" </dev/null >/dev/null
cmp -s "$work/installed.snd" "$work/expected.snd" || fail "the installed tarvelin differs"
pkg-config --exists korva || fail "pkg-config does not find the installed korva.pc"
# shared-mime-info's trigger has put the type in the system's database.
if command -v update-mime-database >/dev/null; then
  [[ -f /usr/share/mime/audio/x-korva.xml ]] || fail "the installed file type is not in the MIME database"
fi
# The installed plugin from GStreamer's own directory (a registry of its own,
# nothing written to the home directory), the module with Debian's python3.
inspect="$(GST_REGISTRY="$work/installed-registry.bin" gst-inspect-1.0 korva)" ||
  fail "GStreamer does not find the installed plugin"
# (GStreamer may name /usr/lib by /lib, its link on a merged /usr.)
found="$(sed -n 's/^ *Filename *//p' <<<"$inspect")"
[[ "$(realpath "$found")" == "$(realpath "/usr/lib/$multiarch/gstreamer-1.0/libgstkorva.so")" ]] ||
  fail "GStreamer finds another plugin korva than the installed one: $found"
GST_REGISTRY="$work/installed-registry.bin" gst-launch-1.0 -q filesrc location="$work/example.kor" ! \
  decodebin ! filesink location="$work/installed-gst.snd"
cmp -s "$work/installed-gst.snd" "$work/expected.snd" || fail "the installed plugin differs"
(cd "$work" && /usr/bin/python3 -c 'import korva, sys; sys.stdout.buffer.write(korva.decode(open("example.kor", "rb").read()))') \
  >"$work/installed-python.snd"
cmp -s "$work/installed-python.snd" "$work/expected.snd" || fail "the installed Python module differs"
# The packages' own tests (debian/tests) on what is installed.
autopkgtest -q "$out"/*.deb "$out"/tarvelin_*.dsc -- null >"$work/autopkgtest.log" 2>&1 ||
  { cat "$work/autopkgtest.log" >&2; fail "autopkgtest failed (log above)"; }
grep -E '^(build-example|programs|python-module|gstreamer-plugin) +PASS' "$work/autopkgtest.log" | wc -l |
  grep -qx 4 || { cat "$work/autopkgtest.log" >&2; fail "autopkgtest did not pass its four tests"; }
echo "autopkgtest (null): build-example, programs, python-module, gstreamer-plugin pass"
apt-get remove -y -qq "${packages[@]}" >/dev/null
trap 'rm -rf "$work"' EXIT
snapshot >"$work/after"
diff "$work/before" "$work/after" || fail "removing the packages left the files above behind"
left="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | grep -v '^un' || true)"
[[ -z "$left" ]] || fail "packages still known to dpkg: $left"
echo "installed, run and removed: nothing left behind"
