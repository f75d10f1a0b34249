// A batch of eight 1280x720 clips of 10 s, converted by the window's own set-up (records
// from the profile, the queue, the run settings) with "自动" and with "1个文件", by the
// ffmpeg tool one file after another, two at a time and as many at a time as "自动" runs
// (when that is more than two), and by HandBrakeCLI one after another where it is
// installed (x264 at preset 2803's size, rate and bit rates), for presets 100, 2803 and
// 200. Every command runs as its own process group, measured from a small launcher: wall
// time, CPU time (user + system of everything it waited for) and the peak of the
// resident memory of all its processes together, sampled every 10 ms. The medians of the
// rounds are printed with their ratios, and the load of the machine before, during and
// after.
//
//   bench_batch [rounds=3] [clips=8]
//
// Fewer clips give a quick look on a busy machine; the figures to quote are those of
// eight clips and three rounds or more on an idle one.
//
// "自动" runs the conversions that go beside others with a share of the cores for their
// codecs (app/core/RunSettings.cpp, CodecThreadPlan); the line "自动, codecs on all cores"
// is the same count with the codecs' threads left to the libraries, for comparison.
//
// It also measures how each preset's conversion uses threads ("thread use"): one file
// converted in a process of its own, with the CPU time of the thread that drives the
// conversion beside that of the whole process. The share of the work done elsewhere (by
// encoder and decoder threads) is what "自动" counts on, see app/core/RunSettings.cpp.
//
// Internal modes, run by the benchmark itself:
//   bench_batch --run <preset> <auto|auto-all|1..10> <output folder> <report file> <sources...>
//   bench_batch --threads <preset> <source> <output folder> <report file>
//   bench_batch --spin <seconds> <report file>
//
// "--spin" is the machine's ceiling for CPU ÷ wall: one thread per core, each only
// counting, for as long as the batch before it took from "开始". On a virtual machine the
// host takes its share of the cores now and then, and no program gets more than that.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AVProbe.h"
#include "ConversionProfile.h"
#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "JobSlots.h"
#include "Launcher.h"
#include "MediaFixtures.h"
#include "OptionRules.h"
#include "OutputNaming.h"
#include "ProgressCells.h"
#include "RunSettings.h"
#include "TaskRecords.h"

namespace fs = std::filesystem;

