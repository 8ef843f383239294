// Each screenshot is read by OCR once in the life of its session folder: the words and
// their boxes are kept in ocr/NNNN.json beside shots/NNNN.png, so a rebuild, a revision or
// a re-render reads them back instead of reading the picture again.
//
//   std::vector<OcrWord> words = shot_words(session_dir, "shots/0003.png", image);
//
// A kept reading names the pixels it was made from (size and a hash), so a screenshot
// that changed is read afresh rather than matched with another's words.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/image/image.h"
#include "pipeline/ocr.h"
#include "pipeline/session/json_io.h"
#include "pipeline/steps.h"

namespace stepquill {

// A hash of the pixels, as 16 hex digits: which pixels a reading was made from.
std::string pixels_hash(const RgbImage& image);

// "ocr/0003.json" for "shots/0003.png".
std::string ocr_file_for(std::string_view shot);

// The words kept for these pixels, or nothing when none are kept, the file is damaged, or
// it was made from other pixels or by another reading. Only a regular file inside the
// session folder is read, never through a link.
std::optional<std::vector<OcrWord>> kept_words(const std::filesystem::path& session_dir, std::string_view shot,
                                               const RgbImage& image);

// The kept words, or the image read by this thread's OCR engine and kept (written
// atomically; a folder that cannot be written leaves the reading unkept). Raises OcrError
// when there is no engine.
std::vector<OcrWord> shot_words(const std::filesystem::path& session_dir, std::string_view shot,
                                const RgbImage& image);

// Whether a reading of this version is kept for the shot, whatever pixels it was made from.
bool has_kept_words(const std::filesystem::path& session_dir, std::string_view shot);

// Other readings of a screenshot (the control under the click), kept under the same rules
// as ocr/0003.<kind>.json: `record`'s members after the reading's version and the pixels'
// size and hash. Nothing when none is kept for these pixels and this version.
std::optional<Json> kept_reading(const std::filesystem::path& session_dir, std::string_view shot,
                                 std::string_view kind, int version, const RgbImage& image);
void keep_reading(const std::filesystem::path& session_dir, std::string_view shot, std::string_view kind,
                  int version, const RgbImage& image, Json record);

// Reads and keeps, over the cores, every step's screenshot that has no kept reading yet;
// screenshots that cannot be used and a build without an engine are passed over.
void read_shots(const std::filesystem::path& session_dir, const std::vector<Step>& steps);

// Reads the screenshots of a recording as they are written, one at a time on a thread of
// the lowest priority, so that the build after the stop finds most readings kept. Shots
// are taken in the order given; the object's end waits for the one being read and leaves
// the rest to the build.
class ShotReader {
 public:
  ShotReader();
  ~ShotReader();
  ShotReader(const ShotReader&) = delete;
  ShotReader& operator=(const ShotReader&) = delete;

  // `shot` relative to `session_dir`, as the click record names it. Never blocks.
  void add(const std::filesystem::path& session_dir, const std::string& shot);
  // Waits until every shot given so far has been read (or found unusable).
  void wait_idle();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many screenshots this process has handed to an OCR engine: a kept reading costs none.
size_t shots_read_by_ocr();

}  // namespace stepquill
