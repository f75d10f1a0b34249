/*
 * Runs one conversion whose inputs, outputs and options are given in the engine's own word order.
 * SetUpConvertTask feeds the words into the engine. RunConvertCommand loads the libraries, hooks
 * the global logger and the engine's progress and end callbacks, starts the engine's thread and
 * waits for it to end while watching for SIGINT and SIGTERM. The log and progress callbacks share
 * outLock and the progressShown flag, so a message first ends the progress line drawn in place.
 * The callbacks capture locals by reference, so the log callback is cleared before the function
 * returns on every path.
 */
#include "ConvertCommand.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "FFUtils/FFUtils.h"
#include "FFmpeg/FFmpeg.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegLogger/FFmpegLogger.h"
#include "TerminalView.h"
#include "TextWidth.h"

namespace {

// Options that take no value ("-vn" alone); an explicit "0" or "1" may follow.
const std::set<std::string> &BooleanOptions() {
  // Built once on first use; any name missing from this set always consumes the next word as its
  // value.
  static const std::set<std::string> s = {
      "dump",      "hex",    "re",       "loop_input", "shortest",    "isync",    "intra",
      "vn",        "an",     "sn",       "sameq",      "deinterlace", "psnr",     "qphist",
      "force_fps", "copyts", "xerror",   "vstats",     "newvideo",    "newaudio", "newsubtitle",
      "L",         "h",      "version",  "formats",    "codecs",      "bsfs",     "protocols",
      "filters",   "y",      "benchmark"};
  return s;
}

// Written only by the handler and read by the waiting loop; volatile sig_atomic_t is the type the
// language lets a handler store into.
volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int ASignal) {
  // Stores the signal number so that the exit code can tell SIGINT from SIGTERM.
  gInterrupted = ASignal;
}

}  // namespace

TConvertExit SetUpConvertTask(TCustomFFmpeg &AEngine, const std::vector<std::string> &AArgs,
                              std::string &AError) {
  bool join = false;
  try {
    for (size_t i = 0; i < AArgs.size(); ++i) {
      const std::string &a = AArgs[i];
      // Each input is opened as soon as "-i FILE" is read, so the options seen before it have
      // already been passed to the engine.
      if (a == "-i") {
        if (i + 1 >= AArgs.size()) {
          AError = "-i needs a file name";
          return ceUsage;
        }
        if (!AEngine.OpenInputFile(AArgs[++i])) {
          AError = AEngine.LastErrMsg();
          return ceFailed;
        }
      } else if (a == "-join") {
        join = true;
      } else if (a.size() > 1 && a[0] == '-') {
        const std::string name = a.substr(1);
        std::string value;
        if (BooleanOptions().count(name)) {
          if (i + 1 < AArgs.size() && (AArgs[i + 1] == "0" || AArgs[i + 1] == "1"))
            value = AArgs[++i];
        } else if (i + 1 < AArgs.size()) {
          value = AArgs[++i];
        } else {
          AError = "-" + name + " needs a value";
          return ceUsage;
        }
        AEngine.SetOption(name, value);
      } else {
        // Any other word, including "-" alone, is an output; an output before any input is a usage
        // error.
        if (AEngine.nb_input_files() == 0) {
          AError = "At least one input file must be specified";
          return ceUsage;
        }
        if (AEngine.OpenOutputFile(a, join) < 0) {
          AError = AEngine.LastErrMsg();
          return ceFailed;
        }
      }
    }
  } catch (const std::exception &e) {
    // An exception thrown by the engine while the words are read is reported as a usage error,
    // with its message.
    AError = e.what();
    return ceUsage;
  }
  if (AEngine.nb_output_files() == 0) {
    AError = "At least one output file must be specified";
    return ceUsage;
  }
  return ceFinished;
}

std::string ProgressLine(int64_t ACurrentUs, int64_t ATotalUs, int64_t ASizeBytes, float ABitRate) {
  std::string line = "time=" + TimeToStr(ACurrentUs);
  if (ATotalUs > 0) line += " / " + TimeToStr(ATotalUs);
  line += " size=" + SizeToStr(ASizeBytes);
  char buf[64];
  std::snprintf(buf, sizeof buf, " bitrate=%.1fkbits/s", ABitRate);
  line += buf;
  if (ATotalUs > 0) {
    // Capped at 100 when the position passes the total: 30 s of 120 s gives 25.0, while 130 s of
    // 120 s gives 100.0.
    const double pct = std::min(100.0, 100.0 * ACurrentUs / ATotalUs);
    std::snprintf(buf, sizeof buf, " %5.1f%%", pct);
    line += buf;
  }
  return line;
}

