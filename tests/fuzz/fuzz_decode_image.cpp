// Any bytes as a screenshot must neither crash the decoder nor the marking, scaling and
// encoding that follow it.
#include <cstdint>
#include <string_view>

#include "pipeline/annotate.h"
#include "pipeline/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = stepquill::decode_image(bytes);
  if (!image || int64_t(image->width) * image->height > 1'000'000) return 0;
  stepquill::draw_marker(*image, image->width / 2, image->height / 2, 12);
  const int width = std::max(1, image->width / 3), height = std::max(1, image->height / 3);
  stepquill::encode_jpeg(stepquill::resize_lanczos(*image, width, height, 1), 78);
  return 0;
}
