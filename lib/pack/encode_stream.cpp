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
#include "pack/plan_search.h"
#include "pack/plan_walk.h"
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
// Silence is cut out in multiples of the pass's cost ring (so that its
// slots stay where they are), and only from ShortestCut on: a shorter cut
// costs more moving than it saves. A cut stays CutMargin from either end of
// the run and from the last position planned: the pass's state there reads
// 1536 positions back.
constexpr std::uint32_t CutUnit = plan::CostRing;
constexpr std::uint32_t ShortestCut = 1u << 16;
constexpr std::uint32_t CutMargin = 2 * plan::CostRing;
// The batch read ahead goes into a second buffer after this much room, into
// which the bytes still held go when the batch ends: the buffers then
// change places, and only those bytes are copied, not the batch.
constexpr std::size_t AheadRoom = std::size_t{1} << 17;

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
  // After blocks[after] (a repeat of 512 across a place where silence was
  // cut out), `count` more of them.
  struct Extra {
    std::size_t after;
    std::uint32_t count;
  };
  std::vector<Extra> extras;
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  unsigned phase = 0;  // the bit of bytes[0] where they start
  bool failed = false;

  void Reach(Stage next) {
    stage.store(next);
    stage.notify_all();
  }
};

class Encoder {
 public:
  Encoder(const EncodeSource& source, const EncodeSink& sink, const EncodeOptions& options)
      : source_(source),
        sink_(sink),
        options_(options),
        pool_(options.threadedFrom == 0 ? PoolSize() : 1),
        forward_(plan::ForwardFor(options.kernel)),
        pieceBytes_(PieceBytes()) {}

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
  const std::uint8_t* DataAt(std::uint32_t x) const { return &data_[x - origin_]; }
  std::uint8_t* StepsAt(std::uint32_t x) { return &steps_[x - origin_]; }
  plan::PlanView View() const { return {data_.data(), steps_.data(), origin_}; }
  bool Read(std::uint8_t* into, std::size_t want);
  bool Fill(std::size_t want);
  void Compact();
  void CutSilence();
  void CutOut(std::uint32_t from, std::uint32_t length, bool planned);
  std::int64_t CutBits(std::uint32_t x) const;
  bool PlanBatch(std::uint32_t from, std::uint32_t to);
  template <typename Job>
  bool PlanWhileReading(unsigned count, Job& job);
  void Guess(Piece& piece);
  void FixUp(Piece& piece);
  void Settle(Piece& piece, std::uint32_t committed);
  void Write(Piece& piece, std::uint32_t low, std::int64_t lowCost);
  bool Emit(Piece& piece);
  bool WriteHeader();

  const EncodeSource& source_;
  const EncodeSink& sink_;
  const EncodeOptions& options_;
  cpu::WorkPool pool_;
  bool threaded_ = options_.threadedFrom == 0;  // the pool has been grown
  plan::ForwardPass forward_;
  std::uint32_t pieceBytes_;
  EncodeResult result_;

  // Positions held_..end_ - 1 of the data and their steps (position 0 has
  // none), at x - origin_ in the buffers (origin_ <= held_); steps are
  // right below planned_. While a batch is planned, the next one is read
  // into spare_ (ahead_ bytes at AheadRoom).
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> steps_;
  std::uint32_t origin_ = 0;
  std::uint32_t held_ = 0;
  std::vector<std::uint8_t> spare_;
  std::size_t ahead_ = 0;
  std::uint32_t end_ = 0;
  bool ended_ = false;
  std::uint32_t planned_ = 1;  // the steps are right below it
  // Silence cut out of the buffers: positions are those of the input
  // without it. For each cut not yet behind committed_, the first position
  // after it and the repeats of 512 it took; the bytes cut out in all; the
  // bits of the cuts behind committed_.
  struct SilenceCut {
    std::uint32_t at;
    std::uint32_t repeats;
  };
  std::vector<SilenceCut> cuts_;
  std::uint64_t cutBytes_ = 0;
  std::int64_t cutBitsBehind_ = 0;
  // The true search, at the last position whose steps are right; within a
  // batch it passes from piece to piece with the fix-ups.
  std::unique_ptr<plan::Search> truth_ = std::make_unique<plan::Search>();
  std::vector<std::unique_ptr<Piece>> pieces_;
  Piece tail_;  // the blocks after the last meeting point
  std::uint8_t first_ = 0;
  std::vector<std::uint8_t> scratch_ = std::vector<std::uint8_t>(CompareStretch);

