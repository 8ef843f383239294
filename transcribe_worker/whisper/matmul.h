// The products the Whisper engine spends its time in: activations times a weight matrix
// kept as stored in the model (f16 or f32), through OpenBLAS. f16 weights stay f16 in
// memory and are widened a slice at a time, so a model costs its file's size, not double.
#pragma once

#include <cstdint>
#include <vector>

#include "transcribe_worker/whisper/ggml_model.h"

namespace stepquill::transcription {

float half_to_float(uint16_t half);
uint16_t float_to_half(float value);  // round to nearest even, as the converter's numpy does
// Many at once, with the processor's conversion instructions where it has them.
void widen_halves(const uint16_t* from, int64_t count, float* to);

// A weight matrix as the model file stores it: `out` rows of `inner` values (ggml's
// [inner, out] tensor), in f32, f16 or one of the block-quantised types.
struct WeightMatrix {
  TensorType type = TensorType::F32;
  const uint8_t* data = nullptr;
  int64_t inner = 0, out = 0;
};

// Rows [first, first + count) of `w` as floats.
void widen_rows(const WeightMatrix& w, int64_t first, int64_t count, float* to);

// y[rows][out] = x[rows][inner] * w^T, spread over the engine's threads. A few rows (the
// decoder's tokens) stream the weights once, widening each row as it is used; many rows
// (the encoder's frames) widen a slice of the weights and hand it to OpenBLAS.
void multiply_by_transposed(const float* x, int64_t rows, const WeightMatrix& w, float* y);
void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const uint16_t* w_half, int64_t out,
                            float* y);
void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const float* w, int64_t out, float* y);

// Many floats as halves (round to nearest even), as the decoder keeps the audio's keys and
// values.
void narrow_floats(const float* from, int64_t count, uint16_t* to);

// Attention over f16 keys and values, for a few query rows at a time: scores[r][j] =
// scale * q_r . k_j, and out_r = sum over j of p[r][j] * v_j; d values a row, every matrix
// with its own distance between rows.
void scores_against_halves(const float* q, int64_t rows, int64_t q_stride, const uint16_t* k, int64_t nk,
                           int64_t k_stride, int64_t d, float scale, float* scores, int64_t scores_stride);
void weighted_sum_of_halves(const float* p, int64_t rows, int64_t p_stride, const uint16_t* v, int64_t nk,
                            int64_t v_stride, int64_t d, float* out, int64_t out_stride);

// row = softmax(row): e^(row[j] - max) / their sum, with e^x eight at a time where the
// processor can (within two units in the last place of std::exp).
void softmax_in_place(float* row, int64_t n);

// The sum of e^(x[j] - shift) over x[j] <= shift (-infinity counting 0), each term in float
// (within two units in its last place) where the processor can, the sum in double.
double sum_of_exponentials(const float* x, int64_t n, float shift);

// How many threads the engine's products (and the rest of its parallel work) use.
void set_matmul_threads(int threads);

}  // namespace stepquill::transcription
