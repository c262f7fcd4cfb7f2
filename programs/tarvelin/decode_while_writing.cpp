// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/decode_while_writing.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "common/signals.h"
#include "fast/decompress_fast.h"
#include "tarvelin/console.h"

namespace tarvelin_app {
namespace {

using fast::Chunk;

// Each write takes up to this many chunks; three buffers let the decoder
// fill one while another is written.
constexpr std::size_t ChunksPerBuffer = 64;
constexpr std::size_t BufferBytes = ChunksPerBuffer * Chunk;
constexpr std::size_t BufferCount = 3;
// Progress calls that travel with a buffer; a buffer is handed over early
// when they fill up.
constexpr std::size_t EventsPerBuffer = 16384;
// How often a waiting writer looks at Ctrl-C and the console.
constexpr auto WaitSlice = std::chrono::milliseconds(10);

// The output bytes that the literal decoder has written before it shows the
// progress call made at `produced`: the chunks that end before that byte.
std::int64_t WrittenBefore(std::int64_t produced) {
  const auto chunk = static_cast<std::int64_t>(Chunk);
  return (produced - 1) / chunk * chunk;
}

// Output bytes, and the progress calls the decoder made while they were
// being collected: each of those needs at most the bytes up to the end of
// its buffer to be written first.
// The decoder decodes straight into the buffer being filled, past its
// `size` bytes: hence the room of a whole decoder output beyond them.
struct Buffer {
  std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[BufferBytes + fast::OutputCapacity]};
  std::size_t size = 0;
  std::unique_ptr<std::int64_t[]> events{new std::int64_t[EventsPerBuffer]};
  std::size_t eventCount = 0;
};

std::deque<std::size_t> AllBuffers() {
  std::deque<std::size_t> all;
  for (std::size_t i = 0; i < BufferCount; ++i) all.push_back(i);
  return all;
}

// What the two threads share. A buffer belongs to the decoder from `free`
// until it is put on `filled`, then to the writer until it is back on
// `free`; the fields from `lock` on are guarded by it.
struct Pipeline {
  fast::FastState* state = nullptr;
  const StreamHeader* header = nullptr;
  ByteSource* input = nullptr;
  std::int64_t inputSize = 0;
  std::array<Buffer, BufferCount> buffers;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::size_t> free = AllBuffers();
  std::deque<std::size_t> filled;  // in output order
  bool stop = false;               // a write fell short: the decoder gives up
  bool done = false;
  Failure result = Failure::None;
  // The decoding thread ends only once every write is made, so that no
  // write is in progress when it does.
  bool written = false;
};

// The decoder's end: collects whole chunks and progress calls in the buffer
// being filled and hands each full one over. The decoder's output room is
// the buffer being filled, past the bytes it holds, so that the bytes
// written need not be copied: a write only counts them in, and a buffer
// handed over takes the bytes not yet written (less than a write) along to
// the next one.
class HandOver final : public ByteSink, public ProgressListener {
 public:
  explicit HandOver(Pipeline& p) : p_(p) {}

  // Points the decoder's output at the first buffer.
  void Begin() { p_.state->out = Current().bytes.get(); }
  // Gives the decoder its own room back.
  void End() { p_.state->out = p_.state->outRoom; }

  // Takes every byte, unless a write has already fallen short: then none, and
  // the decoder stops. Once taken, the bytes count as written whatever the
  // writer meets meanwhile, so that the decoder passes on every progress
  // call made before them (a short count would make it drop calls the
  // writer may still have to show).
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard<std::mutex> guard(p_.lock);
      if (p_.stop) return 0;
    }
    fast::FastState& s = *p_.state;
    // The bytes the decoder holds after these.
    const auto rest = static_cast<std::size_t>(s.produced - s.flushed) - bytes.size();
    if (current_ == None || bytes.data() != s.out) return Copy(bytes);
    Buffer& b = p_.buffers[current_];
    // The final piece, when it is not a whole chunk, is a write of its own.
    if (bytes.size() % Chunk != 0) {
      Pass();
      Buffer& next = Current();
      std::memmove(next.bytes.get(), bytes.data(), bytes.size());
      next.size = bytes.size();
      s.out = next.bytes.get() + next.size;
      return bytes.size();
    }
    b.size += bytes.size();
    if (b.size < BufferBytes) {
      s.out = b.bytes.get() + b.size;
      return bytes.size();
    }
    // Full: what lies past it starts the next buffer. A buffer is reused
    // only once written, so `b` is no longer read when `next` is it.
    const std::size_t over = b.size - BufferBytes;
    b.size = BufferBytes;
    Pass();
    Buffer& next = Current();
    std::memmove(next.bytes.get(), b.bytes.get() + BufferBytes, over + rest);
    next.size = over;
    s.out = next.bytes.get() + over;
    return bytes.size();
  }

  void ShowProgress(std::int64_t produced, std::int32_t) override {
    Buffer& b = Current();
    b.events[b.eventCount++] = produced;
    if (b.eventCount == EventsPerBuffer) {
      // The decoder's bytes not yet written go along to the next buffer.
      fast::FastState& s = *p_.state;
      const bool inside = s.out != s.outRoom;
      Pass();
      if (inside) {
        Buffer& next = Current();
        std::memmove(next.bytes.get(), s.out, static_cast<std::size_t>(s.produced - s.flushed));
        s.out = next.bytes.get();
      }
    }
  }

  // Puts the buffer being filled, if any, on `filled`.
  void Pass() {
    if (current_ == None) return;
    std::lock_guard<std::mutex> guard(p_.lock);
    p_.filled.push_back(current_);
    current_ = None;
    p_.changed.notify_all();
  }

 private:
  static constexpr std::size_t None = BufferCount;

  // Bytes from anywhere but the room given: copied in.
  std::size_t Copy(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % Chunk != 0) Pass();
    std::size_t done = 0;
    while (done < bytes.size()) {
      Buffer& b = Current();
      const std::size_t n = std::min(bytes.size() - done, BufferBytes - b.size);
      std::copy_n(bytes.data() + done, n, b.bytes.get() + b.size);
      b.size += n;
      done += n;
      if (b.size == BufferBytes) Pass();
    }
    return done;
  }

  Buffer& Current() {
    if (current_ == None) {
      std::unique_lock<std::mutex> guard(p_.lock);
      p_.changed.wait(guard, [&] { return !p_.free.empty(); });
      current_ = p_.free.front();
      p_.free.pop_front();
      p_.buffers[current_].size = 0;
      p_.buffers[current_].eventCount = 0;
    }
    return p_.buffers[current_];
  }

  Pipeline& p_;
  std::size_t current_ = None;
};