  // The plan up to committed_ has gone out; Cost[committed_] is its bits.
  std::uint32_t committed_ = 0;
  std::int64_t committedCost_ = 0;
  // Looking for a meeting point waits until the unsettled stretch reaches
  // this, twice what it was at the last search that found none.
  std::uint64_t settleFrom_ = 0;
  std::uint8_t carry_ = 0;  // the stream's last, unfinished byte
};

// Grows v to n bytes, by at least a quarter of its room but not by doubling
// it: the buffers hold a batch and what is unsettled, and twice that would
// be memory for nothing.
void GrowTo(std::vector<std::uint8_t>& v, std::size_t n) {
  if (v.size() >= n) return;
  if (v.capacity() < n) v.reserve(std::max(n, v.capacity() + v.capacity() / 4));
  v.resize(n);
}

// Reads up to `want` bytes (fewer only at the end) into `into`, as the
// positions from end_ on.
bool Encoder::Read(std::uint8_t* into, std::size_t want) {
  std::size_t got = 0;
  while (got < want && !ended_) {
    const std::ptrdiff_t n = source_.read(source_.context, into + got, want - got);
    if (n < 0) {
      result_.failure = EncodeFailure::ReadFailed;
      return false;
    }
    if (n == 0) ended_ = true;
    got += static_cast<std::size_t>(n);
    if (end_ + cutBytes_ + got > MaxDataLength) {
      result_.failure = EncodeFailure::TooLong;
      return false;
    }
  }
  end_ += static_cast<std::uint32_t>(got);
  result_.heldBytes = std::max<std::uint64_t>(result_.heldBytes, end_ - held_);
  return true;
}

bool Encoder::Fill(std::size_t want) {
  GrowTo(data_, end_ - origin_ + want);
  GrowTo(steps_, data_.size());
  return Read(&data_[end_ - origin_], want);
}

// Drops what the walk back can no longer reach: it reads from 512 before the
// settled position on.
void Encoder::Compact() {
  const std::uint32_t keep =
      std::max(held_, committed_ > MaxRunLength ? committed_ - MaxRunLength : 0u);
  const std::size_t tail = planned_ - keep;  // the bytes still held before the read-ahead
  if (ahead_ > 0 && tail <= AheadRoom && keep >= AheadRoom - tail) {
    std::memcpy(&spare_[AheadRoom - tail], DataAt(keep), tail);
    const auto origin = static_cast<std::uint32_t>(keep - (AheadRoom - tail));
    GrowTo(steps_, AheadRoom + ahead_);
    std::memmove(&steps_[keep - origin], &steps_[keep - origin_], tail);
    std::swap(data_, spare_);
    origin_ = origin;
    held_ = keep;
    ahead_ = 0;
    return;
  }
  if (keep > held_) {
    const std::size_t drop = keep - origin_;
    std::memmove(data_.data(), data_.data() + drop, tail);
    std::memmove(steps_.data(), steps_.data() + drop, tail);
    origin_ = keep;
    held_ = keep;
  }
  if (ahead_ > 0) {  // no room before it: the read-ahead is copied
    GrowTo(data_, tail + (keep - origin_) + ahead_);
    GrowTo(steps_, data_.size());
    std::memcpy(&data_[planned_ - origin_], &spare_[AheadRoom], ahead_);
    ahead_ = 0;
  }
}

