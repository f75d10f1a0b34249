// The task queue's component state and the set-up of tasks from option records.
#include "FFmpegQueue.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <utility>

#include "../FFUtils/FFUtils.h"
#include "../FFmpegLoader/FFmpegLoader.h"
#include "StreamIO.h"

namespace {

// One name=value line of option text. Name keeps the case it was written in: callers lower it only
// for matching, and lines sent back into ExtOptions are rebuilt from the original spelling.
struct TOptionLine {
  std::string Name;  // as written
  std::string Value;
};

// Each byte goes through unsigned char before std::tolower, because passing a negative char value
// (bytes above 127) to tolower is undefined.
std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

// ExtOptions text as lines name=value; lines without a name are skipped.
std::vector<TOptionLine> ReadOptionLines(const std::string &AText) {
  // Splits the normalised text at '\n' and cuts each line at its first '='. "vf=scale=1:2" gives
  // Name "vf" and Value "scale=1:2". A line without '=' gives an empty Value. A line starting with
  // '=' has an empty name and is dropped.
  std::vector<TOptionLine> lines;
  const std::string text = NormalizeOptionText(AText);
  size_t pos = 0;
  // "<=" lets a last line without a trailing newline still be read. For "a=1\nb" the first pass
  // reads "a=1" and moves pos to 4; the second finds no '\n', reads "b" and moves pos to 6, which
  // ends the loop. Empty text runs once with an empty line, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    TOptionLine l;
    l.Name = eq == std::string::npos ? line : line.substr(0, eq);
    l.Value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (!l.Name.empty()) lines.push_back(std::move(l));
  }
  return lines;
}

// Exact, case-sensitive match; callers lower the name first.
bool OneOf(const std::string &AName, std::initializer_list<const char *> ANames) {
  for (const char *n : ANames)
    if (AName == n) return true;
  return false;
}

// The whole trimmed value must be one base-10 integer, or the result is NOPTS, which callers treat
// as "not set". "12abc" stops at 2 of 5 characters and gives NOPTS. An empty text makes stoll
// throw invalid_argument, and a too-large number throws out_of_range; both also give NOPTS.
int64_t ReadTime(const std::string &AValue) {
  try {
    size_t used = 0;
    const std::string v = Trim(AValue);
    const long long t = std::stoll(v, &used, 10);
    return used == v.size() ? static_cast<int64_t>(t) : NOPTS;
  } catch (const std::exception &) {
    return NOPTS;
  }
}

// The name=value list of SetOutputFile: defaults ("def_acodec" …) and queued lines.
class TDefaults {
 public:
  // Returns the first entry of that name. A missing name and an empty value both give "", so
  // callers cannot tell them apart.
  [[nodiscard]] std::string Value(const std::string &AName) const {
    for (const auto &e : FEntries)
      if (e.first == AName) return e.second;
    return {};
  }
  [[nodiscard]] bool Has(const std::string &AName) const {
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [&](const auto &e) { return e.first == AName; });
  }
  // Duplicates are kept in insertion order; Hand consumes them first-in, first-out.
  void Add(const std::string &AName, const std::string &AValue) {
    FEntries.emplace_back(AName, AValue);
  }
  // An empty record field adds nothing, so a later ExtOptions line can still supply that default.
  void AddDefault(const std::string &AName, const std::string &AValue) {
    if (!AValue.empty()) Add(AName, AValue);
  }
  // Hands the engine the first queued line of AName (using it up), or the default.
  void Hand(TCustomFFmpeg &AEngine, const std::string &AName) {
    // The function returns right after the erase, because erase invalidates the iterator. With
    // queued vcodec=a and vcodec=b, the first call hands "a", the second "b", and a third falls
    // back to def_vcodec.
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
      if (it->first == AName) {
        const std::string value = it->second;
        FEntries.erase(it);
        AEngine.SetOption(AName, value);
        return;
      }
    // An empty default means "not set": giving the engine an empty frame size or codec
    // would fail an output that is already open.
    const std::string def = Value("def_" + AName);
    if (!def.empty()) AEngine.SetOption(AName, def);
  }

 private:
  std::vector<std::pair<std::string, std::string>> FEntries;
};

// Records the arguments of one input set-up. The options record is copied, and HasOptions tells
// "no record" apart from a default one.
worker::TSetupCall InputCall(const std::string &AFileName, const TInputOptions *AOptions) {
  worker::TSetupCall c;
  c.Input = true;
  c.FileName = AFileName;
  c.HasOptions = AOptions != nullptr;
  if (AOptions) c.InputOptions = *AOptions;
  return c;
}

