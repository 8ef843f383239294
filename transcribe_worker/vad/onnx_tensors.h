// The float tensors an ONNX model file carries: its initializers and the values of its
// Constant nodes, in the main graph and in every subgraph (the branches of an If). Read
// straight from the protobuf encoding; nothing of the graph is run.
//
//   const OnnxTensors tensors = read_onnx_tensors("silero_vad.onnx");   // raises ModelError
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace stepquill::transcription {

struct FloatTensor {
  std::vector<int64_t> dims;
  std::vector<float> values;
};

// By name: an initializer's own name, or the output a Constant node gives its value.
using OnnxTensors = std::map<std::string, FloatTensor>;

// Raises ModelError ("<file>: <what is wrong>") for a file that is not a well-formed model.
OnnxTensors read_onnx_tensors(const std::filesystem::path& file);
OnnxTensors parse_onnx_tensors(const std::string& bytes, const std::string& name);

}  // namespace stepquill::transcription
