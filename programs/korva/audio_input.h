// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>

#include "sound_reader.h"

namespace korva_cli {

// One line that says what went wrong reading a sound file, without its name.
std::string Describe(const sound_input::ReadResult& result, const sound_input::Sound& sound);

}  // namespace korva_cli