worker::TSetupCall OutputCall(const std::string &AFileName, const TOutputOptions *AOptions) {
  worker::TSetupCall c;
  c.Input = false;
  c.FileName = AFileName;
  c.HasOptions = AOptions != nullptr;
  if (AOptions) c.OutputOptions = *AOptions;
  return c;
}

}  // namespace

// ---------------------------------------------------------------- TFFmpeg

TFFmpeg::TFFmpeg(int AMaxFiles)
    : TCustomFFmpeg(AMaxFiles),
      FAVProbes(AMaxFiles),
      FInputOptions(AMaxFiles),
      FOutputOptions(AMaxFiles) {
  // Opens file names that were registered as streams through the stream layer; the first entry
  // with that name wins. Any other name gets nullptr.
  CustomIOOpener = [this](const std::string &AFileName, bool AWrite) -> std::shared_ptr<TCustomIO> {
    for (const auto &s : FStreams)
      if (s.first == AFileName) return OpenStreamIO(*s.second, AWrite);
    return nullptr;
  };
}

// Removing any earlier entry first keeps at most one stream per name. Only the pointer is kept;
// nothing here frees the stream.
void TFFmpeg::AddStream(const std::string &AFileName, TStream *AStream) {
  RemoveStream(AFileName);
  FStreams.emplace_back(AFileName, AStream);
}

void TFFmpeg::RemoveStream(const std::string &AFileName) {
  FStreams.erase(std::remove_if(FStreams.begin(), FStreams.end(),
                                [&](const auto &s) { return s.first == AFileName; }),
                 FStreams.end());
}

TFFmpeg::~TFFmpeg() {
  // The run must be over before the probes that borrow its containers go.
  Stop(true);
  // Each probe drops its borrowed input context before the probes themselves are destroyed.
  for (auto &p : FAVProbes)
    if (p) p->SetFileHandle(nullptr);
  FAVProbes.clear();
  FInputOptions.clear();
  FOutputOptions.clear();
}

// An index out of range gives nullptr rather than an exception, unlike the Store… methods, whose
// at() throws std::out_of_range.
const TInputOptions *TFFmpeg::InputOptions(int AIndex) const {
  return AIndex >= 0 && AIndex < FMaxFiles ? FInputOptions[AIndex].get() : nullptr;
}

const TOutputOptions *TFFmpeg::OutputOptions(int AIndex) const {
  return AIndex >= 0 && AIndex < FMaxFiles ? FOutputOptions[AIndex].get() : nullptr;
}

// The slot owns a copy of the record, so the caller's record may go away. A null pointer empties
// the slot.
void TFFmpeg::StoreInputOptions(int AIndex, const TInputOptions *AOptions) {
  FInputOptions.at(AIndex) = AOptions ? std::make_unique<TInputOptions>(*AOptions) : nullptr;
}

void TFFmpeg::StoreOutputOptions(int AIndex, const TOutputOptions *AOptions) {
  FOutputOptions.at(AIndex) = AOptions ? std::make_unique<TOutputOptions>(*AOptions) : nullptr;
}

// The probe is created on first use, from the factory or, when the factory is empty, as a
// TBorrowedContextProbe. Later calls return the same probe and ignore their factory.
TQueueProbe &TFFmpeg::AVProbe(int AIndex, const TQueueProbeFactory &AFactory) {
  auto &slot = FAVProbes.at(AIndex);
  if (!slot) slot = AFactory ? AFactory() : std::make_unique<TBorrowedContextProbe>();
  return *slot;
}

TQueueProbe *TFFmpeg::ExistingAVProbe(int AIndex) const {
  return AIndex >= 0 && AIndex < FMaxFiles ? FAVProbes[AIndex].get() : nullptr;
}

// The counters let AddInputFile and SetOutputFile count files that are queued but not yet opened
// against MaxFiles.
void TFFmpeg::DeferSetup(TSetupStep AStep, bool AInput) {
  FDeferredSetup.push_back(std::move(AStep));
  ++(AInput ? FDeferredInputs : FDeferredOutputs);
}

bool TFFmpeg::SetUpNow() {
  // The steps are moved out and the counters reset before any step runs, so the queue is empty
  // again whatever the outcome.
  std::vector<TSetupStep> steps = std::move(FDeferredSetup);
  FDeferredSetup.clear();
  FDeferredInputs = FDeferredOutputs = 0;
  // A caller that hands its tasks to worker processes may have loaded only the libraries
  // its own work needs (quorvel-cli probes, the workers convert); a task set up in this
  // process after all (no worker could start) needs those of a conversion (a worker
  // starts with the same), and the filtering library comes with the first use.
  if (!steps.empty() && !FFLoader().Loaded(kConvertLibraries))
    steps.insert(steps.begin(), [](std::string &AErrMsg) {
      if (FFLoader().Load(kConvertLibraries)) return true;
      AErrMsg = FFLoader().LastErrMsg();
      return false;
    });
  // Steps run in the order they were added, with the library loader first when one was inserted.
  // The first failing step ends the loop, and the steps after it are discarded with the local
  // vector.
  for (TSetupStep &step : steps) {
    std::string reason;
    if (step(reason)) continue;
    // What was opened so far goes at once: an ended task holds no files.
    for (auto &p : FAVProbes)
      if (p) p->SetFileHandle(nullptr);
    ReleaseAll();
    // A step that failed without giving a reason still ends the task with a message.
    Fail(reason.empty() ? std::string("Task set-up failed") : reason);
    DoTerminate();
    return false;
  }
  return true;
}

