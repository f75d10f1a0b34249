#include "RunSettings.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "Settings.h"

namespace {

constexpr char kRunSection[] = "Run";
constexpr char kConcurrentKey[] = "ConcurrentFiles";
constexpr char kPriorityKey[] = "CpuPriority";
constexpr char kAutoValue[] = "Auto";

// A small decimal number, or -1.
int SmallNumber(const std::string &AValue) {
  if (AValue.empty() || AValue.size() > 2 ||
      AValue.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(AValue);
}

// How the encoders of the presets use threads, measured by bench/batch ("thread use"):
// the share of a conversion's CPU time spent outside the thread that drives it.
struct TEncoderProfile {
  const char *Name;
  double ParallelShare;
  // Peak memory of one conversion beyond the fixed part, per output pixel (bench/batch,
  // "thread use": one conversion of a 720p H.264 source in a process of its own).
  double BytesPerPixel;
};
constexpr TEncoderProfile kVideoEncoders[] = {
    // Frame threads and a look-ahead thread spread the encoding; decoding the source,
    // scaling and the sound stay with the converting thread (0.69 measured for preset
    // 2803 from 720p H.264). Its look-ahead and frame threads hold many pictures: 145 MiB
    // beyond the fixed part at 800x600 on 2 cores, so about 300 bytes per pixel.
    {"libx264", 0.70, 300.0},
    // The MPEG family encodes slices in parallel; the bit stream and the rest of the
    // conversion stay on one thread (0.54 measured for preset 100). 40 MiB beyond the fixed
    // part at 1280x720, with the source's decoder.
    {"mpeg4", 0.55, 45.0},
    {"libxvid", 0.55, 45.0},
    {"mpeg1video", 0.55, 45.0},
    {"mpeg2video", 0.55, 45.0},
    {"h263", 0.55, 45.0},
    {"msmpeg4", 0.55, 45.0},
    {"wmv2", 0.55, 45.0},
};
// Copied pictures: reading and writing, on one thread, with little memory.
constexpr TEncoderProfile kCopiedVideo = {"copy", 0.05, 0.0};
// Any other video encoder, and an output whose container picks one.
constexpr TEncoderProfile kOtherVideo = {"", 0.55, 300.0};
// Sound only: one thread decodes, resamples and encodes.
constexpr double kAudioOnlyShare = 0.05;
// Libraries' code and contexts, packet queues, I/O: 51 MiB measured for a sound-only
// conversion.
constexpr int64_t kFixedBytes = 48ll << 20;
constexpr int64_t kUnknownPixels = 1920ll * 1080;

// "640*480" or "640x480"; 0 when the size is kept from the source.
int64_t FramePixels(const std::string &ASize) {
  int w = 0, h = 0;
  char sep = 0;
  std::istringstream in(ASize);
  if (in >> w >> sep >> h && (sep == '*' || sep == 'x') && w > 0 && h > 0)
    return static_cast<int64_t>(w) * h;
  return 0;
}

}  // namespace

std::vector<std::string> ConcurrentFileItems() {
  std::vector<std::string> items{"自动"};
  for (int i = 1; i <= kConcurrentMaxFixed; ++i) items.push_back(std::to_string(i) + "个文件");
  return items;
}

std::vector<std::string> CpuPriorityItems() {
  return {"闲置时进行", "CPU占用最低", "CPU占用一般", "正常转换"};
}

int ReadConcurrentFiles(TIniFile &AIni) {
  if (AIni.Exists()) {
    const std::string value = AIni.ReadString(kRunSection, kConcurrentKey, kIniError);
    if (value == kAutoValue) return kConcurrentAuto;
    const int n = SmallNumber(value);
    if (n >= 1 && n <= kConcurrentMaxFixed) return n;
  }
  WriteConcurrentFiles(AIni, kConcurrentAuto);
  return kConcurrentAuto;
}

void WriteConcurrentFiles(TIniFile &AIni, int AIndex) {
  AIni.WriteString(kRunSection, kConcurrentKey,
                   AIndex >= 1 && AIndex <= kConcurrentMaxFixed ? std::to_string(AIndex)
                                                                : std::string(kAutoValue));
}

int ReadCpuPriority(TIniFile &AIni) {
  if (AIni.Exists()) {
    const int n = SmallNumber(AIni.ReadString(kRunSection, kPriorityKey, kIniError));
    if (n >= 0 && n <= kCpuPriorityNormal) return n;
  }
  WriteCpuPriority(AIni, kCpuPriorityNormal);
  return kCpuPriorityNormal;
}

void WriteCpuPriority(TIniFile &AIni, int AIndex) {
  AIni.WriteString(
      kRunSection, kPriorityKey,
      std::to_string(AIndex >= 0 && AIndex <= kCpuPriorityNormal ? AIndex : kCpuPriorityNormal));
}

TMachine ThisMachine() {
  TMachine m;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    m.Cores = CPU_COUNT(&set);
  else
    m.Cores = static_cast<int>(std::thread::hardware_concurrency());
  m.Cores = std::max(1, m.Cores);
  std::ifstream info("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (info >> key >> kb) {
    std::getline(info, unit);
    if (key == "MemAvailable:") {
      m.AvailableMemoryBytes = kb * 1024;
      break;
    }
  }
  return m;
}

TConversionLoad ConversionLoad(const TOutputOptions &AOutput) {
  TConversionLoad load;
  if (AOutput.DisableVideo) {
    load.ParallelShare = kAudioOnlyShare;
    load.MemoryBytes = kFixedBytes;
    load.JobsPerCore = 2;
    return load;
  }
  const TEncoderProfile *profile =
      AOutput.VideoCodec == kCopiedVideo.Name ? &kCopiedVideo : &kOtherVideo;
  for (const TEncoderProfile &p : kVideoEncoders)
    if (AOutput.VideoCodec == p.Name) profile = &p;
  int64_t pixels = FramePixels(AOutput.FrameSize);
  if (pixels == 0) pixels = kUnknownPixels;
  load.ParallelShare = profile->ParallelShare;
  load.MemoryBytes = kFixedBytes + static_cast<int64_t>(profile->BytesPerPixel * pixels);
  return load;
}

int64_t WorkerMemoryBound(const TConversionLoad &ALoad, int64_t AMachineBytes) {
  const int64_t estimate = std::max<int64_t>(ALoad.MemoryBytes, kFixedBytes);
  int64_t bound = std::max<int64_t>(8 * estimate, 2ll << 30);
  if (AMachineBytes > 0) bound = std::min(bound, std::max(AMachineBytes / 4 * 3, 2 * estimate));
  return bound;
}

int64_t WorkerMemoryBound(const TConversionLoad &ALoad) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return WorkerMemoryBound(ALoad, pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : 0);
}

