#pragma once

#include <cstdint>

#include "pack/plan_progress.h"

namespace korvapack {

// A percentage on standard error, rewritten in place, shown only when standard
// error is a terminal and the input is large enough for a wait to be noticed.
class ProgressLine final : public tarvelin::pack::PlanProgress {
 public:
  explicit ProgressLine(std::uint64_t inputBytes);
  ~ProgressLine() { Clear(); }

  void Stage(const char* name);
  void Show(std::uint64_t done, std::uint64_t total);
  void Planned(std::uint64_t done, std::uint64_t total) override { Show(done, total); }
  void Clear();

  static void OnRead(void* self, std::uint64_t done, std::uint64_t total) {
    static_cast<ProgressLine*>(self)->Show(done, total);
  }

 private:
  bool enabled_ = false;
  bool shown_ = false;
  const char* stage_ = "";
  int lastPercent_ = -1;
};

}  // namespace korvapack
