#include "transcribe_worker/whisper/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/whisper/matmul.h"

namespace stepquill::transcription {

namespace {

constexpr float LN_EPS = 1e-5f;

std::vector<float> as_floats(const Tensor& t, const std::string& name) {
  std::vector<float> out(size_t(t.elements()));
  if (t.type == TensorType::F32) {
    std::memcpy(out.data(), t.data.data(), out.size() * 4);
  } else if (t.type == TensorType::F16) {
    const auto* h = reinterpret_cast<const uint16_t*>(t.data.data());
    for (size_t i = 0; i < out.size(); ++i) out[i] = half_to_float(h[i]);
  } else {
    throw ModelError("tensor \"" + name + "\" is quantised, which this engine does not read yet");
  }
  return out;
}

void layer_norm(std::vector<float>& x, int64_t rows, int64_t n, const std::vector<float>& w, const std::vector<float>& b) {
  for (int64_t r = 0; r < rows; ++r) {
    float* row = x.data() + r * n;
    double mean = 0, var = 0;
    for (int64_t i = 0; i < n; ++i) mean += row[i];
    mean /= double(n);
    for (int64_t i = 0; i < n; ++i) var += (row[i] - mean) * (row[i] - mean);
    const double inv = 1.0 / std::sqrt(var / double(n) + LN_EPS);
    for (int64_t i = 0; i < n; ++i) row[i] = float((row[i] - mean) * inv) * w[size_t(i)] + b[size_t(i)];
  }
}

void gelu(std::vector<float>& x) {
  for (float& v : x) v = 0.5f * v * (1.0f + std::erf(v * float(M_SQRT1_2)));
}

// softmax(q k^T / sqrt(d)) v for each head; q: nq rows, k and v: nk rows, all of n = heads * d.
// With `causal`, query i (the i-th of the last nq positions) sees keys up to nk - nq + i.
std::vector<float> attend(const std::vector<float>& q, int64_t nq, const std::vector<float>& k,
                          const std::vector<float>& v, int64_t nk, int64_t n, int64_t heads, bool causal) {
  const int64_t d = n / heads;
  const float scale = 1.0f / std::sqrt(float(d));
  std::vector<float> out(size_t(nq * n), 0.0f);
  std::vector<float> scores(static_cast<size_t>(nk));
  for (int64_t h = 0; h < heads; ++h) {
    for (int64_t i = 0; i < nq; ++i) {
      const float* qi = q.data() + i * n + h * d;
      const int64_t visible = causal ? nk - nq + i + 1 : nk;
      float peak = -std::numeric_limits<float>::infinity();
      for (int64_t j = 0; j < visible; ++j) {
        const float* kj = k.data() + j * n + h * d;
        float s = 0;
        for (int64_t t = 0; t < d; ++t) s += qi[t] * kj[t];
        scores[size_t(j)] = s * scale;
        peak = std::max(peak, scores[size_t(j)]);
      }
      double sum = 0;
      for (int64_t j = 0; j < visible; ++j) sum += (scores[size_t(j)] = std::exp(scores[size_t(j)] - peak));
      float* oi = out.data() + i * n + h * d;
      for (int64_t j = 0; j < visible; ++j) {
        const float p = float(scores[size_t(j)] / sum);
        const float* vj = v.data() + j * n + h * d;
        for (int64_t t = 0; t < d; ++t) oi[t] += p * vj[t];
      }
    }
  }
  return out;
}

void add(std::vector<float>& x, const std::vector<float>& y) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

}  // namespace

WhisperModel::WhisperModel(WhisperModelFile file) : file_(std::move(file)) {
  const WhisperParams& p = file_.params;
  const auto block = [&](const std::string& prefix, bool cross) {
    Block b;
    b.attn_ln = norm(prefix + "attn_ln");
    b.mlp_ln = norm(prefix + "mlp_ln");
    const auto attention = [&](const std::string& name) {
      return Attention{linear(prefix + name + ".query", true), linear(prefix + name + ".key", false),
                       linear(prefix + name + ".value", true), linear(prefix + name + ".out", true)};
    };
    b.attn = attention("attn");
    if (cross) {
      b.cross_ln = norm(prefix + "cross_attn_ln");
      b.cross = attention("cross_attn");
    }
    b.mlp0 = linear(prefix + "mlp.0", true);
    b.mlp2 = linear(prefix + "mlp.2", true);
    return b;
  };
  for (int32_t i = 0; i < p.n_audio_layer; ++i) encoder_.push_back(block("encoder.blocks." + std::to_string(i) + ".", false));
  for (int32_t i = 0; i < p.n_text_layer; ++i) decoder_.push_back(block("decoder.blocks." + std::to_string(i) + ".", true));
  ln_post_ = norm("encoder.ln_post");
  ln_ = norm("decoder.ln");
  conv1_w_ = floats("encoder.conv1.weight");
  conv1_b_ = floats("encoder.conv1.bias");
  conv2_w_ = floats("encoder.conv2.weight");
  conv2_b_ = floats("encoder.conv2.bias");
  audio_positions_ = floats("encoder.positional_embedding");
  text_positions_ = floats("decoder.positional_embedding");
  token_embedding_ = &file_.tensor("decoder.token_embedding.weight");
  token_embedding_f32_ = floats("decoder.token_embedding.weight");
}

std::vector<float> WhisperModel::floats(const std::string& name) const { return as_floats(file_.tensor(name), name); }

WhisperModel::Linear WhisperModel::linear(const std::string& name, bool has_bias) const {
  Linear l;
  l.weight = &file_.tensor(name + ".weight");
  l.in = l.weight->shape[0];
  l.out = l.weight->shape[1];
  if (l.weight->type != TensorType::F32 && l.weight->type != TensorType::F16)
    throw ModelError("tensor \"" + name + ".weight\" is quantised, which this engine does not read yet");
  if (has_bias) l.bias = floats(name + ".bias");
  return l;
}

WhisperModel::Norm WhisperModel::norm(const std::string& name) const {
  return Norm{floats(name + ".weight"), floats(name + ".bias")};
}

std::vector<float> WhisperModel::apply(const Linear& layer, const std::vector<float>& x, int64_t rows) const {
  std::vector<float> y(size_t(rows * layer.out));
  if (layer.weight->type == TensorType::F16) {
    multiply_by_transposed(x.data(), rows, layer.in, reinterpret_cast<const uint16_t*>(layer.weight->data.data()),
                           layer.out, y.data());
  } else {
    multiply_by_transposed(x.data(), rows, layer.in, reinterpret_cast<const float*>(layer.weight->data.data()),
                           layer.out, y.data());
  }
  if (!layer.bias.empty()) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t o = 0; o < layer.out; ++o) y[size_t(r * layer.out + o)] += layer.bias[size_t(o)];
    }
  }
  return y;
}

