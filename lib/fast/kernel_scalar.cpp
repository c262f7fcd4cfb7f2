// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "cpu/byte_order.h"
#include "fast/block_loop.h"
#include "fast/scalar_kernel.h"

namespace korva::fast {

void RunBlocksScalar(FastState& s) {
  RunBlocks<ScalarKernel<cpu::NativeWords>>(s);
}

}  // namespace korva::fast
