// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace sound_input {

void ReadAhead::Start() {
  // Without a way to end a read that waits, a caller that stops early
  // (its output failed) would wait for the pipe's writer.
  if (!reader_.ArmCancel()) return;
  try {
    slots_.resize(Slots);
    for (Slot& slot : slots_) slot.bytes.resize(SlotBytes);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_ = false;
    slots_ = {};
  } catch (const std::bad_alloc&) {
    running_ = false;
    slots_ = {};
  }
}

void ReadAhead::Stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.Cancel();
  thread_.join();
}

void ReadAhead::Run() {
  for (std::size_t tail = 0;; tail = (tail + 1) % Slots) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return stop_ || filled_ < Slots; });
      if (stop_) return;
    }
    // The slot is the producer's alone until it is counted as filled.
    Slot& slot = slots_[tail];
    slot.size = 0;
    slot.last = false;
    while (slot.size < SlotBytes && !slot.last) {
      std::size_t got = 0;
      // A conversion's buffers are allocated as it reads: memory running
      // short there is the caller's failure to report, not this thread's
      // end (an exception leaving it would end the process).
      try {
        slot.result = reader_.Read(slot.bytes.data() + slot.size, SlotBytes - slot.size, got);
      } catch (const std::bad_alloc&) {
        slot.result = {ReadStatus::NoMemory, {}};
      }
      slot.size += got;
      slot.last = slot.result.status != ReadStatus::Ok || got == 0;
    }
    {
      const std::lock_guard<std::mutex> hold(lock_);
      ++filled_;
    }
    changed_.notify_all();
    if (slot.last) return;
  }
}

ReadResult ReadAhead::Read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  if (!running_) return reader_.Read(buffer, size, got);
  got = 0;
  if (size == 0) return {};
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return filled_ > 0; });
  }
  Slot& slot = slots_[head_];
  // Only the last slot is ever left empty: its bytes are done, its end or
  // failure is the answer, as often as asked.
  if (at_ == slot.size) return slot.result;
  got = std::min(size, slot.size - at_);
  std::memcpy(buffer, slot.bytes.data() + at_, got);
  at_ += got;
  if (at_ == slot.size && !slot.last) {
    head_ = (head_ + 1) % Slots;
    at_ = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      --filled_;
    }
    changed_.notify_all();
  }
  return {};
}

}  // namespace sound_input
