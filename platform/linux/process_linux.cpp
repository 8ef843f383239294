#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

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
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = log.empty() ? "/dev/null" : log.string();
  // A link planted where the log goes is replaced, never written through.
  if (!log.empty()) remove_link(log);
  posix_spawn_file_actions_addopen(&files.actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | (log.empty() ? 0 : O_NOFOLLOW), 0644);
  posix_spawn_file_actions_adddup2(&files.actions, 1, 2);

  // Its own process group, so a time-out ends the helpers a browser starts as well.
  Attributes attributes;
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> entries = env.empty() ? std::vector<std::string>{} : environment_with(env);
  std::vector<char*> variables;
  for (const auto& entry : entries) variables.push_back(const_cast<char*>(entry.c_str()));
  variables.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[0].c_str(), &files.actions, &attributes.attributes,
                                 args.data(), env.empty() ? environ : variables.data());
      rc != 0) {
    run.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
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
    // The child ends with the thread that started it (the engine's worker lives as long as
    // the process), so that a crashed or killed recorder leaves no encoder behind; a parent
    // already gone before this line would never send the signal. SIGKILL, because an
    // encoder asked to finish may take seconds to drain its queue on a busy machine; what
    // it wrote stays readable (the video is written in fragments).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A mask or an ignored signal survives exec: the parent's threads (GTK's among them)
    // may block SIGTERM, which would keep the encoder deaf to that signal.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    if (dup2(input[0], 0) < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    execve(path.c_str(), args.data(), environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = write(report[1], &error, sizeof error);
    _exit(127);
  }
  const int fork_error = errno;
  close(input[0]);
  close(report[1]);
  if (pid < 0) {
    close(input[1]);
    close(report[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(fork_error));
  }
  // The report pipe closes on a successful exec; an error number arrives when it failed.
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof exec_error)) {
    close(input[1]);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(exec_error));
  }
  return std::make_unique<PosixChild>(pid, input[1]);
}

}  // namespace stepquill::platform
