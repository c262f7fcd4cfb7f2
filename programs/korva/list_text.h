// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <string>

#include "job.h"

namespace korva_cli {

// The -l table: a heading, then one row per file (the name last, so that any
// name fits) and a totals row for several files.
std::string ListHeader();
std::string ListRow(const ListFigures& figures, const std::string& rate, const std::string& bits,
                    const std::string& channels, const std::string& name);
// The figures as the rest of a JSON object whose first members are `head`.
std::string ListJson(const ListFigures& figures, const std::string& head);

}  // namespace korva_cli