namespace {

using qvbench::LoadAverage;
using qvbench::OnPath;
using qvbench::ReadAll;
using qvbench::Spawn;
using qvbench::TRun;

// ------------------------------------------------------------------ the window's set-up

// The profile as the options dialog leaves it when its preselected items are confirmed.
TConversionProfile PresetProfile(int APreset, const std::string &AOutDir) {
  TConversionProfile profile;
  profile.Reset();
  profile.VideoSelectType = APreset;
  if (!ConfigureProfile(profile, AOutDir, TChosenOptions{})) {
    std::fprintf(stderr, "preset %d cannot be configured\n", APreset);
    std::exit(2);
  }
  return profile;
}

double ThreadCpu(int AWho) {
  rusage u{};
  getrusage(AWho, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Adds the sources as the window's "添加多个文件" does and starts them as "开始" does: the
// rows' records in the slots, every row a task set up at its launch, the run settings'
// count, progress reports delivered to a main-thread loop that writes the row's cells.
int RunWindowBatch(int APreset, const std::string &AConcurrent, const std::string &AOutDir,
                   const std::string &AReport, const std::vector<std::string> &ASources) {
  if (!FFLoader().Load(kQueueLibraries)) return 2;
  const TConversionProfile profile = PresetProfile(APreset, AOutDir);
  TJobSlots slots;
  std::vector<std::string> taken = ASources;
  std::vector<int64_t> durations;
  for (const std::string &source : ASources) {
    // The window probes each file it adds; the batch weighs its rows by their durations.
    TAVProbe probe;
    if (!probe.LoadFile(source, "")) return 2;
    durations.push_back(probe.FileStreamInfo().Duration);
    const TInputOptions input = BuildInputOptions(source, profile);
    const std::string name =
        DecideOutputName(GroupOutputName(AOutDir, source, profile.Video_OutPutFileName),
                         TExistingFileChoice::NewName, taken);
    taken.push_back(name);
    if (slots.Store(input, BuildOutputOptions(name, profile, TAddKind::Group)) < 0) return 2;
  }

  TQueuedMainThreadCaller caller;
  SetMainThreadCaller(&caller);
  TFFmpegQueue queue;
  queue.Verbose = -1;
  std::vector<TRowProgress> rows(ASources.size());
  std::atomic<bool> ended{false};
  std::atomic<int> failed{0};
  queue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    const TProgressCells cells = rows[static_cast<std::size_t>(AInfo->TaskIndex)].Report(
        AInfo->CurrentDuration, AInfo->TotalDuration, AInfo->CurrentSize);
    (void)cells;
  };
  queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex < 0) {
      // Through the main thread, which wakes for it as the window's would.
      caller.Post([&ended] { ended = true; });
    } else if (!AInfo.Finished) {
      std::fprintf(stderr, "row %d: %s\n", AInfo.TaskIndex, AInfo.ExceptionMsg.c_str());
      ++failed;
    }
  };
  queue.DeferSetup = true;
  std::vector<TOutputOptions> outputs;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slots.Marker(slot) != kSlotFull) continue;
    const TInputOptions &input = slots.IO1[static_cast<std::size_t>(slot)];
    const TOutputOptions &output = slots.OO1[static_cast<std::size_t>(slot)];
    const int t = queue.AddTask(input.FileName, &input);
    const std::string path =
        RebuildOutputName(AOutDir, output.FileName, TExistingFileChoice::NewName, ASources);
    if (t < 0 || !queue.SetOutputFile(t, path, &output)) return 2;
    outputs.push_back(output);
  }
  queue.DeferSetup = false;
  // "auto-all": "自动" with the codecs' threads the libraries choose for every task, to
  // show what sharing the cores out among the conversions gives.
  const bool shareCores = AConcurrent != "auto-all";
  const int index = AConcurrent.rfind("auto", 0) == 0 ? kConcurrentAuto : std::atoi(AConcurrent.c_str());
  const int jobs = JobCount(index, ThisMachine(), ListLoad(outputs), queue.TasksCount());
  const std::vector<int> plan = CodecThreadPlan(ThisMachine().Cores, jobs, durations);
  for (std::size_t t = 0; shareCores && t < plan.size(); ++t)
    queue.SetCodecThreads(static_cast<int>(t), plan[t]);
  // The batch itself, from "开始" to its end: the window has loaded the libraries and
  // probed the files long before.
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = ThreadCpu(RUSAGE_SELF);
  queue.Start(jobs);
  // Served as they come, as the window's event loop does: a loop that looked every
  // millisecond would take the cores' time slices from the conversions.
  while (!ended) {
    caller.WaitForMessages(std::chrono::milliseconds(100));
    caller.PumpMessages();
  }
  std::ofstream(AReport) << jobs << " " << ThreadsBeside(ThisMachine().Cores, jobs) << " "
                         << std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                          start)
                                .count()
                         << " " << ThreadCpu(RUSAGE_SELF) - cpuBefore << "\n";
  queue.ClearTasks();
  SetMainThreadCaller(nullptr);
  return failed == 0 ? 0 : 1;
}

// One conversion run in this thread (the queue's direct mode): the thread's own CPU
// time against the process's.
int MeasureThreadUse(int APreset, const std::string &ASource, const std::string &AOutDir,
                     const std::string &AReport) {
  if (!FFLoader().Load(kQueueLibraries)) return 2;
  const TConversionProfile profile = PresetProfile(APreset, AOutDir);
  const TInputOptions input = BuildInputOptions(ASource, profile);
  const std::string name = GroupOutputName(AOutDir, ASource, profile.Video_OutPutFileName);
  const TOutputOptions output = BuildOutputOptions(name, profile, TAddKind::Group);
  TFFmpegQueue queue;
  queue.Verbose = -1;
  if (queue.AddTask(ASource, &input) != 0 || !queue.SetOutputFile(0, name, &output)) return 2;
  bool finished = false;
  queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex == 0) finished = AInfo.Finished;
  };
  const double self = ThreadCpu(RUSAGE_SELF), thread = ThreadCpu(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  queue.Start(0);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double all = ThreadCpu(RUSAGE_SELF) - self, own = ThreadCpu(RUSAGE_THREAD) - thread;
  std::ofstream(AReport) << wall << " " << all << " " << own << "\n";
  return finished ? 0 : 1;
}

