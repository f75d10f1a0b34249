// The run settings of the options panel: how many conversions run at once ("自动" or a
// fixed count) and at which CPU priority, remembered in system.ini; and the choice
// "自动" makes from the machine and the rows to convert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FFmpegQueue/OptionRecords.h"
#include "IniFile.h"

// The list of simultaneous conversions: item 0 is "自动", item n (1 to 10) "n个文件".
inline constexpr int kConcurrentAuto = 0;
inline constexpr int kConcurrentMaxFixed = 10;
[[nodiscard]] std::vector<std::string> ConcurrentFileItems();
// "闲置时进行", "CPU占用最低", "CPU占用一般", "正常转换" (idle, lowest, lower, normal).
[[nodiscard]] std::vector<std::string> CpuPriorityItems();
inline constexpr int kCpuPriorityNormal = 3;

// system.ini, section "Run": "ConcurrentFiles" holds "Auto" or 1 to 10, "CpuPriority"
// 0 to 3. Anything else (missing, "Error", out of range) gives "自动" respectively
// "正常转换", which is written back.
[[nodiscard]] int ReadConcurrentFiles(TIniFile &AIni);
void WriteConcurrentFiles(TIniFile &AIni, int AIndex);
[[nodiscard]] int ReadCpuPriority(TIniFile &AIni);
void WriteCpuPriority(TIniFile &AIni, int AIndex);

// What "自动" knows of the computer.
struct TMachine {
  int Cores = 1;                     // logical processors this process may run on
  int64_t AvailableMemoryBytes = 0;  // memory free for new work; 0 when unknown
};
[[nodiscard]] TMachine ThisMachine();

// What one running conversion asks of the machine.
struct TConversionLoad {
  // The share of its work that its encoder and decoder threads spread over all cores;
  // the rest (reading, filters, a single-threaded encoder, writing) runs on one.
  double ParallelShare = 0;
  int64_t MemoryBytes = 0;  // peak while it runs
  // How many such conversions "自动" runs per core on a machine of two cores or more: two
  // for sound-only ones. Each keeps one core busy with a single serial encoder, so with one
  // per core the cores fall idle one by one at the end of the batch while the last files
  // finish; with two per core the kernel shares the cores evenly among them and the files
  // of a batch end nearly together. Pictures keep one per core: their encoders spread over
  // the cores already, and each holds far more memory.
  int JobsPerCore = 1;
};

// The load of one row, from its output record: the video encoder's threading, or none
// for a sound-only output; the memory from the encoder and the frame size (a row that
// keeps the source's size counts as 1920x1080).
[[nodiscard]] TConversionLoad ConversionLoad(const TOutputOptions &AOutput);
// A list of rows: the mean share, the largest memory and the fewest jobs per core.
[[nodiscard]] TConversionLoad ListLoad(const std::vector<TOutputOptions> &AOutputs);

// The memory a conversion's worker process may reach before it is ended as running away:
// eight times the load's estimate, at least 2 GiB, and no more than three quarters of the
// machine's memory (AMachineBytes; 0 when unknown) unless that is under twice the
// estimate. The estimate counts a kept picture size as 1920x1080 and the encoders' memory
// grows with the pixels, so a 4K source takes four times it; eight leaves room for that
// and for the estimate's own error, and still ends a decoder that believes a damaged
// header (a 16384x16384 picture) or a leak long before the machine starts to swap.
[[nodiscard]] int64_t WorkerMemoryBound(const TConversionLoad &ALoad, int64_t AMachineBytes);
// The same for this machine.
[[nodiscard]] int64_t WorkerMemoryBound(const TConversionLoad &ALoad);

// The most conversions "自动" runs at once, whatever the machine.
inline constexpr int kMaxAutoJobs = 16;

// Threads of each codec of a conversion that runs beside others when AJobs run at once:
// the cores shared out, at least one; 0 (the libraries' choice, every core) for one at
// a time.
[[nodiscard]] int ThreadsBeside(int ACores, int AJobs);

// How many conversions "自动" runs at once: enough that together they keep every core
// busy (one conversion whose codecs have t threads keeps 1 / ((1 - share) + share / t)
// of them busy, t from ThreadsBeside), but no more than half the available memory holds,
// than kMaxAutoJobs, than the cores (times the load's JobsPerCore), or than the rows; at
// least one when there is a row.
[[nodiscard]] int AutoJobCount(const TMachine &AMachine, const TConversionLoad &ALoad, int ARows);
// The batch's count for the list's item: "自动" as above, item n gives min(n, rows).
// The codec threads of each task of a batch (in start order, with its source's duration,
// 0 or less when unknown) when AJobs run at once (or as many as there are tasks):
// ThreadsBeside for a task that runs beside others all or most of its time, 0 (every
// core) for one left to finish alone at the end of the batch for more than a quarter of
// its time, so that a long last task is not held to a share of the cores.
[[nodiscard]] std::vector<int> CodecThreadPlan(int ACores, int AJobs,
                                               const std::vector<int64_t> &ADurationsUs);
[[nodiscard]] int JobCount(int AConcurrentIndex, const TMachine &AMachine,
                           const TConversionLoad &ALoad, int ARows);
