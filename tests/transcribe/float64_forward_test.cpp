// Our Whisper network against a plain double-precision reading of the model's definition:
// the encoder over one window, then the decoder token by token. The reference below is
// written from the definition alone (pre-norm blocks, exact GELU, causal self-attention,
// attention to the audio with its keys and values kept as halves, logits through the token
// embedding), with none of the engine's kernels, layouts or threads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "transcribe_worker/whisper/matmul.h"
#include "transcribe_worker/whisper/model.h"
#include "transcribe_worker/whisper/vocabulary.h"

namespace stepquill::transcription {
namespace {

namespace fs = std::filesystem;
using Matrix = std::vector<double>;  // row-major

class Reference {
 public:
  explicit Reference(const WhisperModelFile& file) : file_(file), p_(file.params) {}

  Matrix encode(const MelSpectrogram& mel) const {
    const int64_t frames = 2 * int64_t(p_.n_audio_ctx), n = p_.n_audio_state;
    Matrix input(size_t(p_.n_mels * frames));
    for (int c = 0; c < p_.n_mels; ++c) {
      for (int64_t t = 0; t < frames; ++t) input[size_t(c * frames + t)] = mel.at(c, t);
    }
    Matrix x = conv(input, p_.n_mels, frames, 1, "encoder.conv1");  // channel-major
    x = conv(x, n, frames, 2, "encoder.conv2");
    const int64_t ctx = p_.n_audio_ctx;
    Matrix rows(size_t(ctx * n));  // frame-major from here on
    const Matrix pos = weights("encoder.positional_embedding");
    for (int64_t t = 0; t < ctx; ++t) {
      for (int64_t c = 0; c < n; ++c) rows[size_t(t * n + c)] = x[size_t(c * ctx + t)] + pos[size_t(t * n + c)];
    }
    for (int32_t l = 0; l < p_.n_audio_layer; ++l) {
      const std::string b = "encoder.blocks." + std::to_string(l) + ".";
      const Matrix h = norm(rows, ctx, b + "attn_ln");
      add(rows, linear(attention(linear(h, ctx, b + "attn.query"), ctx, linear(h, ctx, b + "attn.key"),
                                 linear(h, ctx, b + "attn.value"), ctx, n, p_.n_audio_head, false),
                       ctx, b + "attn.out"));
      add(rows, mlp(rows, ctx, b));
    }
    return norm(rows, ctx, "encoder.ln_post");
  }

  // Keys and values of every earlier token, per layer; the audio's per layer, as halves.
  struct State {
    std::vector<Matrix> keys, values, audio_keys, audio_values;
    int64_t n_past = 0;
  };
  State start(const Matrix& audio) const {
    State s;
    const int64_t ctx = p_.n_audio_ctx;
    for (int32_t l = 0; l < p_.n_text_layer; ++l) {
      const std::string b = "decoder.blocks." + std::to_string(l) + ".cross_attn.";
      s.audio_keys.push_back(as_halves(linear(audio, ctx, b + "key")));
      s.audio_values.push_back(as_halves(linear(audio, ctx, b + "value")));
      s.keys.emplace_back();
      s.values.emplace_back();
    }
    return s;
  }

