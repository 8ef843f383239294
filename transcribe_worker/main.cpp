// transcribe_worker <audio.wav> <out.json> [model]: the narration's transcript as a program.
#include <iostream>
#include <string>
#include <vector>

#include "transcribe_worker/worker.h"

int main(int argc, char** argv) {
  return stepquill::transcription::worker_main(std::vector<std::string>(argv + 1, argv + argc), std::cerr);
}
