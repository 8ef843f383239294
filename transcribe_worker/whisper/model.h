// The Whisper network: the audio encoder over one 30 s window of the log-mel spectrogram,
// and the text decoder with its key/value caches, on the CPU.
//
//   WhisperModel model(read_whisper_model(file));
//   auto audio = model.encode(mel, 0);                    // n_audio_ctx rows of n_audio_state
//   auto state = model.start_decoder(audio);
//   auto logits = model.decode(state, {sot, english, transcribe});   // the next token's logits
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transcribe_worker/whisper/ggml_model.h"
#include "transcribe_worker/whisper/matmul.h"
#include "transcribe_worker/whisper/mel.h"

namespace stepquill::transcription {

class WhisperModel {
 public:
  explicit WhisperModel(WhisperModelFile file);
  const WhisperModelFile& file() const { return file_; }
  const WhisperParams& params() const { return file_.params; }

  // The encoder's output for the 2 * n_audio_ctx mel frames from `first_frame` (frames past
  // the end of `mel` count as its lowest value, as silence would).
  std::vector<float> encode(const MelSpectrogram& mel, int64_t first_frame) const;

  // The audio's keys and values for every layer, shared by all hypotheses of a window, as
  // halves: every decoded token reads all of them.
  struct CrossCache {
    std::vector<std::vector<uint16_t>> keys, values;  // per layer and head: n_audio_ctx rows
  };
  struct DecoderState {
    std::shared_ptr<const CrossCache> cross;
    std::vector<std::vector<float>> self_keys, self_values;  // per layer: one row per token so far
    int64_t n_past = 0;
  };
  DecoderState start_decoder(const std::vector<float>& audio) const;
  // Feeds `tokens` after what the state has seen and gives the logits after the last one.
  std::vector<float> decode(DecoderState& state, const std::vector<int32_t>& tokens) const;
  // The same for several hypotheses at once (the beams of a search), each with its own
  // state; one vector of logits for each, in order.
  struct Feed {
    DecoderState* state;
    std::vector<int32_t> tokens;
  };
  std::vector<std::vector<float>> decode_batch(const std::vector<Feed>& feeds) const;

 private:
  struct Linear {
    WeightMatrix weight;
    std::vector<float> bias;  // empty when the layer has none
  };
  struct Norm {
    std::vector<float> weight, bias;
  };
  struct Attention {
    Linear query, key, value, out;
  };
  struct Block {
    Norm attn_ln, cross_ln, mlp_ln;
    Attention attn, cross;
    Linear mlp0, mlp2;
  };

  Linear linear(const std::string& name, bool has_bias) const;
  Norm norm(const std::string& name) const;
  std::vector<float> floats(const std::string& name) const;
  std::vector<float> apply(const Linear& layer, const std::vector<float>& x, int64_t rows) const;

  WhisperModelFile file_;
  std::vector<Block> encoder_, decoder_;
  Norm ln_post_, ln_;
  std::vector<float> conv1_w_, conv1_b_, conv2_w_, conv2_b_, audio_positions_, text_positions_;
  WeightMatrix token_embedding_;  // also the output projection: logits = x * embedding^T
};

}  // namespace stepquill::transcription
