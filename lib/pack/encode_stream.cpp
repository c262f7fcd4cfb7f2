// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "pack/encode_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "cpu/work_pool.h"
#include "pack/encode_window.h"
#include "pack/plan_search.h"
#include "pack/plan_walk.h"
#include "pack/silence_cuts.h"
#include "pack/stream_bits.h"

namespace tarvelin::pack {
namespace {

// How the stream comes out exactly as PlanOptimal's:
//
// The plan is the walk back from the last position through BlockStart, and a
// position's start depends only on the data up to it. Every block is at most
// 512 long, so whatever the last position turns out to be, its walk passes
// through one of the 512 positions up to the newest e. Where the walks from
// all of those meet, at m, every later walk runs on through the same blocks:
// the plan up to m is settled and goes out, and only the data since m (and
// 512 bytes before it, which the walk reads) stays. On sound the walks meet
// within a few hundred bytes; on input where they run apart for long (equal
// costs along parallel paths) the buffer grows until they meet.
//
// Digital silence is such input: inside a run of equal bytes every walk goes
// back by repeats of 512, keeping its phase, so they meet only before the
// run. But there the run holds nothing a walk needs beyond its length: its
// costs rise by 12 every 512 bytes, and the pass's state at x + 1024k is its
// state at x with costs 24k higher. So a stretch of 1024k bytes deep inside
// the run is cut out of the buffers, the bytes after it renumbered (and,
// when the stretch was planned already, the pass's state moved back and its
// costs lowered by 24k; a stretch read but not planned yet the pass never
// sees): the encoder then works on the input without that stretch, exactly
// as if it had never held it, and the walk that
// crosses the place (with a repeat of 512, as every walk there does) gets 2k
// more repeats of 512 when its blocks go out. The stream stays byte for
// byte the whole input's, and memory stays bounded however long the
// silence.
//
// The forward pass is split into pieces, one per thread. The first piece of
// each batch continues the true search; every other one starts from
// StartSearch at its first position, as if the data began there (Maleki,
// Musuvathi and Mytkowicz, "Parallelizing Dynamic Programming through Rank
// Convergence", PPoPP 2014). Then, piece by piece, the true search runs on
// from the end of the previous piece, comparing its steps with the guessed
// ones. The state at j depends only on the costs of positions j - 1023..j up
// to a common constant (and on the data); once 1024 steps in a row agree,
// those costs differ by a constant, so from there on both make the same
// choices: the guessed steps are right, and the guessed state at the end of
// the piece, with its costs moved by that constant, is the true one. On
// sound the two agree after a couple of thousand bytes; where they never do
// (long silence, whose repeats keep their phase) the piece is simply planned
// again.

// A batch holds about this much data, cut into a piece per thread; pieces
// stay within the bounds below (a longer one looks for meeting points less
// often, a shorter one spends more of its time on the fix-up).
constexpr std::uint32_t BatchBytes = 1u << 22;
constexpr std::uint32_t LongestPiece = 1u << 20;
constexpr std::uint32_t ShortestPiece = 1u << 16;
constexpr std::uint32_t CompareStretch = plan::CostRing;
constexpr std::uint32_t NotSettled = UINT32_MAX;
// Work units (positions looked at) a search for the meeting point may spend
// before it gives up, beyond four per byte of the piece.
constexpr std::uint64_t SettleAllowance = 1u << 20;

// The latest position that the walks from all of max(c, e - 511) .. e run
// through, c being one they are known to run through; NotSettled when the
// search spends `budget` first.
std::uint32_t MeetingPoint(const plan::PlanView& view, std::uint32_t c, std::uint32_t e,
                           std::uint64_t budget) {
  constexpr std::uint32_t Ring = 2 * MaxRunLength;
  const std::uint32_t lowest = std::max(c, e >= MaxRunLength ? e - (MaxRunLength - 1) : 0u);
  // The walks' current positions, which all lie within 512 of the one looked
  // at, marked in a ring; `walks` of them are distinct.
  std::uint8_t marks[Ring] = {};
  std::uint32_t walks = e - lowest + 1;
  for (std::uint32_t x = lowest; x <= e; ++x) marks[x % Ring] = 1;
  for (std::uint32_t k = e;; --k) {
    if (budget-- == 0) return NotSettled;
    if (marks[k % Ring] == 0) continue;
    if (walks == 1) return k;
    if (k <= c) return NotSettled;  // every walk runs through c: never taken
    marks[k % Ring] = 0;
    const std::uint32_t start = plan::BlockStart(view, k);
    budget -= std::min<std::uint64_t>(budget, k - start);
    if (start < c || start == k) return NotSettled;  // as above
    if (marks[start % Ring] != 0) {
      --walks;
    } else {
      marks[start % Ring] = 1;
    }
  }
}

// A piece's progress through a batch, in this order.
enum class Stage : std::uint8_t { Planning, Fixed, Resolved, Written };

struct Piece {
  std::uint32_t from = 0;  // positions from..to - 1
  std::uint32_t to = 0;
  std::unique_ptr<plan::Search> guess;  // the pass from StartSearch at from - 1
  // guessCosts[k]: the guess's cost at from + (k + 1) CompareStretch - 1.
  std::vector<std::int64_t> guessCosts;
  std::atomic<Stage> stage{Stage::Planning};
  std::int64_t endCost = 0;  // Cost[to - 1], once the steps are right
  std::uint32_t settled = NotSettled;
  std::int64_t settledCost = 0;  // Cost[settled]
  std::vector<Block> blocks;     // from the previous piece's settled position to this one's
  std::vector<ExtraRepeats> extras;
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  unsigned phase = 0;   // the bit of bytes[0] where they start
  bool failed = false;  // out of memory while writing its stream

