// Child processes through CreateProcessW: no console window, only the handles we name
// inherited, and a job object that ends the child and everything it started, at a time
// limit or when we let go of it.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows/command_line.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace stepquill::platform {

namespace {

Handle inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return Handle(handle);
}

Handle open_null(DWORD access) {
  return inheritable(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
}

// A job whose processes all die when its last handle closes.
Handle kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

struct Started {
  Handle process;
  Handle job;
};

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = wchar_t(std::towlower(c));
  return text;
}

// This process's environment block with `extra` ("NAME=value") set over it; names are
// compared without regard to case, as Windows does.
std::wstring environment_block(const std::vector<std::string>& extra) {
  const auto name_of = [](const std::wstring& entry) { return lower(entry.substr(0, entry.find(L'=', 1))); };
  std::vector<std::wstring> overrides;
  for (const auto& entry : extra) overrides.push_back(to_wide(entry));
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      bool replaced = false;
      for (const auto& o : overrides) replaced = replaced || name_of(o) == name_of(text);
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(current);
  }
  for (const auto& o : overrides) block += o + L'\0';
  return block + L'\0';
}

// Starts `program` suspended, puts it into a new job and lets it run. Only the three
// standard handles are inherited, so a child never holds another of our files or pipes.
Started start(const std::wstring& program, const std::vector<std::string>& argv, HANDLE in, HANDLE out,
              HANDLE err, const std::vector<std::string>& env = {}) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    throw std::runtime_error(system_message(GetLastError()));
  }
  HANDLE handles[3] = {in, out, err};
  const DWORD count = out == err ? 2 : 3;
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                            nullptr, nullptr);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes;

  std::wstring line = windows_command_line(argv);
  std::wstring variables = env.empty() ? std::wstring() : environment_block(env);
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                          EXTENDED_STARTUPINFO_PRESENT,
                                      env.empty() ? nullptr : variables.data(), nullptr, &info.StartupInfo,
                                      &process);
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) throw std::runtime_error(system_message(error));
  Started started{Handle(process.hProcess), kill_on_close_job()};
  if (started.job) AssignProcessToJobObject(started.job.get(), process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  return started;
}

DWORD wait_limit(std::chrono::milliseconds limit) {
  return DWORD(std::clamp<int64_t>(limit.count(), 0, INFINITE - 1));
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::wstringstream stream(text);
  std::wstring part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::filesystem::path& log, const std::vector<std::string>& env) {
  ChildRun run;
  if (argv.empty()) {
    run.error = "no program given";
    return run;
  }
  Handle in = open_null(GENERIC_READ);
  Handle out = log.empty() ? open_null(GENERIC_WRITE)
                           : inheritable(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in || !out) {
    run.error = "cannot open the child's output: " + system_message(GetLastError());
    return run;
  }
  Started child;
  try {
    child = start(to_wide(argv[0]), argv, in.get(), out.get(), out.get(), env);
  } catch (const std::exception& e) {
    run.error = "cannot start " + argv[0] + ": " + e.what();
    return run;
  }
  run.started = true;
  const DWORD wait = WaitForSingleObject(child.process.get(), wait_limit(limit));
  if (wait == WAIT_TIMEOUT) {
    if (child.job) TerminateJobObject(child.job.get(), 1);
    TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    run.timed_out = true;
    return run;
  }
  DWORD status = 0;
  if (GetExitCodeProcess(child.process.get(), &status)) run.exit_status = int(status);
  // What the child left running in its job dies with it (closing the job does the same).
  if (child.job) TerminateJobObject(child.job.get(), 1);
  return run;
}

std::filesystem::path find_on_path(const std::string& name) {
  const auto path = get_env("PATH");
  if (!path) return {};
  const std::wstring wide_name = to_wide(name);
  std::vector<std::wstring> names = {wide_name};
  if (std::filesystem::path(wide_name).extension().empty()) {
    const auto extensions = get_env("PATHEXT");
    for (const auto& extension : split(to_wide(extensions.value_or(".COM;.EXE;.BAT;.CMD")), L';')) {
      names.push_back(wide_name + lower(extension));
    }
  }
  for (const auto& folder : split(to_wide(*path), L';')) {
    for (const auto& candidate : names) {
      const std::wstring full = folder + L"\\" + candidate;
      if (is_file(full)) return std::filesystem::path(full);
    }
  }
  return {};
}

std::vector<std::filesystem::path> installed_browsers() {
  // Chrome then Edge, for all users and then for this user, as their installers place them.
  const char* programs[] = {"Google\\Chrome\\Application\\chrome.exe", "Microsoft\\Edge\\Application\\msedge.exe"};
  const char* roots[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "LOCALAPPDATA"};
  std::vector<std::filesystem::path> found;
  auto add = [&](const std::filesystem::path& path) {
    for (const auto& known : found) {
      if (lower(known.native()) == lower(path.native())) return;
    }
    found.push_back(path);
  };
  for (const char* program : programs) {
    for (const char* root : roots) {
      const auto folder = get_env(root);
      if (!folder || folder->empty()) continue;
      const std::wstring candidate = to_wide(*folder) + L"\\" + to_wide(program);
      if (is_file(candidate)) add(std::filesystem::path(candidate));
    }
  }
  for (const char* name : {"chrome.exe", "msedge.exe"}) {
    if (auto path = find_on_path(name); !path.empty()) add(path);
  }
  return found;
}

std::vector<std::string> browser_system_arguments() { return {}; }

// On Windows the browser's single-instance lock lives in its profile: nothing to move.
std::vector<std::string> browser_environment(const std::filesystem::path&) { return {}; }

}  // namespace stepquill::platform

namespace stepquill::platform {

namespace {

class WindowsChild final : public Child {
 public:
  WindowsChild(Started started, Handle input) : started_(std::move(started)), input_(std::move(input)) {}
  // Closing the job ends the child with everything it started; without a job, the child.
  ~WindowsChild() override {
    if (!started_.job) TerminateProcess(started_.process.get(), 1);
  }

  bool write_input(const std::string& bytes) override {
    if (!input_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(input_.get(), bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr)) return false;
      done += written;
    }
    return true;
  }

  void close_input() override { input_ = Handle(); }

  bool wait_for(std::chrono::milliseconds limit) override {
    return WaitForSingleObject(started_.process.get(), wait_limit(limit)) ==
           WAIT_OBJECT_0;
  }

  // Windows has no polite request to end a windowless process; both end it at once.
  void terminate() override { kill(); }
  void kill() override {
    if (started_.job) TerminateJobObject(started_.job.get(), 1);
    TerminateProcess(started_.process.get(), 1);
  }

 private:
  Started started_;
  Handle input_;
};

}  // namespace

std::unique_ptr<Child> start_child(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program given");
  std::filesystem::path program = utf8_path(argv[0]);
  if (!program.has_parent_path()) {
    program = find_on_path(argv[0]);
    if (program.empty()) throw std::runtime_error("cannot start " + argv[0] + ": not found on the search path");
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    throw std::runtime_error("pipe: " + system_message(GetLastError()));
  }
  Handle input_read = inheritable(read_end);
  Handle input_write(write_end);
  Handle out = open_null(GENERIC_WRITE);
  try {
    Started started = start(program.native(), argv, input_read.get(), out.get(), out.get());
    return std::make_unique<WindowsChild>(std::move(started), std::move(input_write));
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + e.what());
  }
}

}  // namespace stepquill::platform
