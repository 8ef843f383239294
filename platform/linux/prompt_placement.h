// Puts the keyring's dialog over the window it was asked for.
//
// The keyring's prompter (gcr-prompter) makes its dialog transient for the caller's window
// only when it learns that window while the dialog already exists on the screen; the first
// prompt of a dialog, and so every "choose a password" one, opens wherever the window
// manager puts new windows, with no parent. While one of our prompts may be showing, this
// watches for the prompter's dialog and gives it the caller's window as its parent, over
// that window and wholly on that window's monitor.
#pragma once

#include <atomic>
#include <thread>

namespace stepquill::platform {

class PromptPlacement {
 public:
  // `parent` is the X11 id of the window the prompt was asked for; 0 watches nothing.
  explicit PromptPlacement(unsigned long parent);
  ~PromptPlacement();
  PromptPlacement(const PromptPlacement&) = delete;
  PromptPlacement& operator=(const PromptPlacement&) = delete;

 private:
  void watch(unsigned long parent);

  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace stepquill::platform