void TFFmpeg::SetPostHook(TPostHook AHook, bool AOn) {
  // Sets or clears one bit in the hook mask. Turning phBitmap on with only phPreview set gives
  // phPreview|phBitmap; turning it off again leaves phPreview.
  const TPostHooks hooks = AOn ? (PostHooks() | AHook) : (PostHooks() & ~AHook);
  SetPostHooks(hooks);
  // Read by the set-up of the next run only (a copied video stream cannot have them).
  if (!Converting()) FHasPostHooks = hooks != 0;
}

// ---------------------------------------------------------------- TFFmpegList

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
  // Returns the new task's position, which Renumber has just written into its TaskIndex.
  FItems.push_back(std::move(ATask));
  Renumber();
  return Count() - 1;
}

void TFFmpegList::Delete(int AIndex) {
  // The task is taken out of the list and the remaining tasks are renumbered before it is
  // destroyed. Its destructor stops and waits for its run, so this can block. There is no index
  // check here; callers check first.
  std::unique_ptr<TFFmpeg> task = std::move(FItems[AIndex]);
  FItems.erase(FItems.begin() + AIndex);
  Renumber();
  task.reset();
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  // Renumber afterwards keeps each TaskIndex equal to the task's new position.
  std::swap(FItems[AIndex1], FItems[AIndex2]);
  Renumber();
}

void TFFmpegList::Clear() {
  // Free in list order, one task at a time (each stops and waits for its run).
  for (auto &t : FItems) t.reset();
  FItems.clear();
}

void TFFmpegList::Renumber() {
  // Keeps the invariant that a task's TaskIndex equals its position in FItems.
  for (int i = 0; i < Count(); ++i) FItems[i]->TaskIndex = i;
}

// ---------------------------------------------------------------- component

TCustomFFmpegQueue::TCustomFFmpegQueue(TQueueProbeFactory AProbeFactory)
    : FProbeFactory(std::move(AProbeFactory)) {
  // The component's own probe follows the same rule as the tasks' probes: the factory's product,
  // or a TBorrowedContextProbe when there is no factory.
  FAVProbe = FProbeFactory ? FProbeFactory() : std::make_unique<TBorrowedContextProbe>();
}

TCustomFFmpegQueue::~TCustomFFmpegQueue() {
  {
    // No task launches another and no handler runs from here on. Workers stop their
    // tasks as a stop does and end; their ends reach no handler.
    std::lock_guard<std::mutex> g(FTerminateLock);
    FPending = 0;
    FDestroying = true;
    for (auto &w : FWorkers) w->RequestStop();
    RetireWorkers();
  }
  ReapWorkers(true);
  // Every task is stopped before any is freed; Clear then frees them in list order.
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->Stop(true);
  FTasks.Clear();
  WaitForNotices();
  *FAlive = false;
  // Wait for anyone still inside a handler before the locks go.
  { std::lock_guard<std::mutex> g(FHookLock); }
  { std::lock_guard<std::mutex> g(FPreviewLock); }
  { std::lock_guard<std::mutex> g(FProgressLock); }
  { std::lock_guard<std::mutex> g(FTerminateLock); }
  // The component's probe is released last, after all tasks and workers are gone.
  FAVProbe.reset();
}

bool TCustomFFmpegQueue::AVLibLoaded() const {
  // Every load, check and unload here is about the same library set, kQueueLibraries.
  return ::AVLibLoaded(kQueueLibraries);
}

bool TCustomFFmpegQueue::LoadAVLib(const std::string &APath) {
  // A failed load leaves its reason in FLastErrMsg.
  return ::LoadAVLib(kQueueLibraries, APath, FLastErrMsg);
}

void TCustomFFmpegQueue::UnloadAVLib() {
  ::UnloadAVLib(kQueueLibraries);
}

void TCustomFFmpegQueue::CheckNotWorking(const std::string &AOperation) const {
  // The operation name makes the message, for example "Cannot AddTask while working.".
  if (FWorking) throw EFFmpegQueueError("Cannot " + AOperation + " while working.");
}