std::vector<float> WhisperModel::encode(const MelSpectrogram& mel, int64_t first_frame) const {
  const WhisperParams& p = file_.params;
  const int64_t frames = 2 * int64_t(p.n_audio_ctx), n_mels = p.n_mels, n = p.n_audio_state;
  float lowest = std::numeric_limits<float>::infinity();
  for (const float v : mel.values) lowest = std::min(lowest, v);
  if (!std::isfinite(lowest)) lowest = -1.5f;
  const auto input = [&](int64_t c, int64_t t) {
    const int64_t f = first_frame + t;
    return t < 0 || t >= frames ? 0.0f : f < mel.n_frames ? mel.at(int(c), f) : lowest;
  };
  // Both convolutions as products: each output frame's 3-frame neighbourhood of every input
  // channel, laid out as the weights are (channel-major, then the kernel's three taps).
  const auto convolve = [&](auto value, int64_t channels, int64_t out_frames, int64_t stride,
                            const std::vector<float>& w, const std::vector<float>& b) {
    std::vector<float> cols(size_t(out_frames * channels * 3));
    for (int64_t t = 0; t < out_frames; ++t) {
      for (int64_t c = 0; c < channels; ++c) {
        for (int64_t k = 0; k < 3; ++k) cols[size_t((t * channels + c) * 3 + k)] = value(c, t * stride + k - 1);
      }
    }
    std::vector<float> y(size_t(out_frames * n));
    multiply_by_transposed(cols.data(), out_frames, channels * 3, w.data(), n, y.data());
    for (int64_t t = 0; t < out_frames; ++t) {
      for (int64_t o = 0; o < n; ++o) y[size_t(t * n + o)] += b[size_t(o)];
    }
    gelu(y);
    return y;
  };
  const std::vector<float> first = convolve(input, n_mels, frames, 1, conv1_w_, conv1_b_);
  const auto from_first = [&](int64_t c, int64_t t) { return t < 0 || t >= frames ? 0.0f : first[size_t(t * n + c)]; };
  const int64_t ctx = p.n_audio_ctx;
  std::vector<float> x = convolve(from_first, n, ctx, 2, conv2_w_, conv2_b_);
  for (int64_t i = 0; i < ctx * n; ++i) x[size_t(i)] += audio_positions_[size_t(i)];

  for (const Block& b : encoder_) {
    std::vector<float> h = x;
    layer_norm(h, ctx, n, b.attn_ln.weight, b.attn_ln.bias);
    const auto q = apply(b.attn.query, h, ctx), k = apply(b.attn.key, h, ctx), v = apply(b.attn.value, h, ctx);
    add(x, apply(b.attn.out, attend(q, ctx, k, v, ctx, n, p.n_audio_head, false), ctx));
    h = x;
    layer_norm(h, ctx, n, b.mlp_ln.weight, b.mlp_ln.bias);
    std::vector<float> m = apply(b.mlp0, h, ctx);
    gelu(m);
    add(x, apply(b.mlp2, m, ctx));
  }
  layer_norm(x, ctx, n, ln_post_.weight, ln_post_.bias);
  return x;
}

