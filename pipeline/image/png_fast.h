// The fast path for the capture engine's own PNGs (internal to the image library).
#pragma once

#include <string_view>

#include "pipeline/image/image.h"

namespace stepquill {

enum class FastPng { Decoded, OtherKind, Damaged };

// Decodes an 8-bit RGB, non-interlaced PNG whose signature has been checked; OtherKind
// for any other PNG, which the general decoder then reads.
FastPng decode_png_fast(std::string_view bytes, RgbImage& image);

}  // namespace stepquill
