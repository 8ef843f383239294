// Whisper model files in whisper.cpp's ggml format (ggml-tiny.en.bin ... ggml-large-v3.bin):
// the hyper-parameters, the mel filter bank, the vocabulary and the named weight tensors.
//
//   const WhisperModelFile model = read_whisper_model("ggml-small.en.bin");   // raises ModelError
//   const Tensor& w = model.tensor("encoder.conv1.weight");
//
// Every tensor is checked against the shape the hyper-parameters give it, so a damaged or
// foreign file is refused with a message naming the file, before any inference runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace stepquill::transcription {

struct WhisperParams {
  int32_t n_vocab = 0, n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0;
  int32_t n_text_ctx = 0, n_text_state = 0, n_text_head = 0, n_text_layer = 0, n_mels = 0, ftype = 0;
  bool multilingual() const { return n_vocab >= 51865; }
};

// The element types a file may hold, with ggml's numbers.
enum class TensorType : int32_t { F32 = 0, F16 = 1, Q4_0 = 2, Q4_1 = 3, Q5_0 = 6, Q5_1 = 7, Q8_0 = 8 };

struct Tensor {
  TensorType type = TensorType::F32;
  std::vector<int64_t> shape;  // ggml order: shape[0] varies fastest
  std::vector<uint8_t> data;   // as stored
  int64_t elements() const;
};

struct WhisperModelFile {
  WhisperParams params;
  int32_t mel_bins = 0, mel_fft_bins = 0;  // the filter bank: mel_bins rows of mel_fft_bins
  std::vector<float> mel_filters;
  std::vector<std::string> vocabulary;  // each token's bytes
  std::map<std::string, Tensor> tensors;

  const Tensor& tensor(const std::string& name) const;  // raises ModelError when absent
};

// Reads and checks the whole file; raises ModelError ("<file>: <what is wrong>").
WhisperModelFile read_whisper_model(const std::filesystem::path& file);
// The same from bytes already in memory; `name` stands for the file in messages.
WhisperModelFile parse_whisper_model(const std::string& bytes, const std::string& name);

// Bytes that `count` elements of `type` take; raises ModelError for a count that does not
// fill whole blocks.
int64_t tensor_bytes(TensorType type, int64_t count, const std::string& name);

// The tensors a model of these hyper-parameters has, with their shapes in ggml order.
std::map<std::string, std::vector<int64_t>> expected_tensors(const WhisperParams& params);

}  // namespace stepquill::transcription
