// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <functional>
#include <vector>

#include "command_line.h"
#include "job.h"

namespace korva_cli {

using Work = Outcome (*)(const Task&, const Options&, Meter&);
// Called on the main thread for each file's outcome, in the tasks' order.
using Consume = std::function<void(Outcome&)>;

// Runs `work` on every task on up to options.jobs threads (0: every online
// core) and hands the outcomes over in order as soon as each is complete and
// every earlier one has been handed over, with the progress line on a
// terminal. An out-of-memory failure ends that file only. Returns the highest
// status of all.
int RunBatch(const std::vector<Task>& tasks, const Options& options, Work work,
             const Consume& consume);

// The threads -j asks for, or all online cores; fewer when the limit on
// open files would not let that many work at once.
unsigned JobCount(const Options& options);

}  // namespace korva_cli
