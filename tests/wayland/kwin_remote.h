// The KDE test desktop's hands and eyes: pointer moves, clicks and keys injected through
// KWin's fake-input protocol, and pictures of its output through KWin's ScreenShot2 D-Bus
// API. KWin offers both to any client only when started with its permission checks off,
// as with_kde_stack.sh starts it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace stepquill::test {

class KWinRemote {
 public:
  // Raises std::runtime_error when KWin offers no fake input on WAYLAND_DISPLAY.
  KWinRemote();
  ~KWinRemote();
  KWinRemote(const KWinRemote&) = delete;
  KWinRemote& operator=(const KWinRemote&) = delete;

  // In the output's pixels.
  void move_to(double x, double y);
  void click(double x, double y);
  // A key's evdev code, pressed and released.
  void key(uint32_t code);

  struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
  };
  // What the whole desktop shows now; raises std::runtime_error when KWin gives nothing.
  static Picture screenshot();

 private:
  struct Wayland;
  std::unique_ptr<Wayland> wayland_;
};

}  // namespace stepquill::test