TFFmpeg &TCustomFFmpegQueue::CheckedTask(int ATaskIndex) const {
  // With 2 tasks, index 3 throws "Task index 3 out of range (2 tasks)"; any index from 0 to
  // Count()-1 passes.
  if (ATaskIndex < 0 || ATaskIndex >= FTasks.Count())
    throw EFFmpegQueueError("Task index " + std::to_string(ATaskIndex) + " out of range (" +
                            std::to_string(FTasks.Count()) + " tasks)");
  return *FTasks[ATaskIndex];
}

TFFmpeg *TCustomFFmpegQueue::Task(int ATaskIndex) const {
  // Never returns null; a bad index throws instead.
  return &CheckedTask(ATaskIndex);
}

AVFormatContext *TCustomFFmpegQueue::InputFileContext(int ATaskIndex, int AFileIndex) const {
  TFFmpeg &task = CheckedTask(ATaskIndex);
  // The input index is checked against the files already opened, so an input that is still
  // deferred has no context here yet.
  if (AFileIndex < 0 || AFileIndex >= task.nb_input_files())
    throw EFFmpegQueueError("Input index " + std::to_string(AFileIndex) + " out of range (" +
                            std::to_string(task.nb_input_files()) + " inputs)");
  return task.Finput_files[AFileIndex].ctx;
}

void TCustomFFmpegQueue::SetPreview(bool AValue) {
  // The flag is kept for tasks added later (AddTask reads it) and is also applied to every
  // existing task.
  FPreview = AValue;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->SetPostHook(phPreview, AValue);
}

void TCustomFFmpegQueue::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  for (int i = 0; i < FTasks.Count(); ++i) FTasks[i]->SetPostHook(phBitmap, AValue);
}

// ---------------------------------------------------------------- option text

void TCustomFFmpegQueue::ApplyExtOptions(TFFmpeg &ATask, const std::string &AExtOptions,
                                         bool AInput) {
  // Lines handled elsewhere are skipped: stream-adding lines, presets and filters always; for an
  // output, codec and frame-size lines too, because SetUpOutput hands those out through TDefaults.
  // Every other name goes to the engine lowered.
  for (const TOptionLine &l : ReadOptionLines(AExtOptions)) {
    const std::string name = Lower(l.Name);
    if (OneOf(name,
              {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}))
      continue;
    if (!AInput && OneOf(name, {"acodec", "vcodec", "scodec", "s"})) continue;
    ATask.SetOption(name, l.Value);
  }
}

TInputOptions TCustomFFmpegQueue::InputOptionsFromText(const std::string &AText) {
  TInputOptions o;
  InitInputOptions(o);
  // Only timestart becomes a field. Every other line returns to ExtOptions as written.
  // "TimeStart=5\nvcodec=x" gives TimeStart 5 and ExtOptions "vcodec=x\n".
  for (const TOptionLine &l : ReadOptionLines(AText)) {
    if (Lower(l.Name) == "timestart")
      o.TimeStart = ReadTime(l.Value);
    else
      o.ExtOptions += l.Name + "=" + l.Value + "\n";
  }
  return o;
}

TOutputOptions TCustomFFmpegQueue::OutputOptionsFromText(const std::string &AText) {
  TOutputOptions o;
  InitOutputOptions(o);
  for (const TOptionLine &l : ReadOptionLines(AText)) {
    const std::string name = Lower(l.Name);
    // Any value turns the hook on, so "hook=0" enables it too.
    if (name == "hook" || name == "customhook")
      o.CustomHook = true;  // whatever the value
    else if (name == "join")
      o.Join = true;
    else if (name == "timestart")
      o.TimeStart = ReadTime(l.Value);
    else if (name == "timelength")
      o.TimeLength = ReadTime(l.Value);
    else
      o.ExtOptions += l.Name + "=" + l.Value + "\n";
  }
  return o;
}

// ---------------------------------------------------------------- inputs

void TCustomFFmpegQueue::ApplyInputOptions(TFFmpeg &ATask, int AIndex,
                                           const TInputOptions &AOptions) {
  // The record is stored at the new file's slot before anything is applied. SetUpInput empties
  // that slot again if the open fails.
  TInputOptions copy = AOptions;
  ATask.StoreInputOptions(AIndex, &copy);
  ApplyExtOptions(ATask, copy.ExtOptions, true);
  // Each field is applied only when set: an empty format, NOPTS and a negative ProgramID each mean
  // "leave it".
  if (!copy.FileFormat.empty()) ATask.SetFormat(copy.FileFormat);
  if (copy.TimeStart != NOPTS) ATask.SetStartTime(copy.TimeStart);
  if (copy.ProgramID >= 0) ATask.SetProgramID(copy.ProgramID);
}

