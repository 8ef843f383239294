#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "pipeline/image/image.h"
#include "pipeline/image/png_fast.h"

namespace stepquill {

namespace {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Spng = std::unique_ptr<spng_ctx, SpngDeleter>;

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TjDeleter>;

bool fits(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width * height <= MAX_IMAGE_PIXELS;
}

std::optional<RgbImage> decode_png(std::string_view bytes) {
  RgbImage fast;
  switch (decode_png_fast(bytes, fast)) {
    case FastPng::Decoded:
      return fast;
    case FastPng::Damaged:
      return std::nullopt;
    case FastPng::OtherKind:
      break;
  }
  Spng ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || !fits(ihdr.width, ihdr.height)) return std::nullopt;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
  RgbImage image(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  if (size != image.pixels.size()) return std::nullopt;
  if (spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  return image;
}

std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  TurboJpeg tj(tjInitDecompress());
  if (!tj) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0 ||
      !fits(width, height)) {
    return std::nullopt;
  }
  RgbImage image(width, height);
  if (tjDecompress2(tj.get(), data, bytes.size(), image.pixels.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_NOREALLOC) != 0) {
    // A warning (a truncated file, say) still leaves a picture; only errors count.
    if (tjGetErrorCode(tj.get()) != TJERR_WARNING) return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<RgbImage> decode_image(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") return decode_png(bytes);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return decode_jpeg(bytes);
  return std::nullopt;
}

std::string encode_jpeg(const RgbImage& image, int quality) {
  TurboJpeg tj(tjInitCompress());
  if (!tj) throw std::runtime_error("cannot start the JPEG encoder");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &out,
                  &size, TJSAMP_420, std::clamp(quality, 1, 100), 0) != 0) {
    tjFree(out);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get()));
  }
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

std::string encode_png(const RgbImage& image, int level) {
  Spng ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw std::runtime_error("cannot start the PNG encoder");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (const int rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(),
                                       SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
      rc != 0) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(rc));
  }
  size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!buffer) throw std::runtime_error(std::string("PNG encoding failed: ") + spng_strerror(error));
  std::string bytes(static_cast<const char*>(buffer), size);
  free(buffer);
  return bytes;
}

}  // namespace stepquill
