// quorvel-cli run as a script runs it: a process of its own, stdin empty, stdout through a
// pipe, stderr into a file (not a terminal), and on request as another user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempDir.h"

extern char **environ;

namespace qvtest {

struct TCliProcess {
  pid_t Pid = -1;
  int Out = -1;  // the read end of its stdout
};

// AsUser: a user id to run as (the caller must be root), or -1 for the caller's own.
inline TCliProcess StartCli(const std::vector<std::string> &AArgs, const std::string &AErrFile,
                            uid_t AAsUser = static_cast<uid_t>(-1)) {
  TCliProcess p;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return p;
  const int err = ::open(AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> words = {QUORVEL_CLI_PATH};
  words.insert(words.end(), AArgs.begin(), AArgs.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec.
    ::dup2(null, STDIN_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (AAsUser != static_cast<uid_t>(-1) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(AAsUser) != 0 || ::setuid(AAsUser) != 0))
      ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(err);
  ::close(null);
  p.Pid = child;
  p.Out = fds[0];
  return p;
}

inline std::string ReadAll(int AFd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(AFd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The exit status as a shell reports it: 128 + the signal for a killed process.
inline int WaitCli(pid_t APid) {
  int status = 0;
  if (::waitpid(APid, &status, 0) != APid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TCliRun {
  int Status = -1;
  std::string Out, Err;
};

inline TCliRun RunCliProcess(const std::vector<std::string> &AArgs,
                             uid_t AAsUser = static_cast<uid_t>(-1)) {
  TTempDir dir;
  const std::string errFile = dir / "stderr";
  TCliRun run;
  const TCliProcess p = StartCli(AArgs, errFile, AAsUser);
  if (p.Pid < 0) return run;
  run.Out = ReadAll(p.Out);
  ::close(p.Out);
  run.Status = WaitCli(p.Pid);
  run.Err = ReadFileBytes(errFile);
  return run;
}

// The user "nobody" when this process may become it (it runs as root), else -1: the
// caller's own rights are then those of a normal user already.
inline uid_t NormalUser() {
  if (::geteuid() != 0) return static_cast<uid_t>(-1);
  const passwd *pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : static_cast<uid_t>(65534);
}

}  // namespace qvtest
