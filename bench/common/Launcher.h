#pragma once
// Running the commands a benchmark compares, each measured as a whole: wall time, CPU time
// (user + system of everything it waited for) and the peak of the resident memory of all
// its processes together.
//
// A process's peak memory starts from the peak of the process it was forked from, so the
// commands are started by a launcher forked before the benchmark loads the libraries and
// writes its sources: call StartLauncher() first thing in main().
#include <string>
#include <vector>

namespace qvbench {

struct TRun {
  double Wall = 0, Cpu = 0;
  long PeakKb = 0;  // all processes of the command together
  int Status = 0;
};

void StartLauncher();

// Runs AArgs (looked up on PATH) through the launcher, stdin and stdout on /dev/null.
// A command that fails ends the benchmark with its status and command line.
TRun Spawn(const std::vector<std::string> &AArgs);

// The median by wall time of ARepeats runs of AArgs, AOutDir emptied before each.
TRun MedianRun(int ARepeats, const std::string &AOutDir, const std::vector<std::string> &AArgs);

std::string ReadAll(const std::string &APath);
std::string LoadAverage();  // /proc/loadavg without its line end
bool OnPath(const char *AName);

}  // namespace qvbench
