#include "PresetConvert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "AVProbe.h"
#include "StreamCopy.h"
#include "AddSources.h"
#include "AppPaths.h"
#include "BatchModel.h"
#include "BatchReporter.h"
#include "CliCommands.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "FailureReasons.h"
#include "FileFilters.h"
#include "IniFile.h"
#include "MissingEncoder.h"
#include "OutputNaming.h"
#include "PresetCatalogue.h"
#include "RunSettings.h"
#include "Settings.h"
#include "TaskRecords.h"

namespace cli {
namespace {

// Tasks set up at once (at least twice the number run at once).
constexpr std::size_t kRoundTasks = 16;

bool IsFolder(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// ------------------------------------------------------------------ interruption

std::atomic<int> gSignal{0};
extern "C" void OnStopSignal(int ASignal) {
  gSignal = ASignal;
}

// SIGINT and SIGTERM ask for a clean stop; a second one ends the program at once. A
// closed output pipe raises no signal: the failed write is seen and the batch stops as on
// SIGINT, instead of the program dying with its conversions half-written.
class TStopSignals {
 public:
  TStopSignals() {
    gSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &FOldInt);
    sigaction(SIGTERM, &sa, &FOldTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &FOldPipe);
  }
  ~TStopSignals() {
    sigaction(SIGINT, &FOldInt, nullptr);
    sigaction(SIGTERM, &FOldTerm, nullptr);
    sigaction(SIGPIPE, &FOldPipe, nullptr);
  }

 private:
  struct sigaction FOldInt {
  }, FOldTerm{}, FOldPipe{};
};

// ------------------------------------------------------------------ files

std::string ProgramDir() {
  char buf[4096] = {0};
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  return ExtractFileDir(path);
}

// Why a folder could not be made: the error of the path itself ("Not a directory" when a
// file stands in it), else of making its first missing part.
int WhyNotCreated(const std::string &ADir) {
  struct stat sb {};
  if (::stat(ADir.c_str(), &sb) != 0 && errno != ENOENT) return errno;
  std::string missing = ADir;
  for (std::string up = ExtractFileDir(missing); !up.empty() && up != missing;
       missing = up, up = ExtractFileDir(missing))
    if (::stat(up.c_str(), &sb) == 0) break;
  if (::mkdir(missing.c_str(), 0755) == 0) {
    ::rmdir(missing.c_str());
    return EEXIST;
  }
  return errno;
}

}  // namespace

// ------------------------------------------------------------------ setting up

std::string DefaultOutputDir() {
  const TAppPaths paths = TAppPaths::FromEnvironment(ProgramDir());
  TIniFile ini(paths.SettingsFile());
  return ReadOutputFolder(ini, paths.DefaultOutputFolder());
}

bool ResolveOutputDir(const std::string &AGiven, std::string &ADir, std::string &AError) {
  ADir = AGiven.empty() ? DefaultOutputDir() : AGiven;
  while (ADir.size() > 1 && ADir.back() == '/') ADir.pop_back();
  struct stat sb {};
  if (::stat(ADir.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
    AError = ADir + ": 这是一个文件，不是文件夹；-o 需要一个输出文件夹。";
    return false;
  }
  ForceDirectories(ADir);
  if (!DirectoryExists(ADir)) {
    AError = "无法创建输出文件夹 " + ADir + "（" + std::strerror(WhyNotCreated(ADir)) +
             "），没有转换任何文件。";
    return false;
  }
  // A folder that exists may still refuse new files (its rights, a read-only mount):
  // tried with a file of our own rather than guessed from the rights.
  std::string probe = ADir + "/.quorvel-write-check-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    AError = "无法写入输出文件夹 " + ADir + "（" + std::strerror(errno) + "），没有转换任何文件。";
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

TSourceList CollectSources(const std::vector<std::string> &APaths) {
  TSourceList list;
  std::set<std::string> seen;
  const auto take = [&](const std::string &APath, bool AFromFolder) {
    char resolved[PATH_MAX];
    const std::string key = ::realpath(APath.c_str(), resolved) ? std::string(resolved) : APath;
    if (!seen.insert(key).second) {
      list.Repeated.push_back(APath);
      return;
    }
    // The window's rule for a folder's files: only names of audio and video are taken.
    if (AFromFolder && NameKind(APath) != TNameKind::Media)
      list.NotMedia.push_back(APath);
    else
      list.Files.push_back(APath);
  };
  for (const std::string &p : APaths) {
    if (!IsFolder(p)) {
      take(p, false);
      continue;
    }
    std::vector<std::string> listed = GetFilenames(p, "*.*");
    SortNaturally(listed);
    for (const std::string &file : listed) take(file, true);
  }
  return list;
}

std::vector<std::string> ExpandSources(const std::vector<std::string> &APaths) {
  std::vector<std::string> sources;
  for (const std::string &p : APaths) {
    if (!IsFolder(p)) {
      sources.push_back(p);
      continue;
    }
    std::vector<std::string> listed = GetFilenames(p, "*.*");
    SortNaturally(listed);
    sources.insert(sources.end(), listed.begin(), listed.end());
  }
  return sources;
}

// One file given alone is added as the window adds one file; anything else as a group.
static bool IsOneFile(const TPresetConvertArgs &AArgs, const std::vector<std::string> &ASources) {
  return ASources.size() == 1 && AArgs.Sources.size() == 1 && !IsFolder(AArgs.Sources[0]);
}

bool ConfigureBatchProfile(const TPresetConvertArgs &AArgs,
                           const std::vector<std::string> &ASources, const std::string &AOutputDir,
                           TConversionProfile &AProfile, std::string &AError) {
  AProfile = TConversionProfile();
  AProfile.Reset();
  AProfile.VideoSelectType = AArgs.PresetId;
  AProfile.AFileName = IsOneFile(AArgs, ASources) ? ASources[0] : std::string();
  const TConfigureResult r = ConfigureProfile(AProfile, AOutputDir, AArgs.Choices);
  if (r) return true;
  AError = r.Error == TConfigureError::UnknownPreset
               ? "unknown preset " + std::to_string(AArgs.PresetId)
               : r.Selector + " \"" + r.Item + "\" is not offered";
  return false;
}

namespace {

// Why a source cannot be read, told as a reason of its own when the probe's text says no
// more than that the conversion failed.
TFailureReason UnreadableSource(const std::string &ASource, const std::string &AText) {
  TFailureReason why = ExplainFailure({AText, ASource, {}, true, true});
  if (why.Code == reason::kConversionFailed) {
    why.Code = reason::kSourceUnreadable;
    why.Sentence = "源文件无法读取，可能已损坏或不是音视频文件。";
  }
  return why;
}

}  // namespace

void QueueRows(TBatchModel &AModel, std::size_t AFirst, std::size_t ACount, TFFmpegQueue &AQueue,
               const TConversionProfile &AProfile, const std::string &AOutputDir,
               bool AOverwrite, std::vector<std::string> *AProtected, bool ACopyFitting) {
  const int first = static_cast<int>(AFirst);
  const int end = std::min(AModel.Count(), static_cast<int>(AFirst + ACount));
  std::vector<std::string> ownList;
  for (int row = first; row < end; ++row) ownList.push_back(AModel.Item(row).Source);
  std::vector<std::string> &protectedNames = AProtected ? *AProtected : ownList;
  const TExistingFileChoice choice =
      AOverwrite ? TExistingFileChoice::Overwrite : TExistingFileChoice::NewName;
  const bool oneFile = end - first == 1 && AProfile.AFileName == AModel.Item(first).Source;
  TAVProbe probe;
  for (int row = first; row < end; ++row) {
    const std::string source = AModel.Item(row).Source;
    // What the system says when the file cannot even be opened (missing, no right to
    // read it) is clearer than what the probe makes of it.
    if (const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::close(fd);
    } else {
      AModel.Skip(row, ExplainSourceOpenError(errno, source), false);
      continue;
    }
    // Pictures, subtitles and texts are not sources: the libraries would make a film of
    // one picture of a JPEG, and a subtitle file would fail for want of sound.
    const auto notMedia = [&](TNotAddedWhy AWhy) {
      TFailureReason why = ExplainNotMedia(source);
      why.Detail = NotAddedWords(AWhy);
      AModel.Skip(row, why, false);
    };
    if (const std::optional<TNotAdded> no = CheckSourceFile(source); no && IsNotMediaWhy(no->Why)) {
      notMedia(no->Why);
      continue;
    }
    TSourceFacts facts;
    if (std::string error; !ProbeSource(probe, source, facts, error)) {
      AModel.Skip(row, UnreadableSource(source, error), false);
      continue;
    }
    if (const std::optional<TNotAddedWhy> no = CheckOpenedSource(probe.FileHandle())) {
      notMedia(*no);
      continue;
    }
    // A copying preset decides per source what it copies and, for the sound, the file type.
    std::string note;
    const TConversionProfile profile = ProfileForSource(AProfile, facts.Codecs, &note);
    const std::string wanted =
        oneFile ? profile.Video_OutPutFileName
                : GroupOutputName(AOutputDir, source, profile.Video_OutPutFileName);
    // Outputs of this batch are protected too: two sources of the same name never
    // share (and truncate) one output.
    const std::string output = DecideOutputName(wanted, choice, protectedNames);
    // The same steps as the window's: records from the profile, checked by the queue.
    const TSourceSetUp setUp =
        SetUpSource(AQueue, source, profile, oneFile ? TAddKind::OneFile : TAddKind::Group,
                    output, ACopyFitting);
    AModel.SetUp(row, facts, setUp, note);
    if (setUp.Outcome == TSourceSetUp::TaskRefused) {
      AModel.Fail(row, {{}, {}, setUp.EngineText});
      continue;
    }
    // A file refused from here on still names the output it was to write.
    const auto fail = [&](const std::string &AEngineText, const std::string &AShown) {
      TFailureReason why = AModel.ExplainTaskFailure(row, AEngineText, output);
      why.Detail = AShown;
      AModel.Fail(row, why);
      AModel.SetOutput(row, output);
    };
    if (setUp.Outcome == TSourceSetUp::OutputRefused) {
      fail(setUp.EngineText, setUp.Error);
      continue;
    }
    protectedNames.push_back(output);
    int task = setUp.Task;
    if (!AQueue.DeferSetup) {
      // As in the window: the task was set up to check the source; it lets the files go
      // again and is queued to open them at its launch, so only running tasks hold files.
      AQueue.RemoveTask(setUp.Task);
      AQueue.DeferSetup = true;
      task = AQueue.AddTask(source, &setUp.Input);
      if (task < 0 || !AQueue.SetOutputFile(task, output, &setUp.Output)) {
        const std::string text = AQueue.LastErrMsg();
        if (task >= 0) AQueue.RemoveTask(task);
        AQueue.DeferSetup = false;
        fail(text, text);
        continue;
      }
      AQueue.DeferSetup = false;
    }
    // The queue's tasks and the model's are added in step: the task's index is the same.
    (void)AModel.AddTask(row, output);
  }
  probe.CloseFile();  // only running tasks hold files
}

std::vector<TBatchItem> QueueBatch(TFFmpegQueue &AQueue, const TConversionProfile &AProfile,
                                   const std::vector<std::string> &ASources,
                                   const std::string &AOutputDir, bool AOverwrite,
                                   std::vector<std::string> *AProtected, bool ACopyFitting) {
  TBatchModel model(static_cast<int>(ASources.size()));
  std::vector<int> rows;
  for (const std::string &source : ASources) {
    TBatchItem item;
    item.Source = source;
    rows.push_back(model.Add(item, {}, {}));
  }
  model.BeginBatch(rows);
  QueueRows(model, 0, ASources.size(), AQueue, AProfile, AOutputDir, AOverwrite, AProtected,
            ACopyFitting);
  std::vector<TBatchItem> items;
  for (int row = 0; row < model.Count(); ++row) items.push_back(model.Item(row));
  return items;
}

// ------------------------------------------------------------------ the run

namespace {

bool WorkersWanted() {
  const char *workers = std::getenv("QUORVEL_WORKERS");
  return !workers || std::strcmp(workers, "0") != 0;
}

// As in the window: each conversion in a worker process, so that a file that crashes or
// hangs the libraries fails alone, and one whose memory runs away is ended. The workers
// serve every round. QUORVEL_WORKERS=0 keeps the conversions in this process (to measure
// what the isolation costs).
void UseWorkers(TFFmpegQueue &AQueue, const TConversionLoad &ALoad) {
  AQueue.TriggerEventInMainThread = false;
  if (WorkersWanted()) {
    AQueue.RunMode = TCustomFFmpegQueue::TRunMode::Processes;
    // The worker opens the files; this process only probes and follows (a task that
    // falls back to this process converts here with the libraries already loaded).
    AQueue.DeferSetup = true;
  }
  AQueue.KeepWorkers = true;
  AQueue.WorkerLimits.MemoryBytes = WorkerMemoryBound(ALoad);
}

// Conversions that run beside others share the cores out, as in the window.
void ShareCores(TFFmpegQueue &AQueue, const TBatchModel &AModel, int ACores, int AJobs) {
  std::vector<int64_t> durations(static_cast<std::size_t>(AQueue.TasksCount()), -1);
  for (int task = 0; task < std::min(AModel.TaskCount(), AQueue.TasksCount()); ++task)
    durations[static_cast<std::size_t>(task)] =
        AModel.Item(AModel.RowOfTask(task)).Facts.DurationUs;
  const std::vector<int> plan = CodecThreadPlan(ACores, AJobs, durations);
  for (std::size_t t = 0; t < plan.size(); ++t) AQueue.SetCodecThreads(static_cast<int>(t), plan[t]);
}

// What a copying preset does not copy, and where a copied cut starts, said before the run
// (the window's options dialog says the same).
void NoteBeforeRun(const TBatchModel &AModel, const TConversionProfile &AProfile,
                   const TPresetConvertArgs &AArgs, std::ostream &AErr) {
  for (const int row : AModel.TaskRows()) {
    const TBatchItem &item = AModel.Item(row);
    std::string note = item.CopyNote;
    if (AProfile.Video_StreamHandling == "copy" && !AArgs.Choices.CutStart.empty())
      note += kCopyCutNote;
    if (!note.empty()) AErr << "quorvel-cli: " << item.Source << ": " << note << "\n";
  }
}

// Runs the queued tasks until the batch ends; a stop cause seen on the way (AStopCause,
// non-zero) stops the queue cleanly. Returns that cause, or 0.
int RunRound(TFFmpegQueue &AQueue, TBatchReporter &AReporter, int AJobs,
             const std::function<int()> &AStopCause) {
  std::mutex doneLock;
  std::condition_variable doneCond;
  bool done = false;
  std::atomic<bool> stopRequested{false};
  int stoppedBy = 0;
  AQueue.OnProgress = [&](TCustomFFmpegQueue *, TProgressInfo *AInfo) {
    AReporter.Progress(*AInfo, AInfo->FileIndex < 0);
  };
  AQueue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex >= 0) {
      AReporter.Terminated(AInfo, stopRequested);
      return;
    }
    std::lock_guard<std::mutex> g(doneLock);
    done = true;
    doneCond.notify_all();
  };
  if (AQueue.TasksCount() > 0) {
    AQueue.Start(std::min(AJobs, AQueue.TasksCount()));
    std::unique_lock<std::mutex> g(doneLock);
    while (!done) {
      doneCond.wait_for(g, std::chrono::milliseconds(50));
      if (stoppedBy == 0 && (stoppedBy = AStopCause()) != 0) {
        stopRequested = true;
        g.unlock();
        AQueue.Stop(false);
        g.lock();
      }
    }
  }
  AQueue.ClearTasks();  // closes every output; unstarted ones leave no empty file
  AQueue.DropHandlers();  // they hold this round's locals
  return stoppedBy;
}

}  // namespace

int RunPresetConvert(const std::vector<std::string> &AArgs, const TBatchConsole &AConsole) {
  TPresetConvertArgs args;
  std::string error;
  if (!ParsePresetConvertArgs(AArgs, args, error)) {
    AConsole.Err << "quorvel-cli: " << error << "\n" << PresetConvertUsage();
    return kExitUsage;
  }
  // The filtering library, a fifth of this process's memory with what it pulls in, comes
  // only with a conversion in this process that filters (without workers); with workers
  // this process only probes.
  if (!LoadLibrariesBesideProgram(kConvertLibraries, error)) {
    AConsole.Err << "quorvel-cli: " << error << "\n";
    return kExitFailed;
  }
  std::string outputDir;
  if (!ResolveOutputDir(args.OutputDir, outputDir, error)) {
    AConsole.Err << "quorvel-cli: " << error << "\n";
    return kExitFailed;
  }
  const TSourceList list = CollectSources(args.Sources);
  const std::vector<std::string> &sources = list.Files;
  TConversionProfile profile;
  if (!sources.empty() && !ConfigureBatchProfile(args, sources, outputDir, profile, error)) {
    AConsole.Err << "quorvel-cli: " << error << "\n";
    return kExitUsage;
  }

  TStopSignals signals;
  // A row for every file, as the window's list has: the files of folders that are not
  // media come first, skipped at once; the sources are set up a round at a time.
  const std::size_t offset = list.NotMedia.size();
  TBatchModel model(static_cast<int>(offset + sources.size()));
  std::vector<int> rows;
  for (const std::vector<std::string> *files : {&list.NotMedia, &sources})
    for (const std::string &file : *files) {
      TBatchItem item;
      item.Source = file;
      rows.push_back(model.Add(item, {}, {}));
    }
  model.BeginBatch(rows);
  for (std::size_t row = 0; row < offset; ++row)
    model.Skip(static_cast<int>(row), ExplainNotMedia(list.NotMedia[row]), true);
  TBatchReporter reporter(AConsole, args.Json, model);
  for (const std::string &again : list.Repeated)
    reporter.Note("quorvel-cli: " + again + ": 重复给出，只转换一次。");
  if (sources.empty()) reporter.Note("quorvel-cli: 在该目录没有发现可以用的视频或音频文件！");
  reporter.BeginRound(0, offset);
  // Why the batch stopped early: the signal, or SIGPIPE for an output whose reader went.
  const std::function<int()> stopCause = [&]() -> int {
    if (gSignal != 0) return gSignal;
    return reporter.OutputClosed() ? SIGPIPE : 0;
  };
  int stoppedBy = 0;
  std::size_t first = 0;
  if (!sources.empty()) {
    // Without --jobs, as many at once as the window's "自动" runs for this list.
    const TMachine machine = ThisMachine();
    const TConversionLoad load =
        ListLoad({BuildOutputOptions(outputDir + "/estimate", profile, TAddKind::Group)});
    const int jobs = std::max(1, args.Jobs > 0 ? args.Jobs
                                               : JobCount(kConcurrentAuto, machine, load,
                                                          static_cast<int>(sources.size())));
    // A long list is checked and run a round at a time, so that the first conversions
    // start while later files are still to be checked; no task holds a file before its
    // launch (QueueBatch).
    const std::size_t round =
        std::max<std::size_t>(kRoundTasks, 2 * static_cast<std::size_t>(jobs));
    std::vector<std::string> protectedNames = sources;
    TFFmpegQueue queue;
    UseWorkers(queue, load);
    for (; first < sources.size() && stoppedBy == 0; first += round) {
      if ((stoppedBy = stopCause()) != 0) break;
      const std::size_t count = std::min(round, sources.size() - first);
      model.DropTasks();  // the queue's tasks of the last round are gone
      QueueRows(model, offset + first, count, queue, profile, outputDir, args.Overwrite,
                &protectedNames, args.CopyFitting);
      ShareCores(queue, model, machine.Cores, jobs);
      NoteBeforeRun(model, profile, args, AConsole.Err);
      reporter.BeginRound(offset + first, count);
      for (int t = 0; t < queue.TasksCount(); ++t)
        queue.Task(t)->KeepFailedOutputs = args.KeepFailed;
      stoppedBy = RunRound(queue, reporter, jobs, stopCause);
      // A failed or stopped conversion has already removed its part file; its final name
      // was never written, so whatever has that name is not ours to remove.
      reporter.CloseUnreported(offset + first, count);
    }
  }
  if (stoppedBy == 0) stoppedBy = stopCause();
  reporter.CloseUnreported(offset + first, sources.size());  // the rounds a stop left out
  if (stoppedBy == SIGPIPE)
    reporter.Note("quorvel-cli: 输出已被关闭（管道的读取端已退出），转换已停止。");
  reporter.Summary(stoppedBy != 0);

  if (stoppedBy == SIGINT) return kExitInterrupted;
  if (stoppedBy == SIGPIPE) return kExitOutputClosed;
  if (stoppedBy != 0) return 128 + stoppedBy;
  return BatchExitStatus(model.BatchCounts());
}

}  // namespace cli
