#include "pipeline/ocr_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "pipeline/annotate.h"
#include "pipeline/over_cores.h"
#include "pipeline/session/json_io.h"
#include "pipeline/text_blocks.h"
#include "platform/files.h"
#include "platform/system.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

// Changes whenever the reading itself changes (scale, preparation), so older readings are
// made again.
constexpr int READING = 3;
constexpr int SCALE = 2;
// A reading of a 4K screen full of text stays far below this.
constexpr uint64_t MAX_FILE_BYTES = 16u << 20;

std::atomic<size_t> shots_read{0};

}  // namespace

// 64-bit FNV-1a over the pixels, eight bytes at a time: about a millisecond for a 1080p
// screenshot, next to the hundreds the reading costs.
std::string pixels_hash(const RgbImage& image) {
  uint64_t h = 0xcbf29ce484222325ull;
  const uint8_t* p = image.pixels.data();
  const size_t n = image.pixels.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x100000001b3ull;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

namespace {

Json reading_record(const RgbImage& image, const std::vector<OcrWord>& words) {
  Json list = Json::array();
  for (const OcrWord& w : words) {
    list.push_back(Json{{"text", w.text},
                        {"box", Json::array({w.left, w.top, w.width, w.height})},
                        {"confidence", std::round(w.confidence * 10) / 10}});
  }
  return Json{{"reading", READING}, {"scale", SCALE}, {"width", image.width},
              {"height", image.height}, {"pixels", pixels_hash(image)}, {"words", std::move(list)}};
}

bool made_from(const Json& record, int version, const RgbImage& image) {
  return record.is_object() && record.value("reading", 0) == version && record.value("width", -1) == image.width &&
         record.value("height", -1) == image.height && record.value("pixels", std::string()) == pixels_hash(image);
}

std::optional<Json> kept_file(const fs::path& session_dir, const std::string& name) {
  try {
    const auto file = platform::open_contained(session_dir, name);
    if (!file || file->size() > MAX_FILE_BYTES) return std::nullopt;
    return parse_json_or_null(file->read_all());
  } catch (const std::exception&) {
    // Refused (a link in the way) or unreadable: read the picture afresh.
    return std::nullopt;
  }
}

void keep_file(const fs::path& session_dir, const std::string& name, const Json& record) {
  try {
    const fs::path folder = platform::make_contained_folder(session_dir, "ocr");
    write_file_atomically(folder / fs::path(name).filename(), to_indented_json(record), false);
  } catch (const std::exception&) {
    // A folder that cannot be written: the next run reads the picture again.
  }
}

std::optional<std::vector<OcrWord>> words_of(const Json& record, const RgbImage& image) {
  if (!made_from(record, READING, image) || record.value("scale", 0) != SCALE) return std::nullopt;
  const auto list = record.find("words");
  if (list == record.end() || !list->is_array()) return std::nullopt;
  std::vector<OcrWord> words;
  for (const Json& item : *list) {
    const auto text = item.find("text");
    const auto box = item.find("box");
    if (text == item.end() || !text->is_string() || box == item.end() || !box->is_array() || box->size() != 4) {
      return std::nullopt;
    }
    OcrWord w;
    w.text = text->get<std::string>();
    int* fields[] = {&w.left, &w.top, &w.width, &w.height};
    for (size_t k = 0; k < 4; ++k) {
      if (!(*box)[k].is_number_integer()) return std::nullopt;
      *fields[k] = (*box)[k].get<int>();
    }
    w.confidence = item.value("confidence", 0.0f);
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace

std::string ocr_file_for(std::string_view shot) {
  return "ocr/" + fs::path(shot).stem().string() + ".json";
}

std::optional<std::vector<OcrWord>> kept_words(const fs::path& session_dir, std::string_view shot,
                                               const RgbImage& image) {
  const std::optional<Json> record = kept_file(session_dir, ocr_file_for(shot));
  if (!record) return std::nullopt;
  return words_of(*record, image);
}

bool has_kept_words(const fs::path& session_dir, std::string_view shot) {
  const std::optional<Json> record = kept_file(session_dir, ocr_file_for(shot));
  return record && record->is_object() && record->value("reading", 0) == READING && record->value("scale", 0) == SCALE;
}

std::vector<OcrWord> shot_words(const fs::path& session_dir, std::string_view shot, const RgbImage& image) {
  if (auto kept = kept_words(session_dir, shot, image)) return std::move(*kept);
  std::vector<OcrWord> words = read_by_blocks(image, thread_ocr(), SCALE);
  ++shots_read;
  keep_file(session_dir, ocr_file_for(shot), reading_record(image, words));
  return words;
}

std::optional<Json> kept_reading(const fs::path& session_dir, std::string_view shot, std::string_view kind,
                                 int version, const RgbImage& image) {
  const std::string name = "ocr/" + fs::path(shot).stem().string() + "." + std::string(kind) + ".json";
  std::optional<Json> record = kept_file(session_dir, name);
  if (!record || !made_from(*record, version, image)) return std::nullopt;
  return record;
}

void keep_reading(const fs::path& session_dir, std::string_view shot, std::string_view kind, int version,
                  const RgbImage& image, Json record) {
  const std::string name = "ocr/" + fs::path(shot).stem().string() + "." + std::string(kind) + ".json";
  Json out{{"reading", version}, {"width", image.width}, {"height", image.height}, {"pixels", pixels_hash(image)}};
  for (auto& [key, value] : record.items()) out[key] = std::move(value);
  keep_file(session_dir, name, out);
}

void read_shots(const fs::path& session_dir, const std::vector<Step>& steps) {
  if (!ocr_built_in()) return;
  over_cores(steps.size(), size_t(platform::usable_cores()), [&](size_t k) {
    // A kept reading is checked against the pixels when the markup decodes them anyway.
    if (steps[k].shot && has_kept_words(session_dir, *steps[k].shot)) return;
    try {
      const std::optional<RgbImage> image = read_screenshot(session_dir, steps[k]);
      if (image) shot_words(session_dir, *steps[k].shot, *image);
    } catch (const std::exception&) {
      // No engine or an unreadable picture: its step is marked up without the reading.
    }
  });
}

struct ShotReader::State {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<fs::path, std::string>> queue;
  bool reading = false, stopping = false;
  std::thread thread;

  void run() {
    platform::lower_this_thread();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      auto [dir, shot] = std::move(queue.front());
      queue.pop_front();
      reading = true;
      hold.unlock();
      try {
        Step step;
        step.shot = shot;
        if (const std::optional<RgbImage> image = read_screenshot(dir, step)) shot_words(dir, shot, *image);
      } catch (const std::exception&) {
        // No engine or an unusable picture: the build finds no reading and passes it by.
      }
      hold.lock();
      reading = false;
      changed.notify_all();
    }
  }
};

ShotReader::ShotReader() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

ShotReader::~ShotReader() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->thread.join();
}

void ShotReader::add(const fs::path& session_dir, const std::string& shot) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->queue.emplace_back(session_dir, shot);
  }
  state_->changed.notify_all();
}

void ShotReader::wait_idle() {
  std::unique_lock<std::mutex> hold(state_->lock);
  state_->changed.wait(hold, [&] { return state_->queue.empty() && !state_->reading; });
}

size_t shots_read_by_ocr() { return shots_read.load(); }

}  // namespace stepquill
