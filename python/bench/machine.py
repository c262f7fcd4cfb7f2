# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The processor the benchmarks ran on, as /proc/cpuinfo names it."""

import os


def machine():
    """'MODEL NAME, family F, model M, N cores' (fewer facts where the system has no cpuinfo)."""
    facts = {}
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key in ("model name", "cpu family", "model") and key not in facts:
                    facts[key] = value.strip()
                if not line.strip() and facts:
                    break
    except OSError:
        pass
    parts = [facts["model name"]] if "model name" in facts else []
    if "cpu family" in facts:
        parts.append(f"family {facts['cpu family']}")
    if "model" in facts:
        parts.append(f"model {facts['model']}")
    parts.append(f"{os.cpu_count()} cores")
    return ", ".join(parts)