TConversionLoad ListLoad(const std::vector<TOutputOptions> &AOutputs) {
  TConversionLoad list;
  if (AOutputs.empty()) return list;
  double shares = 0;
  list.JobsPerCore = std::numeric_limits<int>::max();
  for (const TOutputOptions &o : AOutputs) {
    const TConversionLoad l = ConversionLoad(o);
    shares += l.ParallelShare;
    list.MemoryBytes = std::max(list.MemoryBytes, l.MemoryBytes);
    list.JobsPerCore = std::min(list.JobsPerCore, l.JobsPerCore);
  }
  list.ParallelShare = shares / static_cast<double>(AOutputs.size());
  return list;
}

namespace {

// Cores one conversion keeps busy when its codecs have AThreads threads each.
double BusyCores(double AShare, int AThreads) {
  return 1.0 / ((1.0 - AShare) + AShare / std::max(1, AThreads));
}

// Conversions needed to fill ACores when each keeps ABusy of them busy; a hair of
// tolerance, so that a conversion that all but fills the machine counts as filling it.
int ToFill(int ACores, double ABusy) {
  return static_cast<int>(std::ceil(ACores / ABusy - 1e-6));
}

}  // namespace

int ThreadsBeside(int ACores, int AJobs) {
  if (AJobs <= 1) return 0;
  return std::max(1, (std::max(1, ACores) + AJobs - 1) / AJobs);
}

