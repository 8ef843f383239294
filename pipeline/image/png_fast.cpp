// A fast reader for the PNGs the capture engine writes: 8-bit RGB, not interlaced. The
// compressed stream is inflated in one call by libdeflate (about three times faster than
// zlib's streaming inflate), then unfiltered row by row. Every chunk's CRC, the zlib
// checksum and the exact decoded size are checked; any other kind of PNG goes to libspng.
#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "pipeline/image/png_fast.h"

namespace stepquill {

namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Undoes one row's filter; `prior` is the row above, already unfiltered (zeros for row 0).
bool unfilter(int type, const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t n) {
  constexpr size_t BPP = 3;
  switch (type) {
    case 0:
      std::memmove(out, raw, n);
      return true;
    case 1:
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] + (i >= BPP ? out[i - BPP] : 0));
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        out[i] = uint8_t(raw[i] + ((i >= BPP ? out[i - BPP] : 0) + prior[i]) / 2);
      }
      return true;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= BPP ? out[i - BPP] : 0, c = i >= BPP ? prior[i - BPP] : 0;
        out[i] = uint8_t(raw[i] + paeth(a, prior[i], c));
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

FastPng decode_png_fast(std::string_view bytes, RgbImage& image) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 8;  // after the signature, which the caller has checked
  uint32_t width = 0, height = 0;
  std::string idat;
  const unsigned char* single_idat = nullptr;
  size_t single_size = 0;
  int idat_count = 0;
  bool ended = false;
  while (!ended) {
    if (size - at < 12) return FastPng::Damaged;
    const uint32_t length = be32(data + at);
    if (length > size - at - 12) return FastPng::Damaged;
    const unsigned char* type = data + at + 4;
    const unsigned char* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return FastPng::Damaged;
    if (at == 8) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return FastPng::Damaged;
      width = be32(body);
      height = be32(body + 4);
      // 8-bit truecolour, standard compression and filtering, no interlacing.
      if (body[8] != 8 || body[9] != 2 || body[10] != 0 || body[11] != 0 || body[12] != 0) {
        return FastPng::OtherKind;
      }
      if (width == 0 || height == 0 || int64_t(width) * height > MAX_IMAGE_PIXELS) {
        return FastPng::Damaged;
      }
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idat_count++ == 0) {
        single_idat = body;
        single_size = length;
      } else {
        if (idat_count == 2) idat.assign(reinterpret_cast<const char*>(single_idat), single_size);
        idat.append(reinterpret_cast<const char*>(body), length);
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (!(type[0] & 0x20)) {
      // An unknown critical chunk (PLTE is allowed in truecolour, and ignored there).
      if (std::memcmp(type, "PLTE", 4) != 0) return FastPng::OtherKind;
    }
    at += size_t(length) + 12;
  }
  if (idat_count == 0) return FastPng::Damaged;
  const unsigned char* stream = idat_count == 1 ? single_idat : reinterpret_cast<const unsigned char*>(idat.data());
  const size_t stream_size = idat_count == 1 ? single_size : idat.size();

  // Inflate straight into the image's own buffer and unfilter in place: output row y
  // starts y + 1 bytes before its filtered bytes, so every byte is read before it is
  // overwritten, and the picture needs no second buffer.
  const size_t row_bytes = size_t(width) * 3;
  const size_t raw_size = (row_bytes + 1) * height;
  RgbImage out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(raw_size);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return FastPng::Damaged;
  size_t produced = 0;
  if (libdeflate_zlib_decompress(inflater.get(), stream, stream_size, out.pixels.data(), raw_size,
                                 &produced) != LIBDEFLATE_SUCCESS ||
      produced != raw_size) {
    return FastPng::Damaged;
  }
  const std::vector<uint8_t> zeros(row_bytes, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* line = out.pixels.data() + size_t(y) * (row_bytes + 1);
    uint8_t* row = out.pixels.data() + size_t(y) * row_bytes;
    const uint8_t* prior = y == 0 ? zeros.data() : row - row_bytes;
    if (!unfilter(line[0], line + 1, prior, row, row_bytes)) return FastPng::Damaged;
  }
  out.pixels.resize(row_bytes * height);
  image = std::move(out);
  return FastPng::Decoded;
}

}  // namespace stepquill