void TCustomFFmpegQueue::AttachProbe(TFFmpeg &ATask, int AIndex) {
  // AIndex must be the input that was just opened; its probe borrows that file's context.
  ATask.AVProbe(AIndex, FProbeFactory).SetFileHandle(ATask.Finput_files[AIndex].ctx);
}

void TCustomFFmpegQueue::ConnectTask(TFFmpeg &ATask) {
  // Both handlers capture the queue, which must outlive the task. The destructor clears all tasks
  // before its own teardown.
  ATask.OnProgress = [this](TCustomFFmpeg *s, int file, int frame, int fps, float q, float br,
                            int64_t size, int64_t cur, int64_t total) {
    HandleProgress(s, file, frame, fps, q, br, size, cur, total);
  };
  ATask.OnTerminate = [this](TCustomFFmpeg *s) { HandleTerminate(s); };
}

int TCustomFFmpegQueue::AddTask(const std::string &AFileName, const TInputOptions *AOptions) {
  return AddTask(AFileName, AOptions, nullptr);
}

int TCustomFFmpegQueue::AddTask(TStream *AStream, const std::string &APrivateData,
                                const TInputOptions *AOptions) {
  // The stream overload checks here too, so its error message is not overwritten by the check in
  // the main overload.
  CheckNotWorking("AddTask");
  if (!AStream) {
    FLastErrMsg = "No stream given";
    return -1;
  }
  return AddTask(StreamFileName(AStream, APrivateData), AOptions, AStream);
}