  void Reach(Stage next) {
    stage.store(next);
    stage.notify_all();
  }
  void WaitFor(Stage wanted) const {
    for (Stage now = stage.load(); now < wanted; now = stage.load()) stage.wait(now);
  }
};

class Encoder {
 public:
  Encoder(const EncodeSource& source, const EncodeSink& sink, const EncodeOptions& options)
      : sink_(sink),
        options_(options),
        pool_(options.threadedFrom == 0 ? PoolSize() : 1),
        forward_(plan::ForwardFor(options.kernel)),
        pieceBytes_(PieceBytes()),
        window_(source) {}

  EncodeResult Run();

 private:
  // With helpers, they plan while the calling thread reads the next batch
  // and writes the stream: one thread more than the planners.
  unsigned PoolSize() const {
    const unsigned planners = std::clamp(options_.threads, 1u, 256u);
    return planners > 1 ? planners + 1 : 1;
  }
  bool Overlapped() const { return pool_.Threads() > 1; }
  unsigned Planners() const { return Overlapped() ? pool_.Threads() - 1 : 1; }
  std::uint32_t PieceBytes() const {
    return options_.pieceBytes > 0
               ? options_.pieceBytes
               : std::clamp(BatchBytes / Planners(), ShortestPiece, LongestPiece);
  }
  std::size_t BatchSpan() const { return std::size_t{pieceBytes_} * Planners(); }
  bool Fail(EncodeFailure failure) {
    result_.failure = failure;
    return false;
  }
  bool Ok(EncodeFailure failure) { return failure == EncodeFailure::None || Fail(failure); }
  bool PlanAll();
  bool FinishStream();
  void CutSilence();
  void CutOut(const Stretch& cut, bool planned);
  bool PlanBatch(std::uint32_t from, std::uint32_t to);
  unsigned CutIntoPieces(std::uint32_t from, std::uint32_t to);
  void PlanPiece(unsigned g);
  template <typename Job>
  bool PlanWhileReading(unsigned count, Job& job, bool& outOfMemory);
  bool EmitPieces(unsigned count, bool& outOfMemory);
  void Advance(const Piece& last, std::uint32_t to);
  void Guess(Piece& piece);
  void FixUp(Piece& piece);
  void Settle(Piece& piece, std::uint32_t committed);
  void Write(Piece& piece, std::uint32_t low, std::int64_t lowCost);
  bool Emit(Piece& piece);
  bool WriteHeader();
  bool Put(const std::uint8_t* bytes, std::size_t size);

