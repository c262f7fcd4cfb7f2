#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "korva.h"
#include "pack/optimal_plan.h"
#include "pack/pack_file.h"
#include "stream/stream_header.h"

namespace {

using tarvelin::pack::MaxDataLength;

bool FormatInRange(const korva_format& format) {
  return format.sample_rate > 0 && format.bits_per_sample >= 1 && format.bits_per_sample <= 16 &&
         (format.channels == 1 || format.channels == 2);
}

tarvelin::pack::SoundFormat SoundFormatOf(const korva_format& format) {
  tarvelin::pack::SoundFormat sound;
  sound.sampleRate = format.sample_rate;
  sound.bitsPerSample = static_cast<unsigned>(format.bits_per_sample);
  sound.channels = static_cast<unsigned>(format.channels);
  return sound;
}

// No samples: the header alone, which states a DataLength of 0.
std::vector<std::uint8_t> EmptyFile(const korva_format& format) {
  tarvelin::StreamHeader header;
  header.Signature = tarvelin::KorvaSignature;
  header.SampleRate = format.sample_rate;
  header.FormatByte = static_cast<std::uint8_t>((format.bits_per_sample - 1) |
                                                (format.channels == 2 ? 0x10 : 0));
  const auto bytes = tarvelin::SerializeStreamHeader(header);
  return {bytes.begin(), bytes.end()};
}

int Encode(std::span<const std::uint8_t> samples, const korva_format& format,
           std::vector<std::uint8_t>& file) {
  if (samples.empty()) {
    file = EmptyFile(format);
    return KORVA_OK;
  }
  const std::vector<tarvelin::pack::Block> plan = tarvelin::pack::PlanOptimal(samples);
  const tarvelin::pack::PackFailure failure =
      tarvelin::pack::PackFile(SoundFormatOf(format), samples, plan, file);
  return failure == tarvelin::pack::PackFailure::None ? KORVA_OK : KORVA_ERR_INVALID_ARGUMENT;
}

}  // namespace

extern "C" {

KORVA_API std::size_t korva_encode_bound(std::size_t n_samples) {
  if (n_samples > MaxDataLength) return 0;
  if (n_samples <= 1) return tarvelin::HeaderSize;
  // Width-7 blocks of 512 code every byte change, so the smallest stream is
  // never longer: 12 bits a block and 8 bits a code.
  const std::size_t codes = n_samples - 1;
  const std::size_t blocks = (codes + 511) / 512;
  return tarvelin::HeaderSize + (12 * blocks + 8 * codes + 7) / 8;
}

KORVA_API int korva_encode(const void* samples, std::size_t n, const korva_format* format,
                           void* file, std::size_t capacity, std::size_t* written) {
  if (written != nullptr) *written = 0;
  if ((samples == nullptr && n > 0) || format == nullptr || file == nullptr) {
    return KORVA_ERR_INVALID_ARGUMENT;
  }
  if (n > MaxDataLength || !FormatInRange(*format)) return KORVA_ERR_INVALID_ARGUMENT;
  std::vector<std::uint8_t> encoded;
  try {
    const int status =
        Encode(std::span(static_cast<const std::uint8_t*>(samples), n), *format, encoded);
    if (status != KORVA_OK) return status;
  } catch (const std::bad_alloc&) {
    return KORVA_ERR_NO_MEMORY;
  }
  if (encoded.size() > capacity) return KORVA_ERR_BUFFER_TOO_SMALL;
  std::memcpy(file, encoded.data(), encoded.size());
  if (written != nullptr) *written = encoded.size();
  return KORVA_OK;
}

}  // extern "C"
