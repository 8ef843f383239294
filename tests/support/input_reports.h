// What an input listener handed on, one line per report ("button left 100,200 down",
// "key 'a' vk65 up"), filled on the listener's thread and read by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/input.h"

namespace stepquill::test {

class InputReports : public platform::InputHandler {
 public:
  void on_button(double x, double y, platform::MouseButton button, bool pressed) override {
    static const char* const NAMES[] = {"left", "right", "middle", "other"};
    add("button " + std::string(NAMES[int(button)]) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)) +
        (pressed ? " down" : " up"));
  }
  void on_key(const platform::Key& key, bool pressed) override {
    using platform::NamedKey;
    std::string line = "key ";
    if (key.named == NamedKey::Character) {
      line += key.character ? "'" + *key.character + "'" : "(none)";
      line += " vk" + std::to_string(key.virtual_key);
    } else {
      static const std::map<NamedKey, std::string> NAMES = {
          {NamedKey::CtrlLeft, "CtrlLeft"}, {NamedKey::AltLeft, "AltLeft"}, {NamedKey::AltRight, "AltRight"},
          {NamedKey::AltGr, "AltGr"},       {NamedKey::Shift, "Shift"},     {NamedKey::Enter, "Enter"},
          {NamedKey::Function, "F"},        {NamedKey::Space, "Space"}};
      const auto found = NAMES.find(key.named);
      line += found == NAMES.end() ? "named" : found->second;
      if (key.named == NamedKey::Function) line += std::to_string(key.function_number);
    }
    add(line + (pressed ? " down" : " up"));
  }

  // The lines so far, which are then forgotten.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(lines_, {});
  }
  // Waits for at least `count` lines; the limit only guards against a hang.
  bool wait_for(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return added_.wait_for(hold, limit, [&] { return lines_.size() >= count; });
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
    added_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace stepquill::test
