#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace stepquill::platform {

namespace {

// In a child between fork and exec (only calls safe in a copy of a threaded process): the
// child ends with the thread that started it, so that a crashed or killed parent leaves no
// program behind; a parent already gone before this line would never send the signal.
// SIGKILL, because a program asked to finish (an encoder draining its queue) may take
// seconds on a busy machine. A mask or an ignored signal survives exec: the parent's
// threads (GTK's among them) may block SIGTERM, which would keep the child deaf to it.
void bind_child_to_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
}

// After exec the report pipe closes unread; a failed exec writes its error number first.
[[noreturn]] void exec_or_report(const char* path, char* const* args, char* const* variables, int report) {
  execve(path, args, variables);
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = write(report, &error, sizeof error);
  _exit(127);
}

// The error number a failed exec reported, or 0 once the child runs its program.
int exec_error_of(int report) {
  int error = 0;
  ssize_t got;
  do {
    got = read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report);
  return got == ssize_t(sizeof error) ? error : 0;
}

// This process's environment with `extra` ("NAME=value") set over it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& e : extra) replaced = replaced || name_of(e) == name_of(text);
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::filesystem::path& log, const std::vector<std::string>& env) {
  ChildRun run;
  if (argv.empty()) {
    run.error = "no program given";
    return run;
  }
  const std::string out = log.empty() ? "/dev/null" : log.string();
  // A link planted where the log goes is replaced, never written through.
  if (!log.empty()) remove_link(log);
  const int out_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (log.empty() ? 0 : O_NOFOLLOW);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> entries = env.empty() ? std::vector<std::string>{} : environment_with(env);
  std::vector<char*> variables;
  for (const auto& entry : entries) variables.push_back(const_cast<char*>(entry.c_str()));
  variables.push_back(nullptr);
  char* const* child_environment = env.empty() ? environ : variables.data();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    run.error = "cannot start " + argv[0] + ": " + std::strerror(errno);
    return run;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so a time-out ends the helpers a browser starts as well.
    setpgid(0, 0);
    bind_child_to_parent(parent);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int written = open(out.c_str(), out_flags, 0644);
    if (in < 0 || written < 0 || dup2(in, 0) < 0 || dup2(written, 1) < 0 || dup2(written, 2) < 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t ignored = write(report[1], &error, sizeof error);
      _exit(127);
    }
    exec_or_report(argv[0].c_str(), args.data(), child_environment, report[1]);
  }
  const int fork_error = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    run.error = "cannot start " + argv[0] + ": " + std::strerror(fork_error);
    return run;
  }
  if (const int exec_error = exec_error_of(report[0]); exec_error != 0) {
    waitpid(pid, nullptr, 0);
    run.error = "cannot start " + argv[0] + ": " + std::strerror(exec_error);
    return run;
  }
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return run;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timed_out = true;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the child left running in its group dies with it.
  kill(-pid, SIGKILL);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::filesystem::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ignored;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ignored)) {
      return candidate;
    }
  }
  return {};
}

std::vector<std::filesystem::path> installed_browsers() {
  std::vector<std::filesystem::path> found;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"}) {
    if (auto path = find_on_path(name); !path.empty()) found.push_back(path);
  }
  return found;
}

std::vector<std::string> browser_system_arguments() {
  if (geteuid() == 0) return {"--no-sandbox"};
  return {};
}

std::vector<std::string> browser_environment(const std::filesystem::path& profile) {
  return {"TMPDIR=" + profile.string()};
}

}  // namespace stepquill::platform

namespace stepquill::platform {

namespace {

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, int input) : pid_(pid), input_(input) {}
  ~PosixChild() override {
    if (input_ >= 0) close(input_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool write_input(const std::string& bytes) override {
    if (input_ < 0) return false;
    // A child that has gone leaves a broken pipe, whose SIGPIPE would end this process:
    // block it for the write and take back any that arrived.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    // A signal may cut a large write short; the rest follows.
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (n >= 0) {
        done += size_t(n);
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    if (error == EPIPE) {
      const timespec none{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return done == bytes.size();
  }

  void close_input() override {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  bool wait_for(std::chrono::milliseconds limit) override {
    if (reaped_) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void terminate() override {
    if (!reaped_) ::kill(pid_, SIGTERM);
  }
  void kill() override {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int input_;
  bool reaped_ = false;
};

}  // namespace

std::unique_ptr<Child> start_child(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program given");
  const std::filesystem::path program =
      argv[0].find('/') == std::string::npos ? find_on_path(argv[0]) : std::filesystem::path(argv[0]);
  if (program.empty() || access(program.c_str(), X_OK) != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(program.empty() ? ENOENT : errno));
  int input[2], report[2];
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Everything the child needs is made before the fork: between fork and exec only calls
  // that are safe in a copy of a threaded process run.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string path = program.string();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    bind_child_to_parent(parent);
    const int null = open("/dev/null", O_WRONLY);
    if (dup2(input[0], 0) < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    exec_or_report(path.c_str(), args.data(), environ, report[1]);
  }
  const int fork_error = errno;
  close(input[0]);
  close(report[1]);
  if (pid < 0) {
    close(input[1]);
    close(report[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(fork_error));
  }
  if (const int exec_error = exec_error_of(report[0]); exec_error != 0) {
    close(input[1]);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(exec_error));
  }
  return std::make_unique<PosixChild>(pid, input[1]);
}

}  // namespace stepquill::platform