// Cuts stretches out of the run of equal bytes that the data held ends
// with, where it is long enough (see the top of the file): first from what
// is planned, taking the pass's state back with it, then from what is not
// planned yet, which the pass then never sees.
void Encoder::CutSilence() {
  while (!cuts_.empty() && cuts_.front().at <= committed_) {
    cutBitsBehind_ += std::int64_t{BlockHeaderBits} * cuts_.front().repeats;
    cuts_.erase(cuts_.begin());
  }
  // The cut allowed in the run that ends at `top`, from at least `lowest`:
  // false if it would be too short.
  const auto cutFits = [&](std::uint32_t top, std::uint32_t lowest, std::uint32_t& from,
                           std::uint32_t& length) {
    if (top < held_ + ShortestCut + 2 * CutMargin) return false;
    std::uint32_t run = top;  // bytes run .. top are equal
    const std::uint8_t value = *DataAt(top);
    while (run > held_ && *DataAt(run - 1) == value) --run;
    from = std::max({run, committed_, lowest - std::min(lowest, CutMargin)}) + CutMargin;
    const std::uint32_t high = top - CutMargin;  // the cut ends at or below it
    length = high >= from ? (high - from) / CutUnit * CutUnit : 0;
    return length >= ShortestCut;
  };
  std::uint32_t from = 0;
  std::uint32_t length = 0;
  if (planned_ > 1 && cutFits(planned_ - 1, 0, from, length)) CutOut(from, length, true);
  if (end_ > planned_ && cutFits(end_ - 1, planned_ + CutMargin, from, length)) {
    CutOut(from, length, false);
  }
}

// Takes positions from .. from + length - 1 out of the buffers, with the
// pass's state if they are planned. Earlier cuts inside the stretch (or at
// either end of it) become part of this one.
void Encoder::CutOut(std::uint32_t from, std::uint32_t length, bool planned) {
  const std::uint32_t after = from + length;
  std::memmove(&data_[from - origin_], &data_[after - origin_], end_ - after);
  end_ -= length;
  cutBytes_ += length;
  std::uint32_t repeats = length / MaxRunLength;
  if (planned) {
    std::memmove(&steps_[from - origin_], &steps_[after - origin_], planned_ - after);
    planned_ -= length;
    plan::MoveBack(*truth_, after, length, -std::int64_t{BlockHeaderBits} * repeats);
  }
  auto first = cuts_.begin();
  while (first != cuts_.end() && first->at < from) ++first;
  auto last = first;
  for (; last != cuts_.end() && last->at <= after; ++last) repeats += last->repeats;
  for (auto later = last; later != cuts_.end(); ++later) later->at -= length;
  cuts_.insert(cuts_.erase(first, last), {from, repeats});
  settleFrom_ = 0;
}

// The bits of the repeats cut out before position x: its cost in the whole
// input is Cost[x] plus these.
std::int64_t Encoder::CutBits(std::uint32_t x) const {
  std::int64_t bits = cutBitsBehind_;
  for (const SilenceCut& cut : cuts_) {
    if (cut.at <= x) bits += std::int64_t{BlockHeaderBits} * cut.repeats;
  }
  return bits;
}

