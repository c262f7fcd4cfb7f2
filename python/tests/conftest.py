# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Shared fixtures: the tree's sound clips packed by the korva program, and
the program itself ($KORVA, else build/korva), which decodes them as the
reference. Tests that need the program are skipped without it."""

import os
import shutil
import subprocess
import wave

import pytest

TREE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
AUDIO = os.path.join(TREE, "tests", "fixtures", "audio")
EXAMPLE = os.path.join(TREE, "examples", "example.kor")
KORVA = os.environ.get("KORVA") or os.path.join(TREE, "build", "korva")

# The WAV clips: 8-bit mono, 8-bit stereo, 16-bit mono, odd data length.
CLIPS = sorted(n for n in os.listdir(AUDIO) if n.endswith(".wav"))


def run_korva(*args, stdin=None):
    if not (os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)):
        pytest.skip(f"no korva program at {KORVA} (set KORVA)")
    return subprocess.run([KORVA, *args], input=stdin, capture_output=True, check=True,
                          timeout=120).stdout


def wav_samples(path):
    """(rate, channels, bytes per sample, data bytes) of a PCM WAV file."""
    with wave.open(path, "rb") as w:
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())


@pytest.fixture(scope="session")
def packed(tmp_path_factory):
    """{clip name: path of the .kor file korva packed from it}."""
    directory = tmp_path_factory.mktemp("packed")
    result = {}
    for name in CLIPS:
        target = directory / (name[:-4] + ".kor")
        target.write_bytes(run_korva("-c", os.path.join(AUDIO, name)))
        result[name] = str(target)
    return result


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """A copy of the tree's example file."""
    target = tmp_path_factory.mktemp("example") / "example.kor"
    shutil.copyfile(EXAMPLE, target)
    return str(target)
