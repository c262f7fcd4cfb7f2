// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// korva._korva: libkorva's public API (korva.h) as a thin Python layer.
//
// Every function hands back the library's status with its results and never
// raises for one: the Python package turns statuses into exceptions in one
// place (korva/_errors.py). Only Python's own failures (a wrong argument
// type, memory for a result) raise here. The GIL is released around every
// call into the codec, so threads that decode or encode run at once.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "korva.h"
#include "sound_input/narrowing.h"

namespace py = pybind11;

namespace {

// A contiguous byte view of any object with the buffer protocol (bytes,
// bytearray, memoryview, mmap, numpy arrays). While it is held the object
// cannot be resized, so the bytes stay put with the GIL released.
class ByteView {
 public:
  ByteView(const py::object& object, bool writable) {
    if (PyObject_GetBuffer(object.ptr(), &view_, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~ByteView() { PyBuffer_Release(&view_); }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;

  // Never NULL (the library refuses NULL even for no bytes).
  unsigned char* data() const {
    static unsigned char none;
    return view_.buf != nullptr ? static_cast<unsigned char*>(view_.buf) : &none;
  }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// A bytes object of `size` bytes to be filled with the GIL released (nobody
// else sees it until it is returned), then cut to the length used.
class BytesResult {
 public:
  explicit BytesResult(std::size_t size) {
    object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (object_ == nullptr) throw py::error_already_set();
  }
  ~BytesResult() { Py_XDECREF(object_); }
  BytesResult(const BytesResult&) = delete;
  BytesResult& operator=(const BytesResult&) = delete;

  unsigned char* data() { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(object_)); }

  py::bytes Take(std::size_t length) {
    if (length != static_cast<std::size_t>(PyBytes_GET_SIZE(object_)) &&
        _PyBytes_Resize(&object_, static_cast<Py_ssize_t>(length)) != 0) {
      throw py::error_already_set();  // object_ is NULL and freed now
    }
    return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
  }

 private:
  PyObject* object_ = nullptr;
};

py::tuple InfoTuple(const korva_info& info) {
  return py::make_tuple(info.sample_rate, info.data_length, info.bits_per_sample, info.channels,
                        info.first_sample, info.check);
}

py::tuple LayoutTuple(const korva_layout& layout) {
  return py::make_tuple(layout.stream_size, layout.blocks, layout.overshoot);
}

// (status, header fields or None)
py::tuple ReadInfo(const py::object& file) {
  const ByteView in(file, false);
  korva_info info{};
  const int status = korva_read_info(in.data(), in.size(), &info);
  return py::make_tuple(status, status == KORVA_OK ? py::object(InfoTuple(info)) : py::none());
}

// (status, header fields or None, layout or None): the whole file walked,
// nothing decoded.
py::tuple Scan(const py::object& file) {
  const ByteView in(file, false);
  korva_info info{};
  korva_layout layout{};
  int status;
  {
    py::gil_scoped_release unlocked;
    status = korva_scan(in.data(), in.size(), &info, &layout);
  }
  if (status != KORVA_OK) return py::make_tuple(status, py::none(), py::none());
  return py::make_tuple(status, InfoTuple(info), LayoutTuple(layout));
}

// (status, bytes written): decodes into a writable buffer of the caller's
// (a numpy array, so that no second copy of the samples is made).
py::tuple DecodeInto(const py::object& file, const py::object& out, int threads) {
  const ByteView in(file, false);
  const ByteView samples(out, true);
  const korva_decode_options options{threads};
  std::size_t written = 0;
  int status;
  {
    py::gil_scoped_release unlocked;
    status =
        korva_decode_with(in.data(), in.size(), &options, samples.data(), samples.size(), &written);
  }
  return py::make_tuple(status, written);
}

// (status, sample bytes): the certain ones after KORVA_ERR_TRUNCATED, none
// after another failure.
py::tuple Decode(const py::object& file, int threads) {
  const ByteView in(file, false);
  korva_info info{};
  int status = korva_read_info(in.data(), in.size(), &info);
  if (status != KORVA_OK) return py::make_tuple(status, py::bytes());
  BytesResult samples(info.data_length);
  const korva_decode_options options{threads};
  std::size_t written = 0;
  {
    py::gil_scoped_release unlocked;
    status = korva_decode_with(in.data(), in.size(), &options, samples.data(), info.data_length,
                               &written);
  }
  return py::make_tuple(status, samples.Take(written));
}

// (status, file bytes or None)
py::tuple Encode(const py::object& samples, std::int32_t sample_rate, int bits, int channels,
                 int threads, bool check) {
  const ByteView in(samples, false);
  const korva_format format{sample_rate, bits, channels};
  korva_encode_options options{};
  options.threads = threads;
  options.check = check ? 1 : 0;
  std::size_t bound = korva_encode_bound(in.size());
  if (bound == 0) return py::make_tuple(KORVA_ERR_INVALID_ARGUMENT, py::none());
  if (check) bound += KORVA_CHECK_SIZE;
  BytesResult file(bound);
  std::size_t written = 0;
  int status;
  {
    py::gil_scoped_release unlocked;
    status =
        korva_encode_with(in.data(), in.size(), &format, &options, file.data(), bound, &written);
  }
  if (status != KORVA_OK) return py::make_tuple(status, py::none());
  return py::make_tuple(status, file.Take(written));
}

korva_decode_options Threads(int threads) {
  korva_decode_options options{};
  options.threads = threads;
  return options;
}

py::tuple PointTuple(const korva_seek_point& p) {
  return py::make_tuple(p.bit, p.index, p.previous);
}

korva_seek_point PointOf(const py::tuple& t) {
  korva_seek_point p{};
  p.bit = t[0].cast<std::uint64_t>();
  p.index = t[1].cast<std::uint32_t>();
  p.previous = t[2].cast<std::uint8_t>();
  return p;
}

// (status, (bit, index, previous) or None): the seek point for a sample
// byte, found by decoding only the blocks before it.
py::tuple SeekPointAt(const py::object& file, std::uint32_t index, int threads) {
  const ByteView in(file, false);
  const korva_decode_options options = Threads(threads);
  korva_seek_point point{};
  int status;
  {
    py::gil_scoped_release unlocked;
    status = korva_seek_point_at(in.data(), in.size(), index, &options, &point);
  }
  return py::make_tuple(status, status == KORVA_OK ? py::object(PointTuple(point)) : py::none());
}

// (status, bytes written): sample bytes first .. first + len(out) - 1 from a
// seek point into a writable buffer.
py::tuple DecodeRangeInto(const py::object& file, const py::tuple& point, std::uint32_t first,
                          const py::object& out, int threads) {
  const ByteView in(file, false);
  const ByteView samples(out, true);
  const korva_seek_point p = PointOf(point);
  const korva_decode_options options = Threads(threads);
  std::size_t written = 0;
  int status;
  {
    py::gil_scoped_release unlocked;
    status = korva_decode_range(in.data(), in.size(), &p, first,
                                static_cast<std::uint32_t>(samples.size()), &options,
                                samples.data(), samples.size(), &written);
  }
  return py::make_tuple(status, written);
}

// Float samples (float64, full scale 1.0) narrowed into out's 8-bit
// (unsigned) or 16-bit (native int16) samples by the korva program's own
// rule, so that both give the same file for the same floats.
void NarrowFloats(const py::object& floats, int bits, const py::object& out) {
  const ByteView in(floats, false);
  const ByteView samples(out, true);
  const std::size_t count = in.size() / sizeof(double);
  const std::size_t width = bits == 8 ? 1 : 2;
  if ((bits != 8 && bits != 16) || samples.size() != count * width) {
    throw py::value_error("narrow_floats: 8 or 16 bits, and room for each sample");
  }
  py::gil_scoped_release unlocked;
  for (std::size_t i = 0; i < count; i++) {
    double x;
    std::memcpy(&x, in.data() + i * sizeof x, sizeof x);
    const int level = sound_input::NarrowFloat(x, bits);
    if (bits == 8) {
      samples.data()[i] = sound_input::Unsigned8(level);
    } else {
      const auto word = static_cast<std::int16_t>(level);
      std::memcpy(samples.data() + 2 * i, &word, sizeof word);
    }
  }
}

// The streaming decoder. A mutex keeps two Python threads from using one
// korva_decoder at once (the library's one rule); it is taken with the GIL
// released, so a waiting thread never holds up the one that decodes.
class Decoder {
 public:
  explicit Decoder(int threads) {
    const korva_decode_options options{threads};
    decoder_ = korva_decoder_new_with(&options);
    if (decoder_ == nullptr) throw std::bad_alloc();
  }
  ~Decoder() { korva_decoder_free(decoder_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // (status, bytes decoded, input bytes taken): everything this input gives.
  py::tuple Push(const py::object& chunk) {
    const ByteView in(chunk, false);
    Output out;
    std::size_t taken = 0;
    int status = KORVA_ERR_NO_MEMORY;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> lock(mutex_);
      for (; !failed_;) {
        if (out.length == out.capacity && !out.Grow(Room(in.size() - taken, out))) {
          // The bytes taken are lost with their samples: the stream cannot
          // go on, so the decoder counts as failed from here.
          status = KORVA_ERR_NO_MEMORY;
          failed_ = true;
          break;
        }
        std::size_t used = 0;
        std::size_t got = 0;
        status = korva_decoder_push(decoder_, in.data() + taken, in.size() - taken, &used,
                                    out.data.get() + out.length, out.capacity - out.length, &got);
        taken += used;
        out.length += got;
        if (status != KORVA_MORE || (used == 0 && got == 0)) break;
        if (taken == in.size() && out.length < out.capacity) break;
      }
      given_ += out.length;
    }
    // The samples leave only inside a bytes object. Without memory for it
    // they are lost with the input they came from, as when the room above
    // ran out: the decoder fails from here, with a status rather than
    // pybind11's RuntimeError.
    try {
      PyObject* samples = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data.get()),
                                                    static_cast<Py_ssize_t>(out.length));
      if (samples == nullptr) throw py::error_already_set();
      return py::make_tuple(status, py::reinterpret_steal<py::bytes>(samples), taken);
    } catch (const py::error_already_set&) {
      Locked([this] {
        failed_ = true;
        return 0;
      });
      throw;  // MemoryError
    }
  }

  // (status, input bytes taken, bytes written): decodes into a writable
  // buffer until the input is taken, the buffer full or the stream done.
  py::tuple PushInto(const py::object& chunk, const py::object& out) {
    const ByteView in(chunk, false);
    const ByteView room(out, true);
    std::size_t taken = 0;
    std::size_t filled = 0;
    int status;
    {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> lock(mutex_);
      for (;;) {
        std::size_t used = 0;
        std::size_t got = 0;
        status = korva_decoder_push(decoder_, in.data() + taken, in.size() - taken, &used,
                                    room.data() + filled, room.size() - filled, &got);
        taken += used;
        filled += got;
        if (status != KORVA_MORE || (used == 0 && got == 0)) break;
        if (filled == room.size() || (taken == in.size() && got == 0)) break;
      }
      given_ += filled;
    }
    return py::make_tuple(status, taken, filled);
  }

  // Goes on with a stream from a seek point (header: the file's first 15
  // bytes); the input then starts at the byte that holds the point's bit.
  int StartAt(const py::object& header, const py::tuple& point) {
    const ByteView head(header, false);
    if (head.size() < 15) return KORVA_ERR_SHORT_HEADER;
    const korva_seek_point p = PointOf(point);
    return Locked([&] {
      given_ = 0;
      return korva_decoder_start_at(decoder_, head.data(), &p);
    });
  }

  int Finish() {
    return Locked(
        [this] { return failed_ ? KORVA_ERR_NO_MEMORY : korva_decoder_finish(decoder_); });
  }
  int Reset() {
    return Locked([this] {
      given_ = 0;
      failed_ = false;
      return korva_decoder_reset(decoder_);
    });
  }

  py::tuple Info() {
    korva_info info{};
    const int status = Locked([&] { return korva_decoder_info(decoder_, &info); });
    return py::make_tuple(status, status == KORVA_OK ? py::object(InfoTuple(info)) : py::none());
  }

  py::tuple Layout() {
    korva_layout layout{};
    const int status = Locked([&] { return korva_decoder_layout(decoder_, &layout); });
    return py::make_tuple(status,
                          status == KORVA_OK ? py::object(LayoutTuple(layout)) : py::none());
  }

 private:
  template <typename F>
  int Locked(F call) {
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> lock(mutex_);
    return call();
  }

  // Output room grown by realloc (no zero fill).
  struct Output {
    struct Free {
      void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data;
    std::size_t length = 0;
    std::size_t capacity = 0;

    bool Grow(std::size_t room) {
      room = std::max<std::size_t>(room, 1);          // never a NULL buffer
      if (room <= capacity) return room == capacity;  // no more can come
      void* grown = std::realloc(data.get(), room);
      if (grown == nullptr) return false;
      static_cast<void>(data.release());
      data.reset(static_cast<unsigned char*>(grown));
      capacity = room;
      return true;
    }
  };

  // The next room: twice the last, at first some 4 bytes per input byte (a
  // usual ratio; long silences give up to some 340), never past the samples
  // the header says are still to come.
  std::size_t Room(std::size_t input_left, const Output& out) const {
    std::size_t room =
        std::max(2 * out.capacity, std::min<std::size_t>(4 * input_left + 4096, 1u << 22));
    korva_info info{};
    if (korva_decoder_info(decoder_, &info) == KORVA_OK) {
      room = std::min<std::size_t>(room, out.length + (info.data_length - given_));
    }
    return room;
  }

  korva_decoder* decoder_ = nullptr;
  std::mutex mutex_;
  std::uint64_t given_ = 0;  // sample bytes handed out since the start or reset
  bool failed_ = false;      // samples were lost for want of memory: KORVA_ERR_NO_MEMORY
};

}  // namespace

PYBIND11_MODULE(_korva, m) {
  m.doc() = "libkorva's C API; use the korva package, which raises korva.Error for failures.";
  m.attr("HEADER_VERSION") = std::to_string(KORVA_VERSION_MAJOR) + "." +
                             std::to_string(KORVA_VERSION_MINOR) + "." +
                             std::to_string(KORVA_VERSION_PATCH);
  m.attr("OK") = KORVA_OK;
  m.attr("MORE") = KORVA_MORE;
  m.attr("ERR_SIGNATURE") = KORVA_ERR_SIGNATURE;
  m.attr("ERR_VERSION") = KORVA_ERR_VERSION;
  m.attr("ERR_SHORT_HEADER") = KORVA_ERR_SHORT_HEADER;
  m.attr("ERR_TRUNCATED") = KORVA_ERR_TRUNCATED;
  m.attr("ERR_BUFFER_TOO_SMALL") = KORVA_ERR_BUFFER_TOO_SMALL;
  m.attr("ERR_INVALID_ARGUMENT") = KORVA_ERR_INVALID_ARGUMENT;
  m.attr("ERR_READ") = KORVA_ERR_READ;
  m.attr("ERR_NO_MEMORY") = KORVA_ERR_NO_MEMORY;
  m.attr("ERR_LENGTH") = KORVA_ERR_LENGTH;
  m.attr("ERR_WRITE") = KORVA_ERR_WRITE;
  m.attr("ERR_CHECK") = KORVA_ERR_CHECK;
  m.attr("CHECK_NONE") = KORVA_CHECK_NONE;
  m.attr("CHECK_PRESENT") = KORVA_CHECK_PRESENT;
  m.attr("CHECK_DAMAGED") = KORVA_CHECK_DAMAGED;

  m.def(
      "version", [] { return std::string(korva_version()); }, "korva_version()");
  m.def(
      "strerror", [](int status) { return std::string(korva_strerror(status)); }, py::arg("status"),
      "korva_strerror(status)");
  m.def("read_info", &ReadInfo, py::arg("file"),
        "(status, (rate, data_length, bits, channels, first_sample, check) or None)");
  m.def("scan", &Scan, py::arg("file"),
        "(status, header fields or None, (stream_size, blocks, overshoot) or None)");
  m.def("decode_into", &DecodeInto, py::arg("file"), py::arg("out"), py::arg("threads") = 0,
        "(status, bytes written into the writable buffer out)");
  m.def("decode", &Decode, py::arg("file"), py::arg("threads") = 0, "(status, sample bytes)");
  m.def("seek_point_at", &SeekPointAt, py::arg("file"), py::arg("index"), py::arg("threads") = 0,
        "(status, (bit, index, previous) or None)");
  m.def("decode_range_into", &DecodeRangeInto, py::arg("file"), py::arg("point"), py::arg("first"),
        py::arg("out"), py::arg("threads") = 0,
        "(status, bytes written): sample bytes first .. first + len(out) - 1");
  m.def("encode", &Encode, py::arg("samples"), py::arg("sample_rate"), py::arg("bits"),
        py::arg("channels"), py::arg("threads"), py::arg("check"), "(status, file bytes or None)");

  m.def("narrow_floats", &NarrowFloats, py::arg("floats"), py::arg("bits"), py::arg("out"),
        "float64 samples into out's 8-bit (unsigned) or 16-bit (int16) ones, as korva narrows");

  py::class_<Decoder>(m, "Decoder", "korva_decoder")
      .def(py::init<int>(), py::arg("threads") = 0)
      .def("push", &Decoder::Push, py::arg("chunk"), "(status, samples, input bytes taken)")
      .def("push_into", &Decoder::PushInto, py::arg("chunk"), py::arg("out"),
           "(status, input bytes taken, bytes written into out)")
      .def("start_at", &Decoder::StartAt, py::arg("header"), py::arg("point"), "status")
      .def("finish", &Decoder::Finish, "status")
      .def("reset", &Decoder::Reset, "status")
      .def("info", &Decoder::Info, "(status, header fields or None)")
      .def("layout", &Decoder::Layout, "(status, layout or None)");
}
