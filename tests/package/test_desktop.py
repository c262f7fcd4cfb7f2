# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""What the install component "desktop" gives: the desktop's file type
audio/x-korva (by name and by content, as GIO tells it from a private data
directory that holds only this install and the system's types), the players
GIO offers for it and opens it with, and bash completion of korva's and
tarvelin's command lines."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import kor_file

BUILD_DIR = os.environ.get("KORVA_BUILD_DIR", "")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
# Where the programs (or their emulator wrappers) sit, for `korva --help`.
PROGRAM_DIR = os.environ.get("TARVELIN_BUILD", "")
HAVE_KORVA = bool(os.environ.get("KORVA_FILE"))
# Where the install puts the completions, under its prefix.
COMPLETIONS_DIR = os.environ.get("KORVA_BASH_COMPLETION_DIR", "share/bash-completion/completions")

# 6 bytes at 11025 Hz, 8-bit mono.
VALID = kor_file(6, 0x07, 0x80, [0x01, 0x28, 0xB8, 0x04, 0x00], rate=11025)


def install_desktop_files(prefix):
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--component", "desktop", "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)


def pkg_config_variable(package, name):
    if not shutil.which("pkg-config"):
        return ""
    found = subprocess.run(["pkg-config", f"--variable={name}", package], capture_output=True,
                           text=True)
    return found.stdout.strip() if found.returncode == 0 else ""