// The pass from a guessed start, with its cost at every stretch's end.
void Encoder::Guess(Piece& piece) {
  plan::Search& search = *piece.guess;
  plan::StartSearch(search, piece.from - 1, *DataAt(piece.from - 1));
  std::size_t k = 0;
  for (std::uint32_t at = piece.from; at < piece.to; at += CompareStretch) {
    forward_(search, DataAt(at), StepsAt(at), at, std::min(at + CompareStretch, piece.to));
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
    forward_(*truth_, DataAt(at), scratch_.data(), at, at + length);
    std::uint8_t* guessed = &steps_[at - origin_];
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
  const std::uint32_t m = MeetingPoint(View(), committed, e, budget);
  if (m == NotSettled || m <= committed) return;
  std::int64_t above = 0;
  for (std::uint32_t x = m + 1; x <= e; ++x) above += steps_[x - origin_] >> 3;
  piece.settled = m;
  piece.settledCost = piece.endCost - above;
}

// The blocks from low to the piece's settled position, as stream bits.
void Encoder::Write(Piece& piece, std::uint32_t low, std::int64_t lowCost) {
  piece.blocks.clear();
  piece.extras.clear();
  const std::int64_t from = lowCost + CutBits(low);
  piece.bits = static_cast<std::uint64_t>(piece.settledCost + CutBits(piece.settled) - from);
  piece.phase = static_cast<unsigned>(from % 8);
  if (piece.settled == low) return;
  const plan::PlanView view = View();
  for (std::uint32_t j = piece.settled; j > low;) {
    const std::uint32_t start = plan::BlockStart(view, j);
    if (start == j) break;  // right steps always have a block into j
    piece.blocks.push_back(
        {static_cast<std::uint16_t>(j - start), static_cast<std::uint8_t>(view.WidthInto(j))});
    for (const SilenceCut& cut : cuts_) {
      if (start < cut.at && cut.at <= j) piece.extras.push_back({piece.blocks.size(), cut.repeats});
    }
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
    out.PutBlock(block, DataAt(at));
    at += block.runLength;
    // extras[].after counted the blocks from the end, this one included.
    for (; extra != piece.extras.end() && piece.blocks.size() - extra->after == k; ++extra) {
      for (std::uint32_t r = 0; r < extra->count; ++r) out.PutBlock(block, nullptr);
    }
  }
  out.Finish();
}

bool Encoder::Emit(Piece& piece) {
  if (piece.bits == 0) return true;
  const std::uint64_t total = piece.phase + piece.bits;
  const auto whole = static_cast<std::size_t>(total / 8);
  std::uint8_t* bytes = piece.bytes.data();
  bytes[0] |= carry_;
  if (whole > 0 && !sink_.write(sink_.context, bytes, whole)) {
    result_.failure = EncodeFailure::WriteFailed;
    return false;
  }
  result_.streamBytes += whole;
  carry_ = total % 8 != 0 ? bytes[whole] : 0;
  return true;
}

// The helpers plan the batch's pieces while this thread reads the next
// batch (into room made beforehand: the buffers must not move meanwhile)
// and hands each piece's stream to the sink as soon as it is written.
template <typename Job>
bool Encoder::PlanWhileReading(unsigned count, Job& job) {
  const std::size_t next = ended_ ? 0 : BatchSpan();
  GrowTo(spare_, AheadRoom + next);
  pool_.Begin(count, job);
  const std::uint32_t before = end_;
  bool ok = next == 0 || Read(&spare_[AheadRoom], next);
  ahead_ = end_ - before;
  bool failed = false;
  for (unsigned g = 0; ok && g < count; ++g) {
    Piece& piece = *pieces_[g];
    for (Stage now = piece.stage.load(); now < Stage::Written; now = piece.stage.load()) {
      piece.stage.wait(now);
    }
    failed = piece.failed;
    ok = !failed && Emit(piece);
  }
  pool_.Finish();
  if (failed) throw std::bad_alloc();
  return ok;
}

bool Encoder::PlanBatch(std::uint32_t from, std::uint32_t to) {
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
  const std::uint32_t committed = committed_;
  const std::int64_t committedCost = committedCost_;

  // Each piece in turn, every step waiting only for the piece before it:
  // its guess, its fix-up (once the previous piece's steps and state are
  // right), its meeting point, and its stream (once the previous piece's
  // meeting point is known).
  auto job = [&](unsigned g) {
    Piece& piece = *pieces_[g];
    Piece* previous = g > 0 ? pieces_[g - 1].get() : nullptr;
    if (previous == nullptr) {
      forward_(*truth_, DataAt(piece.from), StepsAt(piece.from), piece.from, piece.to);
    } else {
      Guess(piece);
      previous->stage.wait(Stage::Planning);
      FixUp(piece);
    }
    piece.endCost = truth_->costPrev;
    piece.Reach(Stage::Fixed);
    Settle(piece, committed);
    if (previous != nullptr) {
      for (Stage now = previous->stage.load(); now < Stage::Resolved;
           now = previous->stage.load()) {
        previous->stage.wait(now);
      }
    }
    // Meeting points never move back from one piece to the next; a piece
    // without one ends where the previous one does.
    const std::uint32_t low = previous != nullptr ? previous->settled : committed;
    const std::int64_t lowCost = previous != nullptr ? previous->settledCost : committedCost;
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
  };
  if (!Overlapped()) {
    pool_.Run(count, job);
    for (unsigned g = 0; g < count; ++g) {
      if (pieces_[g]->failed) throw std::bad_alloc();
      if (!Emit(*pieces_[g])) return false;
    }
  } else if (!PlanWhileReading(count, job)) {
    return false;
  }
  const Piece& lastPiece = *pieces_[count - 1];
  if (lastPiece.settled > committed_) {
    settleFrom_ = 0;
  } else if (to - 1 - committed_ >= settleFrom_) {  // the last piece looked, in vain
    settleFrom_ = 2 * std::uint64_t{to - 1 - committed_};
  }
  committed_ = lastPiece.settled;
  committedCost_ = lastPiece.settledCost;
  return true;
}

EncodeResult Encoder::Run() {
  if (CheckFormat(options_.format) != PackFailure::None) {
    result_.failure = EncodeFailure::BadFormat;
    return result_;
  }
  for (;;) {
    Compact();
    if (!threaded_ && end_ >= options_.threadedFrom) {
      pool_.Grow(PoolSize());
      pieceBytes_ = PieceBytes();
      threaded_ = true;
    }
    if (end_ <= planned_ && !ended_) {  // nothing read ahead
      const bool none = end_ == 0;
      if (!Fill(BatchSpan())) return result_;
      if (none && end_ > 0) {
        first_ = data_[0];
        plan::StartSearch(*truth_, 0, first_);
        if (options_.knownLength != 0 && !WriteHeader()) return result_;
      }
    }
    CutSilence();
    if (planned_ >= end_) break;
    const std::uint32_t to = end_;
    if (!PlanBatch(planned_, to)) return result_;
    planned_ = to;
    if (options_.progress != nullptr) {
      options_.progress->Planned(planned_ + cutBytes_, options_.expectedBytes);
    }
  }
  if (end_ == 0) {
    result_.failure = EncodeFailure::NoData;
    return result_;
  }
  // The walk from the last position settles the rest.
  const std::uint32_t last = end_ - 1;
  if (last > committed_) {
    tail_.settled = last;
    tail_.settledCost = truth_->costPrev;
    Write(tail_, committed_, committedCost_);
    if (!Emit(tail_)) return result_;
    committed_ = last;
    committedCost_ = tail_.settledCost;
  }
  if ((committedCost_ + CutBits(committed_)) % 8 != 0) {
    if (!sink_.write(sink_.context, &carry_, 1)) {
      result_.failure = EncodeFailure::WriteFailed;
      return result_;
    }
    ++result_.streamBytes;
  }
  result_.dataBytes = end_ + cutBytes_;
  result_.header =
      FileHeader(options_.format, static_cast<std::uint32_t>(result_.dataBytes), first_);
  if (options_.knownLength != 0 && options_.knownLength != result_.dataBytes) {
    result_.failure = EncodeFailure::LengthMismatch;
  }
  return result_;
}

bool Encoder::WriteHeader() {
  if (options_.knownLength > MaxDataLength) {
    result_.failure = EncodeFailure::TooLong;
    return false;
  }
  const auto header =
      FileHeader(options_.format, static_cast<std::uint32_t>(options_.knownLength), first_);
  if (!sink_.write(sink_.context, header.data(), header.size())) {
    result_.failure = EncodeFailure::WriteFailed;
    return false;
  }
  result_.streamBytes += header.size();
  return true;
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