int RunConvertCommand(const std::vector<std::string> &AArgs) {
  if (AArgs.empty()) {
    std::fprintf(
        stderr,
        "usage: quorvel-cli convert [input options] -i INPUT ... [output options] OUTPUT ...\n"
        "  options are written -name value, or -name alone for a switch; -join joins all inputs\n");
    return ceUsage;
  }
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return ceFailed;
  }
  const bool progressOnTerminal = cli::IsTerminal(STDERR_FILENO);
  // Outside a terminal no progress is drawn, so the 80 is never used for drawing.
  const std::size_t columns = progressOnTerminal ? cli::TerminalColumns(STDERR_FILENO) : 80;
  std::mutex outLock;  // one writer of the terminal at a time
  bool progressShown = false;
  // A failure reaches the log more than once (where it happens, where the task ends); it
  // is printed once.
  std::set<std::string> printed;
  TFFLogger &log = GlobalLogger();
  log.SetTriggerEventInMainThread(false);
  log.SetLogLevel(llInfo);
  // The engine's own lines (no sender) are shown; the libraries' only when they warn.
  log.SetOnLog([&](const void *ASender, uint32_t, TLogLevel ALevel, const std::string &AMsg) {
    // Lower levels are more severe here. Library lines pass only at llWarning or worse; engine
    // lines (null sender) pass at every level the logger lets through.
    if (ASender != nullptr && ALevel > llWarning) return;
    std::lock_guard<std::mutex> g(outLock);
    std::string msg = AMsg;
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    // Only errors are printed once; warnings and info lines repeat as often as they are logged.
    if (ALevel <= llError && !printed.insert(msg).second) return;
    // A message that follows a progress line starts on a new line instead of overwriting it.
    if (progressShown) std::fputc('\n', stderr);
    progressShown = false;
    std::fprintf(stderr, "%s\n", msg.c_str());
  });

  int code = ceFinished;
  {
    TCustomFFmpeg engine(20);
    std::string error;
    const TConvertExit setUp = SetUpConvertTask(engine, AArgs, error);
    if (setUp != ceFinished) {
      std::fprintf(stderr, "%s\n", error.c_str());
      // Cleared before this early return because the callback refers to locals of this function.
      log.SetOnLog(nullptr);
      return setUp;
    }
    engine.OnProgress = [&](TCustomFFmpeg *, int AFile, int, int, float, float ABitRate,
                            int64_t ASize, int64_t ACurrent, int64_t ATotal) {
      // The final report is logged; the others are drawn for a person only.
      if (AFile < 0 || !progressOnTerminal) return;
      std::lock_guard<std::mutex> g(outLock);
      // The line is kept one column short of the width so it never fills the last column. "\r"
      // redraws it in place, and "\033[K" erases whatever a longer previous line left behind.
      const std::string line = cli::CutToWidth(ProgressLine(ACurrent, ATotal, ASize, ABitRate),
                                               columns > 1 ? columns - 1 : 1);
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      std::fflush(stderr);
      progressShown = true;
    };
    std::mutex doneLock;
    std::condition_variable doneCond;
    bool done = false;
    engine.OnTerminate = [&](TCustomFFmpeg *) {
      // The flag is set under doneLock, so the waiting loop cannot miss the notification between
      // its check and its wait.
      std::lock_guard<std::mutex> g(doneLock);
      done = true;
      doneCond.notify_all();
    };
    // Reset so that a signal left over from an earlier call in the same process does not stop this
    // one.
    gInterrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    bool interrupted = false;
    if (TConvertThread *t = engine.StartConvert(true)) {
      t->Resume();
      std::unique_lock<std::mutex> g(doneLock);
      while (!done) {
        // The timed wait lets the loop see the signal flag within about 100 ms, even with no
        // notification.
        doneCond.wait_for(g, std::chrono::milliseconds(100));
        // The stop is requested once; later signals change only the recorded signal number.
        if (gInterrupted && !interrupted) {
          interrupted = true;
          engine.Stop(false);
        }
      }
    }
    // Called whether or not the thread started, before the results are read.
    engine.Stop(true);
    {
      std::lock_guard<std::mutex> g(outLock);
      if (progressShown) std::fputc('\n', stderr);
      progressShown = false;
    }
    std::lock_guard<std::mutex> g(outLock);
    if (engine.FatalException()) {
      // A fatal message the log callback already printed is not repeated.
      if (printed.count(engine.FatalMessage()))
        std::fprintf(stderr, "Conversion failed.\n");
      else
        std::fprintf(stderr, "Conversion failed: %s\n", engine.FatalMessage().c_str());
      code = ceFailed;
    } else if (!engine.Finished()) {
      std::fprintf(stderr, "Conversion stopped; its unfinished output was removed.\n");
      // 130 after Ctrl+C, 128 + the signal for the others, as the shell reports a signal.
      code = interrupted ? 128 + gInterrupted : ceFailed;
    } else {
      // A conversion that finished before a requested stop took effect still reports success with
      // status 0.
      std::fprintf(stderr, "Conversion finished.\n");
    }
  }
  log.SetOnLog(nullptr);
  // Restores the default handlers, so a later signal ends the process as usual.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return code;
}
