#include "Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;

namespace qvbench {
namespace {

// The text of a small file of /proc (empty for an empty one); false when it is gone.
bool ReadProcFile(const std::string &APath, std::string &AText) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n < 0) return false;
  AText.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

// Resident memory of a process and all its descendants (a command's processes), in KiB.
// They are found through each thread's list of children instead of by reading every
// process of the machine: sampled every 10 ms, a walk over all of /proc took about 0.3 ms
// each time, 3 % of a core taken from what is being measured.
long TreeResidentKb(pid_t ARoot) {
  static const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
  long total = 0;
  std::vector<long> todo{ARoot};
  std::string text;
  while (!todo.empty()) {
    const std::string dir = "/proc/" + std::to_string(todo.back());
    todo.pop_back();
    long size = 0, resident = 0;
    if (!ReadProcFile(dir + "/statm", text)) continue;  // ended meanwhile
    if (std::istringstream(text) >> size >> resident) total += resident * pageKb;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator(dir + "/task", ec)) {
      if (!ReadProcFile(task.path().string() + "/children", text)) continue;
      std::istringstream children(text);
      for (long child = 0; children >> child;) todo.push_back(child);
    }
  }
  return total;
}

// Runs one command in a group of its own and measures it. Called in the launcher only.
TRun SpawnAndWait(const std::vector<std::string> &AArgs) {
  std::vector<std::string> words = AArgs;
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  TRun r;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) {
    r.Status = -1;
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  rusage u{};
  for (;;) {
    const pid_t done = wait4(pid, &r.Status, WNOHANG, &u);
    if (done == pid) break;
    r.PeakKb = std::max(r.PeakKb, TreeResidentKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.Cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  // A command too short for a sample still has its largest process's peak.
  r.PeakKb = std::max(r.PeakKb, u.ru_maxrss);
  return r;
}

int gToLauncher = -1, gFromLauncher = -1;

}  // namespace

// The launcher is forked before this program loads the libraries and writes the clips,
// so that the commands start from a small process; requests and results travel through
// two pipes.

void StartLauncher() {
  int req[2], rep[2];
  if (pipe(req) != 0 || pipe(rep) != 0) std::exit(1);
  if (fork() == 0) {
    close(req[1]);
    close(rep[0]);
    for (;;) {
      uint32_t size = 0;
      if (read(req[0], &size, sizeof size) != sizeof size) _exit(0);
      std::string text(size, '\0');
      for (std::size_t got = 0; got < size;) {
        const ssize_t n = read(req[0], text.data() + got, size - got);
        if (n <= 0) _exit(1);
        got += static_cast<std::size_t>(n);
      }
      std::vector<std::string> args;
      for (std::size_t b = 0; b < text.size();) {
        const std::size_t e = text.find('\0', b);
        args.push_back(text.substr(b, e - b));
        b = e + 1;
      }
      const TRun r = SpawnAndWait(args);
      if (write(rep[1], &r, sizeof r) != sizeof r) _exit(1);
    }
  }
  close(req[0]);
  close(rep[1]);
  gToLauncher = req[1];
  gFromLauncher = rep[0];
}

TRun MedianRun(int ARepeats, const std::string &AOutDir, const std::vector<std::string> &AArgs) {
  std::vector<TRun> runs;
  for (int i = 0; i < ARepeats; ++i) {
    fs::remove_all(AOutDir);
    fs::create_directories(AOutDir);
    runs.push_back(Spawn(AArgs));
  }
  std::sort(runs.begin(), runs.end(), [](const TRun &a, const TRun &b) { return a.Wall < b.Wall; });
  return runs[runs.size() / 2];
}

TRun Spawn(const std::vector<std::string> &AArgs) {
  std::string text;
  for (const std::string &a : AArgs) text += a + '\0';
  const auto size = static_cast<uint32_t>(text.size());
  TRun r;
  if (write(gToLauncher, &size, sizeof size) != sizeof size ||
      write(gToLauncher, text.data(), size) != static_cast<ssize_t>(size) ||
      read(gFromLauncher, &r, sizeof r) != sizeof r) {
    std::fprintf(stderr, "the launcher is gone\n");
    std::exit(1);
  }
  if (r.Status != 0) {
    std::fprintf(stderr, "failed (status %d):", r.Status);
    for (const std::string &a : AArgs) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");
    std::exit(1);
  }
  return r;
}

std::string ReadAll(const std::string &APath) {
  std::ifstream f(APath);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string LoadAverage() {
  std::string load = ReadAll("/proc/loadavg");
  if (!load.empty() && load.back() == '\n') load.pop_back();
  return load;
}

bool OnPath(const char *AName) {
  const char *path = std::getenv("PATH");
  const std::string p = path ? path : "";
  for (std::size_t b = 0; b <= p.size();) {
    std::size_t e = p.find(':', b);
    if (e == std::string::npos) e = p.size();
    if (fs::exists(p.substr(b, e - b) + "/" + AName)) return true;
    b = e + 1;
  }
  return false;
}

}  // namespace qvbench
