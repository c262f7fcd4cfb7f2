// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "decode_pipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "common/signals.h"

namespace korva_cli {

PieceReader::PieceReader(InputSource& input, bool ahead) : input_(input) {
  if (input_.Held()) return;
  slots_.resize(ahead ? Pieces : 1);
  for (Slot& slot : slots_) slot.bytes.resize(PieceBytes);
  if (!ahead || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
#if defined(F_SETPIPE_SZ)
  // A pipe of a megabyte, where the system allows it: the writer at the
  // other end is woken 16 times less often than with the usual 64 KiB.
  // (Not a pipe: the call fails and nothing changes.)
  [[maybe_unused]] const int size = fcntl(input_.Descriptor(), F_SETPIPE_SZ, 1 << 20);
#endif
  // Set before the thread starts, which reads it.
  ahead_ = true;
  try {
    thread_ = std::thread([this] {
      // The cleanup signals go to the main thread alone (see batch.cpp).
      const programs::SignalsBlocked cleanupSignals;
      ReadAhead();
    });
  } catch (const std::exception&) {
    // No thread: the pieces are read as they are asked for.
    ahead_ = false;
  }
}

void PieceReader::Stop() {
  if (!ahead_) return;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  const char stop = 0;
  [[maybe_unused]] const ssize_t n = write(wake_[1], &stop, 1);
}

PieceReader::~PieceReader() {
  if (thread_.joinable()) {
    Stop();
    thread_.join();
  }
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// Reads until the slot is full, the input ends or a read fails; false when
// told to stop first.
bool PieceReader::Fill(Slot& slot) {
  slot.size = 0;
  slot.failed = false;
  while (slot.size < slot.bytes.size()) {
    if (ahead_) {
      // A pipe may send nothing for a long time: wait for it or for the stop.
      pollfd waits[2] = {{input_.Descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
      }
      if ((waits[1].revents & POLLIN) != 0) return false;
    }
    std::size_t got = 0;
    const std::span<std::uint8_t> room(slot.bytes.data() + slot.size,
                                       slot.bytes.size() - slot.size);
    if (!input_.ReadInto(room, got, slot.problem)) {
      slot.failed = true;
      return true;
    }
    if (got == 0) break;
    slot.size += got;
  }
  return true;
}

void PieceReader::ReadAhead() {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Every slot but those filled and not yet handed out, and the one the
      // caller works on, may be filled.
      changed_.wait(lock,
                    [&] { return stopping_ || filled_ - (taken_ > 0 ? taken_ - 1 : 0) < Pieces; });
      if (stopping_) return;
      slot = &slots_[filled_ % Pieces];
    }
    if (!Fill(*slot)) return;
    const bool last = slot->failed || slot->size == 0;
    {
      const std::lock_guard lock(mutex_);
      ++filled_;
      ended_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

bool PieceReader::Next(std::span<const std::uint8_t>& piece, std::string& problem) {
  if (input_.Held()) return input_.Next(piece, problem);
  Slot* slot = &slots_[0];
  if (ahead_) {
    std::unique_lock lock(mutex_);
    // The piece handed out before is done with now.
    if (ended_ && filled_ == taken_) {
      piece = {};
      return true;  // the end was handed out already
    }
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || filled_ > taken_; });
    if (filled_ == taken_) return false;  // stopped
    slot = &slots_[taken_ % Pieces];
    ++taken_;
    changed_.notify_all();
  } else if (!Fill(*slot)) {
    slot->size = 0;
  }
  if (slot->failed) {
    problem = slot->problem;
    return false;
  }
  piece = std::span<const std::uint8_t>(slot->bytes.data(), slot->size);
  return true;
}

PieceWriter::PieceWriter(SampleSink& sink, bool ahead, std::function<void()> failed)
    : sink_(sink), failed_call_(std::move(failed)) {
  rooms_.resize(ahead ? 2 : 1);
  for (std::vector<std::uint8_t>& room : rooms_) room.resize(RoomBytes);
  sizes_.resize(rooms_.size());
  if (!ahead) return;
  try {
    thread_ = std::thread([this] {
      const programs::SignalsBlocked cleanupSignals;  // as above
      WriteAhead();
    });
    ahead_ = true;
  } catch (const std::exception&) {
    rooms_.resize(1);
  }
}

PieceWriter::~PieceWriter() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

void PieceWriter::WriteAhead() {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || written_ < next_; });
      if (written_ == next_) return;  // stopping, and nothing left
      index = written_ % rooms_.size();
      if (failed_) {
        ++written_;
        changed_.notify_all();
        continue;
      }
    }
    std::string problem;
    const bool ok = sink_.Take(std::span(rooms_[index].data(), sizes_[index]), problem);
    if (!ok && failed_call_) failed_call_();
    {
      const std::lock_guard lock(mutex_);
      if (!ok) {
        failed_ = true;
        problem_ = std::move(problem);
      }
      ++written_;
    }
    changed_.notify_all();
  }
}

bool PieceWriter::Hand(std::size_t filled, std::string& problem) {
  if (!ahead_) {
    ++next_;
    return filled == 0 || sink_.Take(std::span(rooms_[0].data(), filled), problem);
  }
  std::unique_lock lock(mutex_);
  if (filled > 0) {
    sizes_[next_ % rooms_.size()] = filled;
    ++next_;
    changed_.notify_all();
  }
  // The next room is free once the writer is done with it.
  changed_.wait(lock, [&] { return failed_ || next_ - written_ < rooms_.size(); });
  if (failed_) {
    problem = problem_;
    return false;
  }
  return true;
}

bool PieceWriter::Drain(std::string& problem) {
  if (!ahead_) return true;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return written_ == next_; });
  if (failed_) {
    problem = problem_;
    return false;
  }
  return true;
}

}  // namespace korva_cli
