#include "engine/target_lookup.h"

#include <algorithm>
#include <cmath>

#include "pipeline/redact.h"

namespace stepquill {

Json rect_json(const platform::Rect& r) {
  return {{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}};
}

namespace {

// Browsers and Electron programs publish their pages' trees only when asked to at start.
bool browser_program(const std::string& program) {
  static const char* const names[] = {"chromium", "chrome", "google-chrome", "msedge", "microsoft-edge",
                                      "brave", "electron", "code", "slack", "discord", "teams"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* name) {
    return program.find(name) != std::string::npos;
  });
}

}  // namespace

void add_click_facts(Json& record, const ClickFacts& facts) {
  if (facts.window) {
    record["window_title"] = redact_secrets(facts.window->title);
    record["window_rect"] = rect_json(facts.window->rect);
  }
  if (!facts.target) return;
  const platform::Element& e = *facts.target;
  Json target = Json::object();
  target["source"] = e.source;
  target["role"] = e.role;
  target["name"] = redact_secrets(e.name);
  target["description"] = redact_secrets(e.description);
  target["box"] = Json::array({e.box.left, e.box.top, e.box.width, e.box.height});
  target["app"] = redact_secrets(e.app);
  target["window"] = redact_secrets(e.window);
  target["document"] = redact_secrets(e.document);
  record["target"] = std::move(target);
}

ClickFacts PendingFacts::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_until(hold, deadline_, [this] { return done_; });
  return facts_;
}

void PendingFacts::publish(const ClickFacts& facts, bool done) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    facts_ = facts;
    done_ = done;
  }
  changed_.notify_all();
}

TargetLookup::TargetLookup(LocatorFactory open_locator, std::chrono::milliseconds budget)
    : open_locator_(std::move(open_locator)), budget_(budget), thread_([this] { run(); }) {}

TargetLookup::~TargetLookup() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TargetLookup::enable_accessibility() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(Job{});
  }
  wake_.notify_all();
}

std::shared_ptr<PendingFacts> TargetLookup::request(double x, double y) {
  auto pending = std::make_shared<PendingFacts>(Clock::now() + budget_);
  const int64_t px = int64_t(std::floor(x)), py = int64_t(std::floor(y));
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(Job{px, py, pending});
    // The press changes what lies under the pointer: what rests there from now on is
    // looked up afresh for the next press.
    pointer_ = Pointer{px, py, Clock::now()};
  }
  wake_.notify_all();
  return pending;
}

void TargetLookup::pointer_at(double x, double y) {
  const int64_t px = int64_t(std::floor(x)), py = int64_t(std::floor(y));
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pointer_ && pointer_->x == px && pointer_->y == py) return;
    pointer_ = Pointer{px, py, Clock::now()};
  }
  wake_.notify_all();
}

void TargetLookup::forget_pointer() {
  std::lock_guard<std::mutex> hold(lock_);
  pointer_.reset();
  ahead_.reset();
}

bool TargetLookup::has_answer_ahead(double x, double y) const {
  std::lock_guard<std::mutex> hold(lock_);
  return ahead_ && ahead_->answered && ahead_->x == int64_t(std::floor(x)) && ahead_->y == int64_t(std::floor(y));
}

int64_t TargetLookup::answered_ahead() const {
  std::lock_guard<std::mutex> hold(lock_);
  return answered_ahead_;
}

std::optional<TargetLookup::Clock::time_point> TargetLookup::ahead_due_locked() const {
  if (!pointer_) return std::nullopt;
  if (ahead_ && ahead_->x == pointer_->x && ahead_->y == pointer_->y) return ahead_->asked_at + REFRESH;
  return pointer_->moved_at + REST;
}

void TargetLookup::run() {
  std::unique_ptr<platform::ElementLocator> locator;
  try {
    if (open_locator_) locator = open_locator_();
  } catch (const std::exception&) {
  }
  for (;;) {
    Job job;
    std::optional<Pointer> resting;
    {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        if (stopping_) return;
        if (!jobs_.empty()) break;
        const std::optional<Clock::time_point> due = locator ? ahead_due_locked() : std::nullopt;
        if (due && Clock::now() >= *due) {
          resting = pointer_;
          break;
        }
        if (due) {
          wake_.wait_until(hold, *due);
        } else {
          wake_.wait(hold);
        }
      }
      if (!resting) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    try {
      if (resting) {
        look_ahead(*locator, resting->x, resting->y);
      } else if (!job.pending) {
        if (locator) locator->enable_accessibility();
      } else if (!locator) {
        job.pending->publish({}, true);
      } else {
        look_up(*locator, job);
      }
    } catch (const std::exception&) {
      if (job.pending) job.pending->publish({}, true);
    }
  }
}

ClickFacts TargetLookup::facts_at(platform::ElementLocator& locator, int64_t x, int64_t y, Clock::time_point deadline,
                                  const std::shared_ptr<PendingFacts>& pending) {
  ClickFacts facts;
  facts.window = locator.window_at(x, y);
  if (!facts.window) return facts;
  if (pending) pending->publish(facts, false);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  platform::ElementAnswer answer = locator.element_at(x, y, *facts.window, std::max(std::chrono::milliseconds(10), left));
  facts.target = std::move(answer.element);
  facts.browser_without_tree = !answer.has_tree && browser_program(facts.window->program);
  return facts;
}

void TargetLookup::look_ahead(platform::ElementLocator& locator, int64_t x, int64_t y) {
  const auto asked_at = Clock::now();
  // Shorter than a press's budget: a press elsewhere that comes meanwhile waits for it.
  const auto deadline = asked_at + budget_ / 3;
  ClickFacts facts = facts_at(locator, x, y, deadline, nullptr);
  // Out of time without a control is no answer: the press asks again with its own budget.
  const bool answered = facts.target || Clock::now() < deadline;
  std::lock_guard<std::mutex> hold(lock_);
  // A move meanwhile made the answer old before it arrived; a press on the spot meanwhile
  // takes it, as it was asked before that press.
  if (!pointer_ || pointer_->x != x || pointer_->y != y) return;
  ahead_ = Ahead{x, y, asked_at, std::move(facts), answered};
}

void TargetLookup::look_up(platform::ElementLocator& locator, const Job& job) {
  std::optional<Ahead> ahead;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ahead.swap(ahead_);  // taken by this press, or made old by it
  }
  // Behind a hung program the queue grows; a question whose click has gone on without
  // its answer is not asked any more.
  if (Clock::now() >= job.pending->deadline()) return job.pending->publish({}, true);
  if (ahead && ahead->answered && ahead->x == job.x && ahead->y == job.y && ahead->facts.window &&
      Clock::now() - ahead->asked_at < 2 * REFRESH) {
    // Only the window system is asked: the same window must still be there.
    const std::optional<platform::TopWindow> window = locator.window_at(job.x, job.y);
    if (window && window->id == ahead->facts.window->id) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++answered_ahead_;
      }
      return job.pending->publish(ahead->facts, true);
    }
  }
  job.pending->publish(facts_at(locator, job.x, job.y, job.pending->deadline(), job.pending), true);
}

}  // namespace stepquill