  std::vector<double> decode(State& s, int token) const {
    const int64_t n = p_.n_text_state;
    const Matrix embedding = weights("decoder.token_embedding.weight"), pos = weights("decoder.positional_embedding");
    Matrix x(static_cast<size_t>(n));
    for (int64_t c = 0; c < n; ++c) x[size_t(c)] = embedding[size_t(token * n + c)] + pos[size_t(s.n_past * n + c)];
    const int64_t seen = s.n_past + 1;
    for (int32_t l = 0; l < p_.n_text_layer; ++l) {
      const std::string b = "decoder.blocks." + std::to_string(l) + ".";
      Matrix h = norm(x, 1, b + "attn_ln");
      const Matrix k = linear(h, 1, b + "attn.key"), v = linear(h, 1, b + "attn.value");
      s.keys[size_t(l)].insert(s.keys[size_t(l)].end(), k.begin(), k.end());
      s.values[size_t(l)].insert(s.values[size_t(l)].end(), v.begin(), v.end());
      add(x, linear(attention(linear(h, 1, b + "attn.query"), 1, s.keys[size_t(l)], s.values[size_t(l)], seen, n,
                              p_.n_text_head, true),
                    1, b + "attn.out"));
      h = norm(x, 1, b + "cross_attn_ln");
      add(x, linear(attention(linear(h, 1, b + "cross_attn.query"), 1, s.audio_keys[size_t(l)],
                              s.audio_values[size_t(l)], p_.n_audio_ctx, n, p_.n_text_head, false),
                    1, b + "cross_attn.out"));
      add(x, mlp(x, 1, b));
    }
    s.n_past = seen;
    x = norm(x, 1, "decoder.ln");
    std::vector<double> logits(size_t(p_.n_vocab), 0.0);
    for (int64_t t = 0; t < p_.n_vocab; ++t) {
      for (int64_t c = 0; c < n; ++c) logits[size_t(t)] += x[size_t(c)] * embedding[size_t(t * n + c)];
    }
    return logits;
  }

 private:
  Matrix weights(const std::string& name) const {
    const Tensor& t = file_.tensor(name);
    std::vector<float> wide(size_t(t.elements()));
    widen_rows(WeightMatrix{t.type, t.data.data(), t.elements(), 1}, 0, 1, wide.data());
    return Matrix(wide.begin(), wide.end());
  }
  static double gelu(double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }
  static void add(Matrix& x, const Matrix& y) {
    for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
  }
  static Matrix as_halves(Matrix x) {
    for (double& v : x) v = half_to_float(float_to_half(float(v)));
    return x;
  }

  // Convolution of width 3, padded by one, over channel-major `in`; GELU after the bias.
  Matrix conv(const Matrix& in, int64_t channels, int64_t frames, int64_t stride, const std::string& name) const {
    const Matrix w = weights(name + ".weight"), bias = weights(name + ".bias");
    const int64_t n = p_.n_audio_state, out_frames = frames / stride;
    Matrix out(size_t(n * out_frames));
    for (int64_t o = 0; o < n; ++o) {
      for (int64_t t = 0; t < out_frames; ++t) {
        double sum = bias[size_t(o)];
        for (int64_t c = 0; c < channels; ++c) {
          for (int64_t k = 0; k < 3; ++k) {
            const int64_t at = t * stride + k - 1;
            if (at >= 0 && at < frames) sum += w[size_t((o * channels + c) * 3 + k)] * in[size_t(c * frames + at)];
          }
        }
        out[size_t(o * out_frames + t)] = gelu(sum);
      }
    }
    return out;
  }

  // x (rows of `inner`) times the layer's weights (out rows of inner), plus its bias if any.
  Matrix linear(const Matrix& x, int64_t rows, const std::string& name) const {
    const Tensor& t = file_.tensor(name + ".weight");
    const int64_t inner = t.shape[0], out = t.shape[1];
    const Matrix w = weights(name + ".weight");
    const bool has_bias = file_.tensors.count(name + ".bias") != 0;
    const Matrix bias = has_bias ? weights(name + ".bias") : Matrix(size_t(out), 0.0);
    Matrix y(size_t(rows * out));
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t o = 0; o < out; ++o) {
        double sum = bias[size_t(o)];
        for (int64_t i = 0; i < inner; ++i) sum += x[size_t(r * inner + i)] * w[size_t(o * inner + i)];
        y[size_t(r * out + o)] = sum;
      }
    }
    return y;
  }

  Matrix norm(const Matrix& x, int64_t rows, const std::string& name) const {
    const Matrix w = weights(name + ".weight"), b = weights(name + ".bias");
    const int64_t n = int64_t(w.size());
    Matrix y(x.size());
    for (int64_t r = 0; r < rows; ++r) {
      double mean = 0, var = 0;
      for (int64_t i = 0; i < n; ++i) mean += x[size_t(r * n + i)] / double(n);
      for (int64_t i = 0; i < n; ++i) var += std::pow(x[size_t(r * n + i)] - mean, 2) / double(n);
      for (int64_t i = 0; i < n; ++i) {
        y[size_t(r * n + i)] = (x[size_t(r * n + i)] - mean) / std::sqrt(var + 1e-5) * w[size_t(i)] + b[size_t(i)];
      }
    }
    return y;
  }

