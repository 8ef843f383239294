// The control under each accepted click, looked up on a thread of its own so that a slow
// or hung program never delays the screenshot or the record: the click asks, goes on with
// its screenshot, and takes whatever is known by its deadline.
//
// The lookup runs ahead while the pointer rests: a press on the spot where it rested, in
// the same top-level window, takes that answer at once. It shows the control as it was
// before the press (a button that renames itself when pressed keeps its name), and the
// record needs no round trip to the program.
//
//   TargetLookup lookup(platform::make_element_locator, 150ms);
//   lookup.pointer_at(x, y);                 // at every pointer move
//   auto pending = lookup.request(x, y);     // at the press
//   ...                                      // grab and write the screenshot
//   ClickFacts facts = pending->wait();      // by press + budget, complete or not
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pipeline/session/json_io.h"
#include "platform/accessibility.h"

namespace stepquill {

// What a click learned about the place it hit, gathered before its record is written.
struct ClickFacts {
  std::optional<platform::TopWindow> window;  // from the window system
  std::optional<platform::Element> target;    // from the accessibility tree
  bool browser_without_tree = false;          // a browser window that published nothing

  bool password_field() const { return target && target->role == "password text"; }
};

// A rectangle as the click records carry it: {"left", "top", "width", "height"}.
Json rect_json(const platform::Rect& r);

// Appends the facts to a click record after its own fields: "window_title" and
// "window_rect" for the top-level window, then the "target" object. Every text passes
// through redact_secrets.
void add_click_facts(Json& record, const ClickFacts& facts);

class PendingFacts {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PendingFacts(Clock::time_point deadline) : deadline_(deadline) {}
  // What is known at the deadline, or sooner once the lookup has finished.
  ClickFacts wait();
  Clock::time_point deadline() const { return deadline_; }

 private:
  friend class TargetLookup;
  void publish(const ClickFacts& facts, bool done);

  const Clock::time_point deadline_;
  std::mutex lock_;
  std::condition_variable changed_;
  ClickFacts facts_;
  bool done_ = false;
};

class TargetLookup {
 public:
  using LocatorFactory = std::function<std::unique_ptr<platform::ElementLocator>()>;
  // The locator is made on the lookup thread and kept for its life: one long-lived
  // connection to the window system and the accessibility bus.
  TargetLookup(LocatorFactory open_locator, std::chrono::milliseconds budget);
  ~TargetLookup();
  TargetLookup(const TargetLookup&) = delete;
  TargetLookup& operator=(const TargetLookup&) = delete;

  // Asks the desktop to publish its accessibility trees (at the start of a recording).
  void enable_accessibility();
  // Starts the lookup of the point; its answer is due within the budget.
  std::shared_ptr<PendingFacts> request(double x, double y);
  // The pointer moved here: once it rests, what is under it is looked up ahead.
  void pointer_at(double x, double y);
  // Nothing is looked up ahead until the pointer moves again (a pause), and an earlier
  // answer is not used.
  void forget_pointer();

  // Whether an answer looked up while the pointer rested at the point waits for a press
  // there, and how many presses took one.
  bool has_answer_ahead(double x, double y) const;
  int64_t answered_ahead() const;

  // The pointer has rested once no move came for this long.
  static constexpr std::chrono::milliseconds REST{40};
  // While it stays, its answer is renewed this often, so that a press after a long rest
  // still sees what is on the screen now.
  static constexpr std::chrono::milliseconds REFRESH{1000};

 private:
  using Clock = PendingFacts::Clock;
  struct Job {
    int64_t x = 0, y = 0;
    std::shared_ptr<PendingFacts> pending;  // none: switch accessibility on
  };
  struct Pointer {
    int64_t x = 0, y = 0;
    Clock::time_point moved_at;
  };
  struct Ahead {
    int64_t x = 0, y = 0;
    Clock::time_point asked_at;
    ClickFacts facts;
    bool answered = false;  // within its time: "nothing there" is then an answer too
  };
  void run();
  // With the lock held: when the next lookup ahead is due, if one is.
  std::optional<Clock::time_point> ahead_due_locked() const;
  void look_up(platform::ElementLocator& locator, const Job& job);
  void look_ahead(platform::ElementLocator& locator, int64_t x, int64_t y);
  ClickFacts facts_at(platform::ElementLocator& locator, int64_t x, int64_t y, Clock::time_point deadline,
                      const std::shared_ptr<PendingFacts>& pending);

  LocatorFactory open_locator_;
  const std::chrono::milliseconds budget_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::optional<Pointer> pointer_;
  std::optional<Ahead> ahead_;
  int64_t answered_ahead_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace stepquill