class FileType(unittest.TestCase):
    def setUp(self):
        missing = [tool for tool in ("update-mime-database", "gio") if not shutil.which(tool)]
        if missing:
            self.skipTest(f"{' and '.join(missing)} missing (Debian: shared-mime-info, "
                          "libglib2.0-bin)")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.prefix = os.path.join(self.tmp.name, "prefix")
        install_desktop_files(self.prefix)
        mime = os.path.join(self.prefix, "share", "mime")
        subprocess.run(["update-mime-database", mime], check=True)
        data_home = os.path.join(self.tmp.name, "data-home")
        os.mkdir(data_home)
        self.env = dict(os.environ, XDG_DATA_HOME=data_home, GIO_USE_VFS="local",
                        XDG_DATA_DIRS=os.path.join(self.prefix, "share") + ":/usr/share")

    def content_type(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        shown = subprocess.run(["gio", "info", "-a", "standard::content-type", path],
                               env=self.env, capture_output=True, text=True, check=True).stdout
        return shown.rsplit("standard::content-type:", 1)[1].strip()

    def test_korva_files_by_name_and_by_content(self):
        future_version = bytearray(VALID)
        future_version[13] |= 0x20
        cases = [
            ("song.kor", VALID, "audio/x-korva"),
            # By name even when damaged, so that a player says what is wrong.
            ("song.kor", bytes(range(40)), "audio/x-korva"),
            ("SONG.KOR", bytes(range(40)), "audio/x-korva"),
            # No name to go by: the signature and a version this format has.
            ("song.bin", VALID, "audio/x-korva"),
            ("song.bin", bytes(future_version), "application/octet-stream"),
            ("song.bin", b"KORVB" + VALID[5:], "application/octet-stream"),
        ]
        for name, data, expected in cases:
            with self.subTest(name=name, data=data[:14].hex()):
                self.assertEqual(self.content_type(name, data), expected)

    def test_the_type_is_audio_with_a_description(self):
        with open(os.path.join(self.prefix, "share", "mime", "audio", "x-korva.xml"),
                  encoding="utf-8") as f:
            compiled = f.read()
        self.assertIn("<comment>KORVA audio</comment>", compiled)
        with open(os.path.join(self.prefix, "share", "mime", "subclasses"),
                  encoding="utf-8") as f:
            self.assertIn("audio/x-korva audio/*", f.read().splitlines())

    def test_players_offered_and_chosen(self):
        """Which player GIO (and so a file manager) offers for the type and
        opens it with: a private player's desktop file, indexed as Debian's
        desktop-file-utils trigger indexes /usr/share/applications, in a tree
        that holds nothing else."""
        if not shutil.which("update-desktop-database"):
            self.skipTest("update-desktop-database missing (Debian: desktop-file-utils)")
        # The way Debian's players claim audio: type by type.
        concrete = "audio/mpeg;audio/x-wav;audio/flac;audio/ogg;"
        cases = [
            # (the player's MimeType, what the user or the system chose,
            #  offered for audio/x-korva, opened with it by default)
            (concrete, "", False, False),
            (concrete, "user", True, True),
            ("audio/x-korva;", "", True, True),
            # Through the type's parent audio/*.
            ("audio/*;", "", True, True),
            (concrete, "[Default Applications]\naudio/*=player.desktop\n", False, True),
        ]
        for mime_types, chosen, offered, default in cases:
            with self.subTest(mime_types=mime_types, chosen=chosen):
                self.assertEqual(self.players(mime_types, chosen), (offered, default))

    def players(self, mime_types, chosen):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        share = os.path.join(root, "share")
        shutil.copytree(os.path.join(self.prefix, "share", "mime"), os.path.join(share, "mime"))
        applications = os.path.join(share, "applications")
        os.mkdir(applications)
        with open(os.path.join(applications, "player.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Player\n"
                    f"Exec={sys.executable} %U\nMimeType={mime_types}\n")
        subprocess.run(["update-desktop-database", applications], check=True)
        dirs = {name: os.path.join(root, name) for name in ("home", "config", "config-dirs")}
        for path in dirs.values():
            os.mkdir(path)
        env = {k: v for k, v in self.env.items() if k != "XDG_CURRENT_DESKTOP"}
        env.update(LC_ALL="C", XDG_DATA_DIRS=share, XDG_DATA_HOME=dirs["home"],
                   XDG_CONFIG_HOME=dirs["config"], XDG_CONFIG_DIRS=dirs["config-dirs"])
        if chosen == "user":
            # What a file manager's "Open with", made the default, does.
            subprocess.run(["gio", "mime", "audio/x-korva", "player.desktop"], env=env,
                           check=True, stdout=subprocess.DEVNULL)
        elif chosen:
            with open(os.path.join(dirs["config"], "mimeapps.list"), "w",
                      encoding="utf-8") as f:
                f.write(chosen)
        shown = subprocess.run(["gio", "mime", "audio/x-korva"], env=env, capture_output=True,
                               text=True, check=True).stdout
        # "Default application for …: ID" (or "No default …"), then
        # "Registered applications:" and one ID a line (or "No registered …").
        lines = [line.strip() for line in shown.splitlines()]
        registered = []
        if "Registered applications:" in lines:
            for line in lines[lines.index("Registered applications:") + 1:]:
                if line.endswith(":") or line.startswith("No "):
                    break
                registered.append(line)
        return "player.desktop" in registered, lines[0].endswith(": player.desktop")


class Completion(unittest.TestCase):
    FILES = ["a.kor", "B.KOR", "c.wav", "d.FLAC", "e.txt", "f.snd"]
    KOR = {"a.kor", "B.KOR", "sub"}
    SOUND = {"c.wav", "d.FLAC", "sub"}
    EVERY = set(FILES) | {"sub"}

    @classmethod
    def setUpClass(cls):
        datadir = pkg_config_variable("bash-completion", "datadir")
        cls.main_script = os.path.join(datadir, "bash-completion", "bash_completion")
        if not datadir or not os.path.isfile(cls.main_script):
            raise unittest.SkipTest("bash-completion missing (Debian: bash-completion)")
        cls.tmp = tempfile.TemporaryDirectory()
        prefix = os.path.join(cls.tmp.name, "prefix")
        install_desktop_files(prefix)
        cls.completions = os.path.join(prefix, COMPLETIONS_DIR)
        cls.work = os.path.join(cls.tmp.name, "work")
        os.makedirs(os.path.join(cls.work, "sub"))
        for name in cls.FILES:
            open(os.path.join(cls.work, name), "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def offered(self, words):
        """What the program's completion function offers for the command
        line `words`, the last of them the word at the cursor."""
        script = r'''
source "$1"
source "$2/$3"
COMP_WORDS=("${@:3}")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
"_$3" "$3" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
        env = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
        env["PATH"] = PROGRAM_DIR + os.pathsep + env.get("PATH", "")
        shown = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash",
                                self.main_script, self.completions, *words],
                               cwd=self.work, env=env, capture_output=True, text=True, check=True)
        return set(shown.stdout.split())

    def test_tarvelin(self):
        cases = [
            (["tarvelin", ""], self.KOR),
            (["tarvelin", "-r", ""], self.KOR),
            # The output's name: anything.
            (["tarvelin", "-r", "a.kor", ""], self.EVERY),
            (["tarvelin", "-"], {"-r"}),
        ]
        for words, expected in cases:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(self.offered(words), expected)

    def test_korva(self):
        if not HAVE_KORVA:
            self.skipTest("korva is not built")
        cores = {str(n) for n in range(1, len(os.sched_getaffinity(0)) + 1)}
        cases = [
            # Packing reads sound files and writes .kor; -d the other way.
            (["korva", ""], self.SOUND),
            (["korva", "-o", ""], self.KOR),
            (["korva", "-qo", "x.kor", ""], self.SOUND),
            (["korva", "-d", ""], self.KOR),
            (["korva", "--decode", "--output="], self.SOUND | {"f.snd"}),
            (["korva", "-d", "-o", ""], self.SOUND | {"f.snd"}),
            (["korva", "-vt", ""], self.KOR),
            (["korva", "--list", ""], self.KOR),
            # A value is no mode, and after -- every word is a name.
            (["korva", "-o", "-d", ""], self.SOUND),
            (["korva", "-oj", "-d", ""], self.KOR),
            (["korva", "--", "-d", ""], self.SOUND),
            (["korva", "-d", "--", ""], self.KOR),
            (["korva", "-j", ""], cores),
            (["korva", "-dj", ""], cores),
            (["korva", "--jobs="], cores),
            (["korva", "--de"], {"--decode"}),
            (["korva", "--ou"], {"--output"}),
        ]
        for words, expected in cases:
            with self.subTest(line=" ".join(words)):
                self.assertEqual(self.offered(words), expected)

    def test_korva_offers_the_options_of_its_help(self):
        if not HAVE_KORVA:
            self.skipTest("korva is not built")
        offered = self.offered(["korva", "-"])
        for option in ("--decode", "--test", "--list", "--output", "--jobs", "--recursive", "-8",
                       "-m", "--quiet"):
            self.assertIn(option, offered)
