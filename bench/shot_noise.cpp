// Makes a screenshot unlike every other, to the eye the same: the lowest bit of its blue
// channel flipped at pseudo-random pixels chosen by a seed. A build over such shots reuses
// no block's reading between screenshots, which a repeated screenshot would.
//   shot_noise IN.png OUT.png SEED
#include <cstdio>
#include <cstdlib>

#include "pipeline/image/image.h"
#include "pipeline/session/json_io.h"

using namespace stepquill;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: shot_noise IN.png OUT.png SEED\n");
    return 2;
  }
  std::optional<RgbImage> shot = decode_image(read_text_file(argv[1]));
  if (!shot) return 1;
  uint64_t state = 0x9e3779b97f4a7c15ull * (uint64_t(std::strtoull(argv[3], nullptr, 10)) + 1);
  for (size_t i = 2; i < shot->pixels.size(); i += 3) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;  // xorshift64
    if (state & 1) shot->pixels[i] ^= 1;
  }
  write_file_atomically(argv[2], encode_png(*shot), false);
  return 0;
}