void* DecodeThread(void* arg) {
  Pipeline& p = *static_cast<Pipeline*>(arg);
  HandOver handOver(p);
  handOver.Begin();
  const Failure result =
      DecompressFast(*p.state, *p.header, *p.input, p.inputSize, handOver, handOver);
  handOver.End();
  handOver.Pass();
  std::unique_lock<std::mutex> guard(p.lock);
  p.result = result;
  p.done = true;
  p.changed.notify_all();
  p.changed.wait(guard, [&] { return p.written; });
  return nullptr;
}

// Starts the decoding thread with SIGINT blocked in it.
bool Start(pthread_t& thread, Pipeline& p) {
  const programs::SignalsBlocked interrupt({SIGINT});
  return pthread_create(&thread, nullptr, &DecodeThread, &p) == 0;
}

// Writes the buffers in order and passes on their progress calls. After a
// short write nothing more is written, and the buffers the decoder still
// hands over only bring the progress calls made before the chunk that fell
// short.
class Writer {
 public:
  Writer(Pipeline& p, ByteSink& output, ProgressListener& progress, Console* console)
      : p_(p), output_(output), progress_(progress), console_(console) {}

  Failure Run() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> guard(p_.lock);
        while (p_.filled.empty() && !p_.done) Wait(guard);
        if (p_.filled.empty()) return failed_ ? Failure::BlockWrite : p_.result;
        index = p_.filled.front();
        p_.filled.pop_front();
      }
      Buffer& b = p_.buffers[index];
      if (!failed_ && b.size > 0) {
        const std::size_t n = output_.Write(std::span<const std::uint8_t>(b.bytes.get(), b.size));
        written_ += static_cast<std::int64_t>(n);
        failed_ = n < b.size;
      }
      for (std::size_t i = 0; i < b.eventCount; ++i) {
        if (WrittenBefore(b.events[i]) > written_) break;
        progress_.ShowProgress(b.events[i], p_.header->DataLength);
      }
      std::lock_guard<std::mutex> guard(p_.lock);
      p_.stop = failed_;
      p_.free.push_back(index);
      p_.changed.notify_all();
    }
  }

 private:
  void Wait(std::unique_lock<std::mutex>& guard) {
    p_.changed.wait_for(guard, WaitSlice);
    if (console_ != nullptr) {
      guard.unlock();
      console_->CheckBreak();
      console_->MaybeFlush();
      guard.lock();
    }
  }

  Pipeline& p_;
  ByteSink& output_;
  ProgressListener& progress_;
  Console* console_;
  std::int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace

Failure DecodeWhileWriting(fast::FastState& state, const StreamHeader& header, ByteSource& input,
                           std::int64_t inputSize, ByteSink& output, ProgressListener& progress,
                           Console* console) {
  // Ctrl-C ends the run with _exit, so this is never freed under the
  // decoding thread's feet.
  const auto p = std::make_unique<Pipeline>();
  p->state = &state;
  p->header = &header;
  p->input = &input;
  p->inputSize = inputSize;
  pthread_t thread;
  if (!Start(thread, *p)) {
    return DecompressFast(state, header, input, inputSize, output, progress);
  }
  const Failure result = Writer(*p, output, progress, console).Run();
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->written = true;
    p->changed.notify_all();
  }
  pthread_join(thread, nullptr);
  return result;
}

}  // namespace tarvelin_app