// One thread per core counting for ASeconds: the CPU ÷ wall the machine gives to work that
// never waits.
int SpinCeiling(double ASeconds, const std::string &AReport) {
  const int cores = ThisMachine().Cores;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(ASeconds);
  const double cpuBefore = ThreadCpu(RUSAGE_SELF);
  std::vector<std::thread> spinners;
  for (int c = 0; c < cores; ++c)
    spinners.emplace_back([until] {
      volatile uint64_t n = 0;
      while (std::chrono::steady_clock::now() < until)
        for (int i = 0; i < 10000; ++i) n = n + 1;
    });
  for (std::thread &t : spinners) t.join();
  std::ofstream(AReport)
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " "
      << ThreadCpu(RUSAGE_SELF) - cpuBefore << "\n";
  return 0;
}

// ------------------------------------------------------------------ the benchmark

struct TPresetJob {
  int Id;
  const char *Ext;
  std::vector<std::string> Tool;  // the preset's settings as tool arguments
};

// "libx264-default" is x264's medium preset, the tool's default; libfaac is served by the
// built-in aac encoder.
const std::vector<TPresetJob> kJobs = {
    {100,
     "avi",
     {"-c:v", "mpeg4", "-vtag", "XVID", "-b:v", "816k", "-r", "25", "-c:a", "libmp3lame", "-b:a",
      "128k", "-ar", "44100", "-ac", "2"}},
    {2803,
     "mp4",
     {"-c:v", "libx264", "-s", "800x600", "-b:v", "1500k", "-r", "29.97", "-c:a", "aac", "-b:a",
      "128k", "-ar", "48000", "-ac", "2"}},
    {200, "mp3", {"-vn", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2"}},
};

std::vector<std::string> ToolBatch(const TPresetJob &AJob, const std::string &ABatchDir,
                                   const std::string &AOutDir, int AParallel) {
  std::string args;
  for (const std::string &a : AJob.Tool) args += " " + a;
  return {"sh", "-c",
          "ls " + ABatchDir + "/*.mp4 | xargs -P " + std::to_string(AParallel) +
              " -I{} sh -c 'ffmpeg -nostdin -loglevel error -y -i {}" + args + " " + AOutDir +
              "/$(basename {} .mp4)." + AJob.Ext + "'"};
}

// HandBrakeCLI for preset 2803: x264 at 800x600, 1500 kbit/s, 29.97 fps, AAC 128 kbit/s
// 48 kHz stereo, one file after another.
std::vector<std::string> HandBrakeBatch(const std::string &ABatchDir, const std::string &AOutDir) {
  return {"sh", "-c",
          "for f in " + ABatchDir + "/*.mp4; do HandBrakeCLI -i \"$f\" -o " + AOutDir +
              "/$(basename \"$f\") -e x264 -b 1500 -w 800 -l 600 -r 29.97 --cfr -E av_aac -B 128 "
              "-R 48 -6 stereo 2>/dev/null || exit 1; done"};
}

TRun Median(std::vector<TRun> ARuns) {
  std::sort(ARuns.begin(), ARuns.end(),
            [](const TRun &a, const TRun &b) { return a.Wall < b.Wall; });
  return ARuns[ARuns.size() / 2];
}

void Line(const char *AName, const TRun &ARun, const TRun &ASerialTool, const TRun *ASameCount) {
  std::printf("  %-24s %7.2f %7.2f %6.2f %8.0f | %6.3f", AName, ARun.Wall, ARun.Cpu,
              ARun.Cpu / ARun.Wall, ARun.PeakKb / 1024.0, ARun.Wall / ASerialTool.Wall);
  if (ASameCount)
    std::printf(" %6.3f", double(ARun.PeakKb) / ASameCount->PeakKb);
  else
    std::printf(" %6s", "");
  std::printf("\n");
}

int Benchmark(int ARounds, int AClips, const std::string &ASelf) {
  qvbench::StartLauncher();
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const std::string source = qvtest::Fixture(qvtest::TFixture::Large720p);
  const std::string work = qvtest::FixtureDir() + "/batchbench";
  const std::string batch = work + "/sources", out = work + "/out", reports = work + "/reports";
  fs::create_directories(batch);
  fs::create_directories(reports);
  std::vector<std::string> files;
  for (int i = 0; i < AClips; ++i) {
    files.push_back(batch + "/clip" + std::to_string(i) + ".mp4");
    fs::copy_file(source, files.back(), fs::copy_options::overwrite_existing);
  }
  const bool handBrake = OnPath("HandBrakeCLI");
  const TMachine machine = ThisMachine();
  std::printf("batch of %d clips (1280x720, 25 fps, 10 s, H.264 + AAC); median of %d rounds\n",
              AClips, ARounds);
  std::printf("machine: %d cores, %.1f GiB available; load before: %s\n", machine.Cores,
              machine.AvailableMemoryBytes / double(1 << 30), LoadAverage().c_str());
  if (!handBrake) std::printf("HandBrakeCLI: not installed, not measured\n");

  const auto fresh = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
  };

  std::printf(
      "\nthread use of one conversion (wall s, CPU s, cores busy, share off the "
      "converting thread; peak memory of the process and the estimate \"自动\" uses)\n");
  for (const TPresetJob &j : kJobs) {
    std::vector<double> walls, cpus, shares, peaks;
    for (int r = 0; r < ARounds; ++r) {
      fresh();
      const std::string report = reports + "/threads";
      const TRun run = Spawn({ASelf, "--threads", std::to_string(j.Id), files[0], out, report});
      double wall = 0, all = 0, own = 0;
      std::istringstream(ReadAll(report)) >> wall >> all >> own;
      walls.push_back(wall);
      cpus.push_back(all);
      shares.push_back(all > 0 ? 1.0 - own / all : 0);
      peaks.push_back(run.PeakKb / 1024.0);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::sort(shares.begin(), shares.end());
    std::sort(peaks.begin(), peaks.end());
    const std::size_t m = walls.size() / 2;
    const TConversionProfile profile = PresetProfile(j.Id, out);
    const TConversionLoad estimate =
        ConversionLoad(BuildOutputOptions(out + "/estimate", profile, TAddKind::Group));
    std::printf("  preset %-5d %7.2f %7.2f %6.2f %6.2f %8.0f MiB (estimate %.0f MiB)\n", j.Id,
                walls[m], cpus[m], cpus[m] / walls[m], shares[m], peaks[m],
                estimate.MemoryBytes / double(1 << 20));
  }

  std::printf("\n  %-24s %7s %7s %6s %8s | %6s %6s\n", "batch", "wall s", "CPU s", "CPU/w",
              "peak MiB", "/tool1", "mem/ff");
  for (const TPresetJob &j : kJobs) {
    std::map<std::string, std::vector<TRun>> runs;
    int autoJobs = 0, autoThreads = 0;
    std::vector<std::pair<double, double>> fromStart;  // "自动": wall and CPU from "开始"
    std::vector<double> ceilings;  // CPU ÷ wall of the cores spinning right after it
    std::vector<std::string> loads;
    for (int r = 0; r < ARounds; ++r) {
      // Interleaved, so that a change of the machine's load touches every configuration.
      for (const char *concurrent : {"auto", "auto-all", "1"}) {
        fresh();
        const std::string report = reports + "/jobs";
        std::vector<std::string> args = {ASelf,      "--run", std::to_string(j.Id),
                                         concurrent, out,     report};
        args.insert(args.end(), files.begin(), files.end());
        runs[concurrent].push_back(Spawn(args));
        if (std::string(concurrent) == "auto") {
          double wall = 0, cpu = 0;
          std::istringstream(ReadAll(report)) >> autoJobs >> autoThreads >> wall >> cpu;
          fromStart.emplace_back(wall, cpu);
          const std::string spinReport = reports + "/spin";
          Spawn({ASelf, "--spin", std::to_string(wall), spinReport});
          double spinWall = 0, spinCpu = 0;
          std::istringstream(ReadAll(spinReport)) >> spinWall >> spinCpu;
          ceilings.push_back(spinWall > 0 ? spinCpu / spinWall : 0);
        }
      }
      // The tool one by one, two at a time, and as many at a time as "自动" ran when that
      // is more (its memory is what ours compares with).
      std::vector<int> parallels = {1, 2};
      if (autoJobs > 2) parallels.push_back(autoJobs);
      for (int parallel : parallels) {
        fresh();
        runs["tool" + std::to_string(parallel)].push_back(
            Spawn(ToolBatch(j, batch, out, parallel)));
      }
      if (handBrake && j.Id == 2803) {
        fresh();
        runs["hb"].push_back(Spawn(HandBrakeBatch(batch, out)));
      }
      loads.push_back(LoadAverage().substr(0, 4));
    }
    const TRun qvAuto = Median(runs["auto"]), qvOne = Median(runs["1"]);
    const TRun tool1 = Median(runs["tool1"]), tool2 = Median(runs["tool2"]);
    std::printf("preset %d (1-minute load after each round:", j.Id);
    for (const std::string &l : loads) std::printf(" %s", l.c_str());
    std::printf(")\n");
    const std::string autoName =
        "自动 (" + std::to_string(autoJobs) + " at once" +
        (autoThreads > 0 ? ", " + std::to_string(autoThreads) + " thr" : std::string()) + ")";
    const std::string toolAuto = "tool" + std::to_string(autoJobs);
    const TRun toolSame = runs.count(toolAuto) ? Median(runs[toolAuto]) : TRun{};
    Line(autoName.c_str(), qvAuto, tool1, runs.count(toolAuto) ? &toolSame : nullptr);
    Line("自动, codecs on all cores", Median(runs["auto-all"]), tool1,
         runs.count(toolAuto) ? &toolSame : nullptr);
    Line("1个文件", qvOne, tool1, &tool1);
    Line("ffmpeg, one after another", tool1, tool1, &tool1);
    Line("ffmpeg, two at a time", tool2, tool1, &tool2);
    if (autoJobs > 2) {
      const std::string name = "ffmpeg, " + std::to_string(autoJobs) + " at a time";
      Line(name.c_str(), toolSame, tool1, &toolSame);
    }
    if (!runs["hb"].empty()) Line("HandBrakeCLI, one by one", Median(runs["hb"]), tool1, nullptr);
    std::printf("  自动 / 1个文件 wall: %.3f\n", qvAuto.Wall / qvOne.Wall);
    std::vector<double> busy, ofCeiling;
    for (std::size_t r = 0; r < fromStart.size(); ++r) {
      busy.push_back(fromStart[r].second / fromStart[r].first);
      ofCeiling.push_back(ceilings[r] > 0 ? busy.back() / ceilings[r] : 0);
    }
    std::sort(fromStart.begin(), fromStart.end());
    const auto &[wall, cpu] = fromStart[fromStart.size() / 2];
    std::printf("  自动 from 开始 to the end (libraries loaded, files probed): %.2f s, CPU %.2f s, "
                "CPU/w %.2f\n",
                wall, cpu, cpu / wall);
    std::printf("  CPU/w from 开始, each round:");
    for (const double b : busy) std::printf(" %.2f", b);
    std::printf("\n  the machine's ceiling right after (%d threads counting as long), each round:",
                machine.Cores);
    for (const double c : ceilings) std::printf(" %.2f", c);
    std::sort(busy.begin(), busy.end());
    std::sort(ceilings.begin(), ceilings.end());
    std::sort(ofCeiling.begin(), ofCeiling.end());
    std::printf("\n  median CPU/w from 开始 %.2f, of the ceiling %.2f, share of the ceiling %.3f\n",
                busy[busy.size() / 2], ceilings[ceilings.size() / 2],
                ofCeiling[ofCeiling.size() / 2]);
  }
  std::printf("\nload after: %s\n", LoadAverage().c_str());
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 5 && args[0] == "--run")
    return RunWindowBatch(std::atoi(args[1].c_str()), args[2], args[3], args[4],
                          {args.begin() + 5, args.end()});
  if (args.size() == 3 && args[0] == "--spin")
    return SpinCeiling(std::atof(args[1].c_str()), args[2]);
  if (args.size() == 5 && args[0] == "--threads")
    return MeasureThreadUse(std::atoi(args[1].c_str()), args[2], args[3], args[4]);
  const int rounds = args.empty() ? 3 : std::max(1, std::atoi(args[0].c_str()));
  const int clips = args.size() < 2 ? 8 : std::max(1, std::atoi(args[1].c_str()));
  return Benchmark(rounds, clips, fs::canonical("/proc/self/exe").string());
}