WhisperModel::DecoderState WhisperModel::start_decoder(const std::vector<float>& audio) const {
  DecoderState state;
  const int64_t ctx = file_.params.n_audio_ctx;
  auto cross = std::make_shared<CrossCache>();
  for (const Block& b : decoder_) {
    cross->keys.push_back(apply(b.cross.key, audio, ctx));
    cross->values.push_back(apply(b.cross.value, audio, ctx));
    state.self_keys.emplace_back();
    state.self_values.emplace_back();
  }
  state.cross = std::move(cross);
  return state;
}

std::vector<float> WhisperModel::decode(DecoderState& state, const std::vector<int32_t>& tokens) const {
  const WhisperParams& p = file_.params;
  const int64_t n = p.n_text_state, count = int64_t(tokens.size());
  if (count == 0) throw ModelError("nothing to decode");
  if (state.n_past + count > p.n_text_ctx) throw ModelError("the text context is full");
  std::vector<float> embedding_row(static_cast<size_t>(n));
  std::vector<float> x(size_t(count * n));
  for (int64_t i = 0; i < count; ++i) {
    const int32_t token = tokens[size_t(i)];
    if (token < 0 || token >= p.n_vocab) throw ModelError("token " + std::to_string(token) + " is outside the vocabulary");
    std::copy_n(token_embedding_f32_.begin() + int64_t(token) * n, n, embedding_row.begin());
    for (int64_t j = 0; j < n; ++j) {
      x[size_t(i * n + j)] = embedding_row[size_t(j)] + text_positions_[size_t((state.n_past + i) * n + j)];
    }
  }
  for (size_t l = 0; l < decoder_.size(); ++l) {
    const Block& b = decoder_[l];
    std::vector<float> h = x;
    layer_norm(h, count, n, b.attn_ln.weight, b.attn_ln.bias);
    const auto q = apply(b.attn.query, h, count);
    const auto k = apply(b.attn.key, h, count), v = apply(b.attn.value, h, count);
    state.self_keys[l].insert(state.self_keys[l].end(), k.begin(), k.end());
    state.self_values[l].insert(state.self_values[l].end(), v.begin(), v.end());
    const int64_t seen = state.n_past + count;
    add(x, apply(b.attn.out, attend(q, count, state.self_keys[l], state.self_values[l], seen, n, p.n_text_head, true),
                 count));
    h = x;
    layer_norm(h, count, n, b.cross_ln.weight, b.cross_ln.bias);
    const auto cq = apply(b.cross.query, h, count);
    add(x, apply(b.cross.out,
                 attend(cq, count, state.cross->keys[l], state.cross->values[l], p.n_audio_ctx, n, p.n_text_head, false),
                 count));
    h = x;
    layer_norm(h, count, n, b.mlp_ln.weight, b.mlp_ln.bias);
    std::vector<float> m = apply(b.mlp0, h, count);
    gelu(m);
    add(x, apply(b.mlp2, m, count));
  }
  state.n_past += count;
  std::vector<float> last(x.end() - n, x.end());
  layer_norm(last, 1, n, ln_.weight, ln_.bias);
  std::vector<float> logits(size_t(p.n_vocab));
  multiply_by_transposed(last.data(), 1, n, token_embedding_f32_.data(), p.n_vocab, logits.data());
  return logits;
}

}  // namespace stepquill::transcription
