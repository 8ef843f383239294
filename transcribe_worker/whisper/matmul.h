// The products the Whisper engine spends its time in: activations times a weight matrix
// kept as stored in the model (f16 or f32), through OpenBLAS. f16 weights stay f16 in
// memory and are widened a slice at a time, so a model costs its file's size, not double.
#pragma once

#include <cstdint>
#include <vector>

namespace stepquill::transcription {

float half_to_float(uint16_t half);
uint16_t float_to_half(float value);  // round to nearest even, as the converter's numpy does
// Many at once, with the processor's conversion instructions where it has them.
void widen_halves(const uint16_t* from, int64_t count, float* to);

// y[rows][out] = x[rows][inner] * w^T, with w stored out rows of inner values (ggml's
// [inner, out] tensor), as f16 bits or as floats.
void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const uint16_t* w_half, int64_t out,
                            float* y);
void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const float* w, int64_t out, float* y);

// How many threads OpenBLAS uses for the products of this process.
void set_matmul_threads(int threads);

}  // namespace stepquill::transcription