  const EncodeSink& sink_;
  const EncodeOptions& options_;
  cpu::WorkPool pool_;
  bool threaded_ = options_.threadedFrom == 0;  // the pool has been grown
  plan::ForwardPass forward_;
  std::uint32_t pieceBytes_;
  EncodeResult result_;

  Window window_;
  // Positions are those of the input without what was cut out.
  SilenceCuts cuts_;
  // The true search, at the last position whose steps are right; within a
  // batch it passes from piece to piece with the fix-ups.
  std::unique_ptr<plan::Search> truth_ = std::make_unique<plan::Search>();
  std::vector<std::unique_ptr<Piece>> pieces_;
  Piece tail_;  // the blocks after the last meeting point
  std::uint8_t first_ = 0;
  std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(CompareStretch);

  // The plan up to committed_ has gone out; Cost[committed_] is its bits.
  // Both stay put while a batch is planned.
  std::uint32_t committed_ = 0;
  std::int64_t committedCost_ = 0;
  // Looking for a meeting point waits until the unsettled stretch reaches
  // this, twice what it was at the last search that found none.
  std::uint64_t settleFrom_ = 0;
  std::uint8_t carry_ = 0;  // the stream's last, unfinished byte
};

// Cuts stretches out of the run of equal bytes that the data held ends
// with, where it is long enough (see the top of the file): first from what
// is planned, taking the pass's state back with it, then from what is not
// planned yet, which the pass then never sees.
void Encoder::CutSilence() {
  cuts_.Retire(committed_);
  if (window_.Planned() > 1) {
    if (const auto cut = StretchToCut(window_, window_.Planned() - 1, committed_)) {
      CutOut(*cut, true);
    }
  }
  if (window_.End() > window_.Planned()) {
    const std::uint32_t above = std::max(committed_, window_.Planned());
    if (const auto cut = StretchToCut(window_, window_.End() - 1, above)) CutOut(*cut, false);
  }
}

// Takes the stretch out of the window, with the pass's state if it is
// planned.
void Encoder::CutOut(const Stretch& cut, bool planned) {
  window_.CutOut(cut.from, cut.length, planned);
  if (planned) {
    const std::uint32_t repeats = cut.length / MaxRunLength;
    plan::MoveBack(*truth_, cut.from + cut.length, cut.length,
                   -std::int64_t{BlockHeaderBits} * repeats);
  }
  cuts_.Add(cut.from, cut.length);
  settleFrom_ = 0;
}

// The pass from a guessed start, with its cost at every stretch's end.
void Encoder::Guess(Piece& piece) {
  plan::Search& search = *piece.guess;
  plan::StartSearch(search, piece.from - 1, *window_.DataAt(piece.from - 1));
  std::size_t k = 0;
  for (std::uint32_t at = piece.from; at < piece.to; at += CompareStretch) {
    forward_(search, window_.DataAt(at), window_.StepsAt(at), at,
             std::min(at + CompareStretch, piece.to));
    piece.guessCosts[k++] = search.costPrev;
  }
}

// The true pass over the piece, from the true state at its start, until it
// agrees with the guess for long enough.
void Encoder::FixUp(Piece& piece) {
  std::uint32_t equal = 0;
  std::size_t k = 0;
  for (std::uint32_t at = piece.from; at < piece.to; ++k) {
    const std::uint32_t length = std::min(CompareStretch, piece.to - at);
    forward_(*truth_, window_.DataAt(at), scratch_.data(), at, at + length);
    std::uint8_t* guessed = window_.StepsAt(at);
    std::uint32_t differ = length;  // just past the last step that differs
    while (differ > 0 && scratch_[differ - 1] == guessed[differ - 1]) --differ;
    std::memcpy(guessed, scratch_.data(), differ);
    equal = differ == 0 ? equal + length : length - differ;
    at += length;
    if (equal >= plan::CostRing && at < piece.to) {
      const std::int64_t delta = truth_->costPrev - piece.guessCosts[k];
      std::swap(truth_, piece.guess);
      plan::ShiftCosts(*truth_, delta);
      return;
    }
  }
}

void Encoder::Settle(Piece& piece, std::uint32_t committed) {
  piece.settled = NotSettled;
  const std::uint32_t e = piece.to - 1;
  if (e - committed < settleFrom_) return;
  const std::uint64_t budget = SettleAllowance + 4 * std::uint64_t{piece.to - piece.from};
  const plan::PlanView view = window_.View();
  const std::uint32_t m = MeetingPoint(view, committed, e, budget);
  if (m == NotSettled || m <= committed) return;
  std::int64_t above = 0;
  for (std::uint32_t x = m + 1; x <= e; ++x) above += view.CostStep(x);
  piece.settled = m;
  piece.settledCost = piece.endCost - above;
}

// The blocks from low to the piece's settled position, as stream bits.
void Encoder::Write(Piece& piece, std::uint32_t low, std::int64_t lowCost) {
  piece.blocks.clear();
  piece.extras.clear();
  const std::int64_t from = lowCost + cuts_.BitsBefore(low);
  piece.bits =
      static_cast<std::uint64_t>(piece.settledCost + cuts_.BitsBefore(piece.settled) - from);
  piece.phase = static_cast<unsigned>(from % 8);
  if (piece.settled == low) return;
  const plan::PlanView view = window_.View();
  for (std::uint32_t j = piece.settled; j > low;) {
    const std::uint32_t start = plan::BlockStart(view, j);
    if (start == j) break;  // right steps always have a block into j
    piece.blocks.push_back(
        {static_cast<std::uint16_t>(j - start), static_cast<std::uint8_t>(view.WidthInto(j))});
    cuts_.Crossed(start, j, piece.blocks.size(), piece.extras);
    j = start;
  }
  std::reverse(piece.blocks.begin(), piece.blocks.end());
  std::reverse(piece.extras.begin(), piece.extras.end());
  piece.bytes.resize(static_cast<std::size_t>((piece.phase + piece.bits + 7) / 8) +
                     StreamBitsSlack);
  StreamBits out(piece.bytes.data(), piece.phase);
  std::uint32_t at = low;
  auto extra = piece.extras.begin();
  for (std::size_t k = 0; k < piece.blocks.size(); ++k) {
    const Block& block = piece.blocks[k];
    out.PutBlock(block, window_.DataAt(at));
    at += block.runLength;
    // extras[].after counted the blocks from the end, this one included.
    for (; extra != piece.extras.end() && piece.blocks.size() - extra->after == k; ++extra) {
      for (std::uint32_t r = 0; r < extra->count; ++r) out.PutBlock(block, nullptr);
    }
  }
  out.Finish();
}

// Every write to the sink; a sink never sees an empty one.
bool Encoder::Put(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return true;
  if (!sink_.write(sink_.context, bytes, size)) return Fail(EncodeFailure::WriteFailed);
  result_.streamBytes += size;
  return true;
}

bool Encoder::Emit(Piece& piece) {
  if (piece.bits == 0) return true;
  const std::uint64_t total = piece.phase + piece.bits;
  const auto whole = static_cast<std::size_t>(total / 8);
  std::uint8_t* bytes = piece.bytes.data();
  bytes[0] |= carry_;
  if (!Put(bytes, whole)) return false;
  carry_ = total % 8 != 0 ? bytes[whole] : 0;
  return true;
}

// Hands each piece's stream to the sink, in order, as soon as it is
// written; stops at a piece that ran out of memory, which outOfMemory says.
bool Encoder::EmitPieces(unsigned count, bool& outOfMemory) {
  for (unsigned g = 0; g < count; ++g) {
    Piece& piece = *pieces_[g];
    piece.WaitFor(Stage::Written);
    if (piece.failed) {
      outOfMemory = true;
      return false;
    }
    if (!Emit(piece)) return false;
  }
  return true;
}

// The helpers plan the batch's pieces while this thread reads the next
// batch (into room made beforehand: the buffers must not move meanwhile)
// and hands each piece's stream to the sink as soon as it is written.
template <typename Job>
bool Encoder::PlanWhileReading(unsigned count, Job& job, bool& outOfMemory) {
  const std::size_t next = window_.Ended() ? 0 : BatchSpan();
  window_.RoomAhead(next);
  pool_.Begin(count, job);
  const bool ok = Ok(window_.ReadAhead(next)) && EmitPieces(count, outOfMemory);
  pool_.Finish();
  return ok;
}

// Cuts from .. to - 1 into the pieces of a batch; returns how many.
unsigned Encoder::CutIntoPieces(std::uint32_t from, std::uint32_t to) {
  const std::uint32_t span = to - from;
  const unsigned count = static_cast<unsigned>(
      std::min<std::uint64_t>(Planners(), (std::uint64_t{span} + pieceBytes_ - 1) / pieceBytes_));
  while (pieces_.size() < count) pieces_.push_back(std::make_unique<Piece>());
  for (unsigned g = 0; g < count; ++g) {
    Piece& piece = *pieces_[g];
    piece.from = from + static_cast<std::uint32_t>(std::uint64_t{span} * g / count);
    piece.to = from + static_cast<std::uint32_t>(std::uint64_t{span} * (g + 1) / count);
    if (g > 0 && piece.guess == nullptr) piece.guess = std::make_unique<plan::Search>();
    piece.guessCosts.resize((piece.to - piece.from) / CompareStretch + 1);
    piece.stage.store(Stage::Planning);
    piece.failed = false;
  }
  return count;
}

// Piece g of the batch, every step waiting only for the piece before it: its
// guess, its fix-up (once the previous piece's steps and state are right),
// its meeting point, and its stream (once the previous piece's meeting point
// is known). Runs on any thread of the pool.
void Encoder::PlanPiece(unsigned g) {
  Piece& piece = *pieces_[g];
  Piece* previous = g > 0 ? pieces_[g - 1].get() : nullptr;
  if (previous == nullptr) {
    forward_(*truth_, window_.DataAt(piece.from), window_.StepsAt(piece.from), piece.from,
             piece.to);
  } else {
    Guess(piece);
    previous->WaitFor(Stage::Fixed);
    FixUp(piece);
  }
  piece.endCost = truth_->costPrev;
  piece.Reach(Stage::Fixed);
  Settle(piece, committed_);
  if (previous != nullptr) previous->WaitFor(Stage::Resolved);
  // Meeting points never move back from one piece to the next; a piece
  // without one ends where the previous one does.
  const std::uint32_t low = previous != nullptr ? previous->settled : committed_;
  const std::int64_t lowCost = previous != nullptr ? previous->settledCost : committedCost_;
  if (piece.settled == NotSettled || piece.settled < low) {
    piece.settled = low;
    piece.settledCost = lowCost;
  }
  piece.Reach(Stage::Resolved);
  try {
    Write(piece, low, lowCost);
  } catch (const std::bad_alloc&) {
    piece.failed = true;
  }
  piece.Reach(Stage::Written);
}

bool Encoder::PlanBatch(std::uint32_t from, std::uint32_t to) {
  const unsigned count = CutIntoPieces(from, to);
  auto job = [this](unsigned g) { PlanPiece(g); };
  bool outOfMemory = false;
  bool ok = false;
  if (Overlapped()) {
    ok = PlanWhileReading(count, job, outOfMemory);
  } else {
    pool_.Run(count, job);
    ok = EmitPieces(count, outOfMemory);
  }
  // Only here, where no thread works on the batch any more.
  if (outOfMemory) throw std::bad_alloc();
  if (!ok) return false;
  Advance(*pieces_[count - 1], to);
  return true;
}

// The plan up to the batch's last meeting point has gone out.
void Encoder::Advance(const Piece& last, std::uint32_t to) {
  if (last.settled > committed_) {
    settleFrom_ = 0;
  } else if (to - 1 - committed_ >= settleFrom_) {  // the last piece looked, in vain
    settleFrom_ = 2 * std::uint64_t{to - 1 - committed_};
  }
  committed_ = last.settled;
  committedCost_ = last.settledCost;
}

// Reads and plans the whole input, batch by batch, handing the stream to
// the sink as it settles.
bool Encoder::PlanAll() {
  for (;;) {
    // The walk back reads from 512 before the settled position on.
    window_.Compact(committed_ > MaxRunLength ? committed_ - MaxRunLength : 0u);
    if (!threaded_ && window_.End() >= options_.threadedFrom) {
      pool_.Grow(PoolSize());
      pieceBytes_ = PieceBytes();
      threaded_ = true;
    }
    if (window_.End() <= window_.Planned() && !window_.Ended()) {  // nothing read ahead
      const bool none = window_.End() == 0;
      if (!Ok(window_.Fill(BatchSpan()))) return false;
      if (none && window_.End() > 0) {
        first_ = *window_.DataAt(0);
        plan::StartSearch(*truth_, 0, first_);
        if (options_.knownLength != 0 && !WriteHeader()) return false;
      }
    }
    CutSilence();
    if (window_.Planned() >= window_.End()) return true;
    const std::uint32_t to = window_.End();
    if (!PlanBatch(window_.Planned(), to)) return false;
    window_.MarkPlanned(to);
    if (options_.progress != nullptr) {
      options_.progress->Planned(to + cuts_.Bytes(), options_.expectedBytes);
    }
  }
}

// The walk from the last position settles the rest; then the stream's last
// byte, if it is unfinished.
bool Encoder::FinishStream() {
  if (window_.End() == 0) return Fail(EncodeFailure::NoData);
  const std::uint32_t last = window_.End() - 1;
  if (last > committed_) {
    tail_.settled = last;
    tail_.settledCost = truth_->costPrev;
    Write(tail_, committed_, committedCost_);
    if (!Emit(tail_)) return false;
    committed_ = last;
    committedCost_ = tail_.settledCost;
  }
  return (committedCost_ + cuts_.BitsBefore(committed_)) % 8 == 0 || Put(&carry_, 1);
}

bool Encoder::WriteHeader() {
  if (options_.knownLength > MaxDataLength) return Fail(EncodeFailure::TooLong);
  const auto header =
      FileHeader(options_.format, static_cast<std::uint32_t>(options_.knownLength), first_);
  return Put(header.data(), header.size());
}

EncodeResult Encoder::Run() {
  if (CheckFormat(options_.format) != PackFailure::None) {
    result_.failure = EncodeFailure::BadFormat;
  } else if (PlanAll() && FinishStream()) {
    result_.dataBytes = window_.Taken();
    result_.header =
        FileHeader(options_.format, static_cast<std::uint32_t>(result_.dataBytes), first_);
    if (options_.knownLength != 0 && options_.knownLength != result_.dataBytes) {
      result_.failure = EncodeFailure::LengthMismatch;
    }
  }
  result_.heldBytes = window_.MostHeld();
  return result_;
}

}  // namespace

EncodeResult EncodeStream(const EncodeSource& source, const EncodeSink& sink,
                          const EncodeOptions& options) {
  try {
    Encoder encoder(source, sink, options);
    return encoder.Run();
  } catch (const std::bad_alloc&) {
    EncodeResult result;
    result.failure = EncodeFailure::NoMemory;
    return result;
  }
}

}  // namespace tarvelin::pack
