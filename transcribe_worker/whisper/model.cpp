#include "transcribe_worker/whisper/model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/whisper/matmul.h"
#include "transcribe_worker/whisper/parallel.h"

namespace stepquill::transcription {

namespace {

constexpr float LN_EPS = 1e-5f;

std::vector<float> as_floats(const Tensor& t, const std::string& name) {
  std::vector<float> out(size_t(t.elements()));
  tensor_bytes(t.type, t.elements(), name);  // whole blocks, or a clear error naming the tensor
  widen_rows(WeightMatrix{t.type, t.data.data(), t.elements(), 1}, 0, 1, out.data());
  return out;
}

void layer_norm(std::vector<float>& x, int64_t rows, int64_t n, const std::vector<float>& w, const std::vector<float>& b) {
  parallel_for(rows, 16, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float* row = x.data() + r * n;
      double mean = 0, var = 0;
      for (int64_t i = 0; i < n; ++i) mean += row[i];
      mean /= double(n);
      for (int64_t i = 0; i < n; ++i) var += (row[i] - mean) * (row[i] - mean);
      const double inv = 1.0 / std::sqrt(var / double(n) + LN_EPS);
      for (int64_t i = 0; i < n; ++i) row[i] = float((row[i] - mean) * inv) * w[size_t(i)] + b[size_t(i)];
    }
  });
}

void gelu(std::vector<float>& x) {
  // Small pieces: one token's 3072 values take long enough (std::erf) to be worth sharing.
  parallel_for(int64_t(x.size()), 512, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const float v = x[size_t(i)];
      x[size_t(i)] = 0.5f * v * (1.0f + std::erf(v * float(M_SQRT1_2)));
    }
  });
}

// Each row of `scores` (n wide, the first `visible(row)` entries used) made a distribution.
template <typename Visible>
void softmax_rows(float* scores, int64_t rows, int64_t n, Visible visible) {
  for (int64_t i = 0; i < rows; ++i) {
    float* row = scores + i * n;
    softmax_in_place(row, visible(i));
  }
}

// softmax(q k^T / sqrt(d)) v for one head, writing `out` (rows n apart); q: nq rows, k and
// v: nk rows, all n wide, the head's d values at the same offset in each. With `causal`,
// query i (the i-th of the last nq positions) sees keys up to nk - nq + i.
void attend_head(const float* q, int64_t nq, const float* k, const float* v, int64_t nk, int64_t n, int64_t d,
                 bool causal, float* out) {
  const float scale = 1.0f / std::sqrt(float(d));
  const auto visible = [&](int64_t i) { return causal ? nk - nq + i + 1 : nk; };
  thread_local std::vector<float> scores;
  scores.resize(size_t(nq * nk));
  if (nq > 8) {  // the encoder's frames, or a prompt: two matrix products
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(nq), int(nk), int(d), scale, q, int(n), k, int(n), 0.0f,
                scores.data(), int(nk));
    if (causal) {
      for (int64_t i = 0; i < nq; ++i) std::fill(scores.begin() + i * nk + visible(i), scores.begin() + (i + 1) * nk, 0.0f);
    }
    softmax_rows(scores.data(), nq, nk, visible);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(nq), int(d), int(nk), 1.0f, scores.data(), int(nk), v,
                int(n), 0.0f, out, int(n));
    return;
  }
  // A few new tokens: a product with a vector for each, which reads the keys and values
  // as they lie (a matrix product would first copy them).
  for (int64_t i = 0; i < nq; ++i) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, int(visible(i)), int(d), scale, k, int(n), q + i * n, 1, 0.0f,
                scores.data() + i * nk, 1);
  }
  softmax_rows(scores.data(), nq, nk, visible);
  for (int64_t i = 0; i < nq; ++i) {
    cblas_sgemv(CblasRowMajor, CblasTrans, int(visible(i)), int(d), 1.0f, v, int(n), scores.data() + i * nk, 1, 0.0f,
                out + i * n, 1);
  }
}

// Attention over the audio's keys and values, kept as halves head by head (each head's nk
// rows of d together), for the decoder's tokens.
std::vector<float> attend_audio(const std::vector<float>& q, int64_t nq, const std::vector<uint16_t>& k,
                                const std::vector<uint16_t>& v, int64_t nk, int64_t n, int64_t heads) {
  const int64_t d = n / heads;
  const float scale = 1.0f / std::sqrt(float(d));
  std::vector<float> out(size_t(nq * n));
  parallel_for(heads, 1, [&](int64_t begin, int64_t end) {
    thread_local std::vector<float> scores;
    scores.resize(size_t(nq * nk));
    for (int64_t h = begin; h < end; ++h) {
      scores_against_halves(q.data() + h * d, nq, n, k.data() + h * nk * d, nk, d, d, scale, scores.data(), nk);
      softmax_rows(scores.data(), nq, nk, [&](int64_t) { return nk; });
      weighted_sum_of_halves(scores.data(), nq, nk, v.data() + h * nk * d, nk, d, d, out.data() + h * d, n);
    }
  });
  return out;
}