int AutoJobCount(const TMachine &AMachine, const TConversionLoad &ALoad, int ARows) {
  if (ARows <= 0) return 0;
  const int cores = std::max(1, AMachine.Cores);
  const double share = std::clamp(ALoad.ParallelShare, 0.0, 1.0);
  // Alone, a conversion's codecs use every core; beside others they share the cores out
  // (ThreadsBeside), so each keeps fewer busy and more of them fill the machine. A few
  // rounds find the count that fills it at its own share of threads.
  int jobs = ToFill(cores, BusyCores(share, cores));
  for (int round = 0; round < 8; ++round) {
    const int next = ToFill(cores, BusyCores(share, std::max(1, ThreadsBeside(cores, jobs))));
    if (next == jobs) break;
    jobs = next;
  }
  // A single core is never idle at the end of a batch: one per core there.
  const int perCore = cores > 1 ? std::max(1, ALoad.JobsPerCore) : 1;
  jobs *= perCore;
  if (AMachine.AvailableMemoryBytes > 0 && ALoad.MemoryBytes > 0)
    jobs = std::min<int64_t>(jobs, AMachine.AvailableMemoryBytes / 2 / ALoad.MemoryBytes);
  jobs = std::min({jobs, kMaxAutoJobs, cores * perCore, ARows});
  return std::max(1, jobs);
}

std::vector<int> CodecThreadPlan(int ACores, int AJobs, const std::vector<int64_t> &ADurationsUs) {
  std::vector<int> plan(ADurationsUs.size(), 0);
  const int running = static_cast<int>(std::min<std::size_t>(std::max(AJobs, 0), plan.size()));
  const int beside = ThreadsBeside(ACores, running);
  if (beside == 0) return plan;
  // Unknown durations count as the mean of the known ones.
  double known = 0;
  int knownCount = 0;
  for (const int64_t d : ADurationsUs)
    if (d > 0) known += static_cast<double>(d), ++knownCount;
  const double unknown = knownCount > 0 ? known / knownCount : 1.0;
  // The batch as the queue runs it: each task starts on the first lane to come free.
  std::vector<double> lanes(static_cast<std::size_t>(running), 0.0);
  std::vector<double> ends(ADurationsUs.size()), lengths(ADurationsUs.size());
  for (std::size_t i = 0; i < ADurationsUs.size(); ++i) {
    lengths[i] = ADurationsUs[i] > 0 ? static_cast<double>(ADurationsUs[i]) : unknown;
    double &lane = *std::min_element(lanes.begin(), lanes.end());
    lane += lengths[i];
    ends[i] = lane;
  }
  // From the moment the first lane runs dry, fewer conversions run than the count: a task
  // that would spend more than a quarter of its time there keeps every core. The others
  // keep the share to the end, the last ones too: two conversions ending together with
  // twice the share each took a fifth longer than with the share (more threads than
  // cores, each hand-over between them waiting for a core).
  const double tail = *std::min_element(lanes.begin(), lanes.end());
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (ends[i] - tail <= 0.25 * lengths[i]) plan[i] = beside;
  return plan;
}

int JobCount(int AConcurrentIndex, const TMachine &AMachine, const TConversionLoad &ALoad,
             int ARows) {
  if (ARows <= 0) return 0;
  if (AConcurrentIndex >= 1 && AConcurrentIndex <= kConcurrentMaxFixed)
    return std::min(AConcurrentIndex, ARows);
  return AutoJobCount(AMachine, ALoad, ARows);
}