  Matrix mlp(const Matrix& x, int64_t rows, const std::string& b) const {
    Matrix m = linear(norm(x, rows, b + "mlp_ln"), rows, b + "mlp.0");
    for (double& v : m) v = gelu(v);
    return linear(m, rows, b + "mlp.2");
  }

  // softmax(q k^T / sqrt(d)) v head by head; the last nq of nk positions, with `causal`
  // each seeing only itself and those before it.
  static Matrix attention(const Matrix& q, int64_t nq, const Matrix& k, const Matrix& v, int64_t nk, int64_t n,
                          int64_t heads, bool causal) {
    const int64_t d = n / heads;
    Matrix out(size_t(nq * n), 0.0);
    std::vector<double> p(static_cast<size_t>(nk));
    for (int64_t h = 0; h < heads; ++h) {
      for (int64_t i = 0; i < nq; ++i) {
        const int64_t seen = causal ? nk - nq + i + 1 : nk;
        double peak = -INFINITY, sum = 0;
        for (int64_t j = 0; j < seen; ++j) {
          double dot = 0;
          for (int64_t c = 0; c < d; ++c) dot += q[size_t(i * n + h * d + c)] * k[size_t(j * n + h * d + c)];
          p[size_t(j)] = dot / std::sqrt(double(d));
          peak = std::max(peak, p[size_t(j)]);
        }
        for (int64_t j = 0; j < seen; ++j) sum += (p[size_t(j)] = std::exp(p[size_t(j)] - peak));
        for (int64_t j = 0; j < seen; ++j) {
          const double weight = p[size_t(j)] / sum;
          for (int64_t c = 0; c < d; ++c) out[size_t(i * n + h * d + c)] += weight * v[size_t(j * n + h * d + c)];
        }
      }
    }
    return out;
  }

  const WhisperModelFile& file_;
  const WhisperParams& p_;
};

// The real window and vocabulary around a small network (heads of 32, so the kernels' wide
// paths run), f16 weights as published models have, layer norms around 1 so the logits
// span several units; a random spectrogram; a few tokens, each compared with the
// reference's logits relative to their size.
TEST(WhisperFloat64, EncoderAndDecoderMatchTheDefinition) {
  test::TempDir dir;
  const fs::path file = dir.path() / "ggml-mini.en.bin";
  ASSERT_EQ(test::run_program({"/usr/bin/python3", STEPQUILL_TEST_TOOLS "/make_whisper_model.py", "mini.en",
                               file.string(), "--norm-gain", "1"})
                .status,
            0);
  const WhisperModelFile loaded = read_whisper_model(file);
  const WhisperParams& p = loaded.params;
  MelSpectrogram mel{p.n_mels, 2 * int64_t(p.n_audio_ctx), {}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> level(-1.0f, 1.5f);
  for (int64_t i = 0; i < p.n_mels * mel.n_frames; ++i) mel.values.push_back(level(rng));

  const Reference reference(loaded);
  Reference::State expected = reference.start(reference.encode(mel));
  WhisperModel model(read_whisper_model(file));
  set_matmul_threads(2);
  auto state = model.start_decoder(model.encode(mel, 0));
  const SpecialTokens special = special_tokens(p.n_vocab);
  for (const int token : {special.sot, special.transcribe, special.timestamp_begin, 500, 1200}) {
    const std::vector<double> want = reference.decode(expected, token);
    const std::vector<float> got = model.decode(state, {token});
    double worst = 0, size = 0, low = 0, high = 0;
    for (size_t v = 0; v < want.size(); ++v) {
      worst = std::max(worst, std::abs(got[v] - want[v]));
      size = std::max(size, std::abs(want[v]));
      low = std::min(low, want[v]);
      high = std::max(high, want[v]);
    }
    EXPECT_GT(high - low, 2.0) << "logits spread over several units";
    EXPECT_LT(worst / size, 1e-5) << "after token " << token << ": " << worst << " off logits up to " << size;
  }
}

}  // namespace
}  // namespace stepquill::transcription