// Every head of one attention, spread over the threads.
std::vector<float> attend(const std::vector<float>& q, int64_t nq, const std::vector<float>& k,
                          const std::vector<float>& v, int64_t nk, int64_t n, int64_t heads, bool causal) {
  const int64_t d = n / heads;
  std::vector<float> out(size_t(nq * n));
  parallel_for(heads, 1, [&](int64_t begin, int64_t end) {
    for (int64_t h = begin; h < end; ++h) {
      attend_head(q.data() + h * d, nq, k.data() + h * d, v.data() + h * d, nk, n, d, causal, out.data() + h * d);
    }
  });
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
  const Tensor& embedding = file_.tensor("decoder.token_embedding.weight");
  token_embedding_ = WeightMatrix{embedding.type, embedding.data.data(), embedding.shape[0], embedding.shape[1]};
}

std::vector<float> WhisperModel::floats(const std::string& name) const { return as_floats(file_.tensor(name), name); }

WhisperModel::Linear WhisperModel::linear(const std::string& name, bool has_bias) const {
  Linear l;
  const Tensor& w = file_.tensor(name + ".weight");
  l.weight = WeightMatrix{w.type, w.data.data(), w.shape[0], w.shape[1]};
  if (has_bias) l.bias = floats(name + ".bias");
  return l;
}

WhisperModel::Norm WhisperModel::norm(const std::string& name) const {
  return Norm{floats(name + ".weight"), floats(name + ".bias")};
}

std::vector<float> WhisperModel::apply(const Linear& layer, const std::vector<float>& x, int64_t rows) const {
  const int64_t out = layer.weight.out;
  std::vector<float> y(size_t(rows * out));
  multiply_by_transposed(x.data(), rows, layer.weight, y.data());
  if (!layer.bias.empty()) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t o = 0; o < out; ++o) y[size_t(r * out + o)] += layer.bias[size_t(o)];
    }
  }
  return y;
}

std::vector<float> WhisperModel::encode(const MelSpectrogram& mel, int64_t first_frame) const {
  const WhisperParams& p = file_.params;
  const int64_t frames = 2 * int64_t(p.n_audio_ctx), n_mels = p.n_mels, n = p.n_audio_state;
  // Frames past the spectrogram's end (only when it was made without its padding) count
  // as its lowest value; found only then, as it takes a pass over the whole recording.
  float lowest = -1.5f;
  if (first_frame + frames > mel.n_frames) {
    const auto least = std::min_element(mel.values.begin(), mel.values.end());
    if (least != mel.values.end() && std::isfinite(*least)) lowest = *least;
  }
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
  const int64_t n = file_.params.n_text_state, heads = file_.params.n_text_head, d = n / heads;
  // Head by head, so that each token's attention to a head streams one block of memory.
  const auto halves = [&](const std::vector<float>& x) {
    std::vector<uint16_t> h(x.size());
    for (int64_t head = 0; head < heads; ++head) {
      for (int64_t t = 0; t < ctx; ++t) narrow_floats(x.data() + t * n + head * d, d, h.data() + (head * ctx + t) * d);
    }
    return h;
  };
  for (const Block& b : decoder_) {
    cross->keys.push_back(halves(apply(b.cross.key, audio, ctx)));
    cross->values.push_back(halves(apply(b.cross.value, audio, ctx)));
    state.self_keys.emplace_back();
    state.self_values.emplace_back();
  }
  state.cross = std::move(cross);
  return state;
}

std::vector<float> WhisperModel::decode(DecoderState& state, const std::vector<int32_t>& tokens) const {
  return decode_batch({Feed{&state, tokens}}).front();
}