int TCustomFFmpegQueue::AddTask(const std::string &AFileName, const TInputOptions *AOptions,
                                TStream *AStream) {
  CheckNotWorking("AddTask");
  try {
    // The task is still owned only by this unique_ptr, so every early return or exception frees it
    // together with any stream entry it holds.
    auto task = std::make_unique<TFFmpeg>(CustomMaxFiles);
    if (AStream) task->AddStream(AFileName, AStream);
    task->ResetForTask();
    task->SetVerbose(Verbose);
    task->SetPostHook(phPreview, FPreview);
    task->SetPostHook(phBitmap, FPreviewBitmap);
    task->OnPreviewBitmap = [this](TCustomFFmpeg *s, const TFrameBitmap &b, int frame,
                                   int64_t pts) { HandlePreviewBitmap(s, &b, frame, pts); };
    // In deferred mode the options are copied into the step, so the caller's record may go away.
    // The raw task pointer stays valid after the task moves into FTasks, because moving the
    // unique_ptr does not move the task.
    if (DeferSetup) {
      std::optional<TInputOptions> options;
      if (AOptions) options = *AOptions;
      TFFmpeg *t = task.get();
      t->DeferSetup(
          [this, t, AFileName, options](std::string &AErrMsg) {
            return SetUpInput(*t, AFileName, options ? &*options : nullptr, AErrMsg);
          },
          true);
    } else if (!SetUpInput(*task, AFileName, AOptions, FLastErrMsg)) {
      return -1;
    }
    // The call is recorded only after a successful or deferred set-up; a failed immediate set-up
    // leaves no record.
    task->SetupCalls.push_back(InputCall(AFileName, AOptions));
    ConnectTask(*task);
    return FTasks.Add(std::move(task));
  } catch (const std::exception &e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

bool TCustomFFmpegQueue::SetUpInput(TFFmpeg &ATask, const std::string &AFileName,
                                    const TInputOptions *AOptions, std::string &AErrMsg) {
  // The new file's slot is the current count of opened inputs, read when the set-up runs, so
  // deferred inputs get their slots in queue order.
  const int index = ATask.nb_input_files();
  try {
    if (AOptions) {
      TInputOptions o = *AOptions;
      // A record without its own file name takes the name being opened.
      if (o.FileName.empty()) o.FileName = AFileName;
      ApplyInputOptions(ATask, index, o);
    } else {
      ATask.StoreInputOptions(index, nullptr);
    }
    if (!ATask.OpenInputFile(AFileName)) {
      // The record is cleared again so that no record stays at a slot the next input will take.
      ATask.StoreInputOptions(index, nullptr);
      AErrMsg = ATask.LastErrMsg();
      return false;
    }
    AttachProbe(ATask, index);
    return true;
  } catch (const std::exception &e) {
    ATask.StoreInputOptions(index, nullptr);
    AErrMsg = e.what();
    return false;
  }
}

int TCustomFFmpegQueue::AddTask(const std::string &AFileName, const std::string &AExtOptions) {
  const TInputOptions o = InputOptionsFromText(AExtOptions);
  return AddTask(AFileName, &o);
}

bool TCustomFFmpegQueue::AddInputFile(int ATaskIndex, const std::string &AFileName,
                                      const TInputOptions *AOptions) {
  CheckNotWorking("AddInputFile");
  TFFmpeg &task = CheckedTask(ATaskIndex);
  // Opened and queued files count alike: with MaxFiles 4, two open and two deferred, the call is
  // refused.
  if (task.nb_input_files() + task.DeferredInputs() >= task.MaxFiles()) {
    FLastErrMsg = "max input files " + std::to_string(task.MaxFiles()) + " reached";
    return false;
  }
  if (DeferSetup) {
    std::optional<TInputOptions> options;
    if (AOptions) options = *AOptions;
    TFFmpeg *t = &task;
    task.DeferSetup(
        [this, t, AFileName, options](std::string &AErrMsg) {
          return SetUpInput(*t, AFileName, options ? &*options : nullptr, AErrMsg);
        },
        true);
    // A deferred input is recorded at once, before anyone knows whether SetUpNow will open it.
    task.SetupCalls.push_back(InputCall(AFileName, AOptions));
    return true;
  }
  if (!SetUpInput(task, AFileName, AOptions, FLastErrMsg)) return false;
  task.SetupCalls.push_back(InputCall(AFileName, AOptions));
  return true;
}

bool TCustomFFmpegQueue::AddInputFile(int ATaskIndex, const std::string &AFileName,
                                      const std::string &AExtOptions) {
  const TInputOptions o = InputOptionsFromText(AExtOptions);
  return AddInputFile(ATaskIndex, AFileName, &o);
}

// ---------------------------------------------------------------- outputs

namespace {

void ApplyOutputFields(TCustomFFmpeg &AEngine, const TOutputOptions &O) {
  // Numbers go to the engine as numbers; the texts below are parsed as the user wrote them.
  auto positive = [&](const char *AName, int64_t AValue) {
    if (AValue > 0) AEngine.SetGenericOption(AName, AValue);
  };
  auto bitRate = [&](AVMediaType AType, int64_t AValue) {
    if (AValue > 0) AEngine.SetBitRate(AType, AValue);
  };
  auto text = [&](const char *AName, const std::string &AValue) {
    if (!AValue.empty()) AEngine.SetOption(AName, AValue);
  };
  AEngine.SetFormat(O.FileFormat);
  positive("packetsize", O.PacketSize);
  positive("muxrate", O.MuxRate);
  AEngine.SetMuxMaxDelay(O.MuxDelay);
  AEngine.SetMuxPreload(O.MuxPreload);
  // The disable flags are only ever set here, never cleared.
  if (O.DisableAudio) AEngine.Faudio_disable = true;
  AEngine.SetAudioVolume(O.AudioVolume);
  if (O.LoudnessNormalize) AEngine.SetLoudnessNormalize(true);
  AEngine.SetAudioChannels(O.AudioChannels);
  AEngine.SetAudioSampleRate(O.AudioSampleRate);
  bitRate(AVMEDIA_TYPE_AUDIO, O.AudioBitrate);
  positive("abt", O.AudioBitRateTolerance);
  AEngine.Faudio_language = O.AudioLanguage;
  AEngine.SetAudioSyncMethod(O.AudioSyncMethod);
  text("atag", O.AudioTag);
  if (O.DisableVideo) AEngine.Fvideo_disable = true;
  text("r", O.FrameRate);
  text("aspect", O.FrameAspectRatio);
  AEngine.SetCropBands(O.CropTop, O.CropBottom, O.CropLeft, O.CropRight);
  positive("g", O.GroupPictureSize);
  bitRate(AVMEDIA_TYPE_VIDEO, O.VideoBitrate);
  positive("maxrate", O.VideoMaxRate);
  positive("minrate", O.VideoMinRate);
  positive("bt", O.VideoBitRateTolerance);
  positive("bufsize", O.VideoBufSize);
  AEngine.SetVideoSyncMethod(O.VideoSyncMethod);
  text("vtag", O.VideoTag);
  AEngine.Fvideo_language = O.VideoLanguage;
  if (O.DisableSubtitle) AEngine.Fsubtitle_disable = true;
  AEngine.Fsubtitle_language = O.SubtitleLanguage;
  AEngine.SetInputSync(O.InputSync);
  if (O.CopyTimestamp) AEngine.SetCopyTs(true);
  if (O.TimeStart != NOPTS) AEngine.SetStartTime(O.TimeStart);
  if (O.TimeLength != NOPTS) AEngine.SetRecordingTime(O.TimeLength);

  const TStreamInfo &I = O.Info;
  // A TimeStamp of 0 means "now", a positive value is converted from local time, and a negative
  // value leaves the timestamp as it was.
  if (I.TimeStamp == 0)
    AEngine.Frecording_timestamp = static_cast<int64_t>(std::time(nullptr));
  else if (I.TimeStamp > 0)
    AEngine.Frecording_timestamp = LocalDateTimeToUnix(I.TimeStamp);
  if (I.Year > 0) AEngine.SetMetadata("year", std::to_string(I.Year));
  if (I.Track > 0) AEngine.SetMetadata("track", std::to_string(I.Track));
  // Only non-empty texts become metadata.
  const std::pair<const char *, const std::string *> texts[] = {
      {"title", &I.Title},     {"author", &I.Author}, {"copyright", &I.Copyright},
      {"comment", &I.Comment}, {"album", &I.Album},   {"genre", &I.Genre}};
  for (const auto &t : texts)
    if (!t.second->empty()) AEngine.SetMetadata(t.first, *t.second);
}

}  // namespace

void TCustomFFmpegQueue::SetCodecThreads(int ATaskIndex, int AThreads) {
  CheckNotWorking("SetCodecThreads");
  // Negative thread counts are stored as 0, so -3 becomes 0.
  CheckedTask(ATaskIndex).CodecThreads = std::max(0, AThreads);
}

bool TCustomFFmpegQueue::SetOutputFile(int ATaskIndex, const std::string &AFileName,
                                       const TOutputOptions *AOptions) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg &task = CheckedTask(ATaskIndex);
  // The same limit as for inputs: opened plus deferred outputs must stay below MaxFiles.
  if (task.nb_output_files() + task.DeferredOutputs() >= task.MaxFiles()) {
    FLastErrMsg = "max output files " + std::to_string(task.MaxFiles()) + " reached";
    return false;
  }
  if (DeferSetup) {
    std::optional<TOutputOptions> options;
    if (AOptions) options = *AOptions;
    TFFmpeg *t = &task;
    task.DeferSetup(
        [this, t, AFileName, options](std::string &AErrMsg) {
          return SetUpOutput(*t, AFileName, options ? &*options : nullptr, AErrMsg);
        },
        false);
    task.NoteDeferredOutputName(AFileName);
    task.SetupCalls.push_back(OutputCall(AFileName, AOptions));
    return true;
  }
  if (!SetUpOutput(task, AFileName, AOptions, FLastErrMsg)) return false;
  task.SetupCalls.push_back(OutputCall(AFileName, AOptions));
  return true;
}

bool TCustomFFmpegQueue::SetUpOutput(TFFmpeg &task, const std::string &AFileName,
                                     const TOutputOptions *AOptions, std::string &AErrMsg) {
  // The slot of the new output is the number of outputs already open.
  const int index = task.nb_output_files();
  try {
    bool join = false;
    TDefaults defaults;
    std::vector<TOptionLine> ext;
    if (!AOptions) {
      task.StoreOutputOptions(index, nullptr);
    } else {
      TOutputOptions o = *AOptions;
      if (o.FileName.empty()) o.FileName = AFileName;
      task.StoreOutputOptions(index, &o);
      ext = ReadOptionLines(o.ExtOptions);

      // Record fields first, then the first such ExtOptions line supplies a missing
      // default; every such line stays queued for the "new…" lines below.
      defaults.AddDefault("def_acodec", o.AudioCodec);
      defaults.AddDefault("def_vcodec", o.VideoCodec);
      defaults.AddDefault("def_scodec", o.SubtitleCodec);
      defaults.AddDefault("def_apre", o.AudioPreset);
      defaults.AddDefault("def_vpre", o.VideoPreset);
      defaults.AddDefault("def_spre", o.SubtitlePreset);
      defaults.AddDefault("def_s", o.FrameSize);
      defaults.AddDefault("def_vf", o.VideoFilters);
      // Trace with an empty VideoCodec and the lines "vcodec=a", "newvideo=", "vcodec=b",
      // "newvideo=". vcodec=a becomes def_vcodec and is queued, and vcodec=b is only queued. Then
      // "a" is set at once, the first newvideo is handed "a", and the second is handed "b".
      for (const TOptionLine &l : ext) {
        std::string name = Lower(l.Name);
        // Only codec, preset, size and filter lines with a value take part; "vfilters" counts as
        // "vf".
        if (!OneOf(name,
                   {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}) ||
            l.Value.empty())
          continue;
        if (name == "vfilters") name = "vf";
        if (!defaults.Has("def_" + name)) defaults.Add("def_" + name, l.Value);
        defaults.Add(name, l.Value);
      }

      if (o.TargetType != ttIgnore) {
        // Any norm other than PAL or NTSC becomes "auto", and any default other than PAL becomes
        // "ntsc". Any target other than VCD or SVCD is treated as DVD.
        const char *norm = o.NormType == ntPAL ? "pal" : o.NormType == ntNTSC ? "ntsc" : "auto";
        const char *defNorm = o.NormDefault == ntPAL ? "pal" : "ntsc";
        const char *target = o.TargetType == ttVCD    ? "vcd"
                             : o.TargetType == ttSVCD ? "svcd"
                                                      : "dvd";
        // The target is applied before the codecs, presets, ext options and fields, so each of
        // those is set after it.
        task.ApplyTarget(target, norm, defNorm);
      }
      for (const char *c : {"acodec", "vcodec", "scodec"}) {
        const std::string v = defaults.Value(std::string("def_") + c);
        if (!v.empty()) task.SetOption(c, v);
      }
      for (const char *p : {"apre", "vpre", "spre"}) {
        const std::string v = defaults.Value(std::string("def_") + p);
        if (!v.empty()) task.ApplyPreset(p, v);
      }
      // The output variant skips the codec and size lines that TDefaults handles.
      ApplyExtOptions(task, o.ExtOptions, false);
      ApplyOutputFields(task, o);
      // Frame size and filters go to the engine after all the record fields.
      const std::string size = defaults.Value("def_s");
      if (!size.empty()) task.SetOption("s", size);
      const std::string filters = defaults.Value("def_vf");
      if (!filters.empty()) task.SetOption("vf", filters);
      if (o.CustomHook) {
        task.FHasCustomHook = true;
        task.OnCustomHook = [this](TCustomFFmpeg *s, TFrameBitmap &b, int frame, int64_t pts,
                                   bool &update, bool &stop) {
          HandleCustomHook(s, &b, frame, pts, update, stop);
        };
      }
      join = o.Join;
    }

    // Without a record, join stays false and no options were applied; a negative result means the
    // open failed.
    if (task.OpenOutputFile(AFileName, join) < 0) {
      AErrMsg = task.LastErrMsg();
      task.StoreOutputOptions(index, nullptr);
      return false;
    }
    // Only the first output of a task can have a size target, and it gets a callback that sets up
    // a first pass against this task.
    if (AOptions && AOptions->TargetSize > 0 && index == 0) {
      task.SizeTarget = AOptions->TargetSize;
      TFFmpeg *t = &task;
      task.SetUpFirstPass = [this, t](TFFmpeg &ASub, const TFFmpeg::TFirstPass &APass,
                                      std::string &AError) {
        return SetUpFirstPass(*t, ASub, APass, AError);
      };
    }

    // A second walk over the same lines. Each newaudio, newvideo or newsubtitle line first hands
    // the engine its stream's next queued codec and preset (and for video, size and filters,
    // falling back to the defaults), then passes the line itself on with its own value. All other
    // lines were applied earlier.
    for (const TOptionLine &l : ext) {
      const std::string name = Lower(l.Name);
      if (name == "newaudio") {
        defaults.Hand(task, "acodec");
        defaults.Hand(task, "apre");
      } else if (name == "newvideo") {
        for (const char *n : {"vcodec", "vpre", "s", "vf"}) defaults.Hand(task, n);
      } else if (name == "newsubtitle") {
        defaults.Hand(task, "scodec");
        defaults.Hand(task, "spre");
      } else {
        continue;
      }
      task.SetOption(name, l.Value);
    }
    return true;
  } catch (const std::exception &e) {
    // Keep no record for an output that was not opened.
    if (task.nb_output_files() <= index) task.StoreOutputOptions(index, nullptr);
    AErrMsg = e.what();
    return false;
  }
}

bool TCustomFFmpegQueue::SetOutputFile(int ATaskIndex, const std::string &AFileName,
                                       const std::string &AExtOptions) {
  const TOutputOptions o = OutputOptionsFromText(AExtOptions);
  return SetOutputFile(ATaskIndex, AFileName, &o);
}

bool TCustomFFmpegQueue::SetOutputStream(int ATaskIndex, TStream *AStream,
                                         const std::string &APrivateData,
                                         const TOutputOptions *AOptions) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg &task = CheckedTask(ATaskIndex);
  if (!AStream) {
    FLastErrMsg = "No stream given";
    return false;
  }
  const std::string name = StreamFileName(AStream, APrivateData);
  // The stream must be registered before the output opens so that CustomIOOpener finds it by name;
  // it is removed again if the set-up fails.
  task.AddStream(name, AStream);
  if (SetOutputFile(ATaskIndex, name, AOptions)) return true;
  task.RemoveStream(name);
  return false;
}

// ---------------------------------------------------------------- list

void TCustomFFmpegQueue::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckNotWorking("Exchange");
  // Both indices are checked before anything moves, because the list's own Exchange does not
  // check.
  CheckedTask(ATaskIndex1);
  CheckedTask(ATaskIndex2);
  FTasks.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomFFmpegQueue::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  CheckedTask(ATaskIndex);
  // Delete destroys the task, and its destructor stops its run and waits for it.
  FTasks.Delete(ATaskIndex);
}