std::vector<std::vector<float>> WhisperModel::decode_batch(const std::vector<Feed>& feeds) const {
  const WhisperParams& p = file_.params;
  const int64_t n = p.n_text_state;
  // Every hypothesis's new tokens are rows of one matrix through the products; only the
  // attention over each one's own past is done hypothesis by hypothesis.
  std::vector<int64_t> first_row;
  int64_t rows = 0;
  for (const Feed& feed : feeds) {
    const int64_t count = int64_t(feed.tokens.size());
    if (count == 0) throw ModelError("nothing to decode");
    if (feed.state->n_past + count > p.n_text_ctx) throw ModelError("the text context is full");
    first_row.push_back(rows);
    rows += count;
  }
  const CrossCache* shared_cross = feeds.front().state->cross.get();
  for (const Feed& feed : feeds) {
    if (feed.state->cross.get() != shared_cross) shared_cross = nullptr;
  }
  std::vector<float> x(size_t(rows * n));
  for (size_t f = 0; f < feeds.size(); ++f) {
    const Feed& feed = feeds[f];
    for (size_t i = 0; i < feed.tokens.size(); ++i) {
      const int32_t token = feed.tokens[i];
      if (token < 0 || token >= p.n_vocab) throw ModelError("token " + std::to_string(token) + " is outside the vocabulary");
      float* row = x.data() + (first_row[f] + int64_t(i)) * n;
      widen_rows(token_embedding_, token, 1, row);
      const float* position = text_positions_.data() + (feed.state->n_past + int64_t(i)) * n;
      for (int64_t j = 0; j < n; ++j) row[j] += position[j];
    }
  }
  const auto rows_of = [&](const std::vector<float>& all, size_t f) {
    const auto begin = all.begin() + first_row[f] * n;
    return std::vector<float>(begin, begin + int64_t(feeds[f].tokens.size()) * n);
  };
  const auto put_rows = [&](std::vector<float>& all, size_t f, const std::vector<float>& part) {
    std::copy(part.begin(), part.end(), all.begin() + first_row[f] * n);
  };
  for (size_t l = 0; l < decoder_.size(); ++l) {
    const Block& b = decoder_[l];
    std::vector<float> h = x;
    layer_norm(h, rows, n, b.attn_ln.weight, b.attn_ln.bias);
    const auto q = apply(b.attn.query, h, rows);
    const auto k = apply(b.attn.key, h, rows), v = apply(b.attn.value, h, rows);
    std::vector<float> attended(size_t(rows * n));
    for (size_t f = 0; f < feeds.size(); ++f) {
      DecoderState& state = *feeds[f].state;
      const auto mine_k = rows_of(k, f), mine_v = rows_of(v, f);
      state.self_keys[l].insert(state.self_keys[l].end(), mine_k.begin(), mine_k.end());
      state.self_values[l].insert(state.self_values[l].end(), mine_v.begin(), mine_v.end());
      const int64_t count = int64_t(feeds[f].tokens.size());
      put_rows(attended, f,
               attend(rows_of(q, f), count, state.self_keys[l], state.self_values[l], state.n_past + count, n,
                      p.n_text_head, true));
    }
    add(x, apply(b.attn.out, attended, rows));
    h = x;
    layer_norm(h, rows, n, b.cross_ln.weight, b.cross_ln.bias);
    const auto cq = apply(b.cross.query, h, rows);
    if (shared_cross) {  // the beams of one window: all their queries over the same audio at once
      attended = attend_audio(cq, rows, shared_cross->keys[l], shared_cross->values[l], p.n_audio_ctx, n, p.n_text_head);
    } else {
      for (size_t f = 0; f < feeds.size(); ++f) {
        const CrossCache& cross = *feeds[f].state->cross;
        put_rows(attended, f,
                 attend_audio(rows_of(cq, f), int64_t(feeds[f].tokens.size()), cross.keys[l], cross.values[l],
                              p.n_audio_ctx, n, p.n_text_head));
      }
    }
    add(x, apply(b.cross.out, attended, rows));
    h = x;
    layer_norm(h, rows, n, b.mlp_ln.weight, b.mlp_ln.bias);
    std::vector<float> m = apply(b.mlp0, h, rows);
    gelu(m);
    add(x, apply(b.mlp2, m, rows));
  }
  std::vector<float> last(size_t(int64_t(feeds.size()) * n));
  for (size_t f = 0; f < feeds.size(); ++f) {
    feeds[f].state->n_past += int64_t(feeds[f].tokens.size());
    const int64_t row = first_row[f] + int64_t(feeds[f].tokens.size()) - 1;
    std::copy_n(x.begin() + row * n, n, last.begin() + int64_t(f) * n);
  }
  layer_norm(last, int64_t(feeds.size()), n, ln_.weight, ln_.bias);
  std::vector<float> logits(size_t(int64_t(feeds.size()) * p.n_vocab));
  multiply_by_transposed(last.data(), int64_t(feeds.size()), token_embedding_, logits.data());
  std::vector<std::vector<float>> out;
  for (size_t f = 0; f < feeds.size(); ++f) {
    out.emplace_back(logits.begin() + int64_t(f) * p.n_vocab, logits.begin() + int64_t(f + 1) * p.n_vocab);
  }
  return out;
}

}  // namespace stepquill::transcription
