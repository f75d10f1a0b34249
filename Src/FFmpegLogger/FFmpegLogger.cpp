/*
 * Feeds the media library's log output into the single TFFLogger. LibraryLogCallback, installed
 * into avutil, joins each thread's fragments into whole lines, puts the emitting object's name in
 * front and hands finished lines to GlobalLogger. LogLevelToAV and AVToLogLevel convert between
 * the library's numeric levels and TLogLevel, and gAVLogLevel is the threshold the callback
 * filters by. A thread-local TLibraryErrorCapture chain also gathers error text for the code that
 * set it up. Deliver passes messages to the SetOnLog handler either through CallInMainThread or
 * under FDeliverLock.
 */
#include "FFmpegLogger.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <stdexcept>
#include <vector>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"

namespace {

// The level the library is told; the library callback filters by it.
std::atomic<int> gAVLogLevel{AV_LOG_INFO};

std::atomic<TFFLogger *> gInstance{nullptr};
// Guards creating and forgetting the instance.
std::recursive_mutex &InstanceLock() {
  // Allocated and never deleted, so the lock outlives static destruction for threads that log
  // late.
  static std::recursive_mutex *lock = new std::recursive_mutex;
  return *lock;
}

// Library text of each thread that does not yet end in a line feed. The list is kept for
// the life of the process (library threads may log until the very end); a thread's entry
// only while it holds an unfinished line, so that a process that runs task after task in
// new threads does not keep one for every thread it ever had.
struct TLogItem {
  uint32_t ThreadID = 0;
  std::string LogMsg;
};
struct TLogList {
  std::mutex FLock;  // guards FItems
  std::forward_list<TLogItem> FItems;
};
TLogList &PendingLines() {
  static TLogList *list = new TLogList;
  return *list;
}

constexpr size_t kLineBufferSize = 2048;

// Innermost capture of this thread; each capture's constructor pushes it and its destructor pops
// it.
thread_local TLibraryErrorCapture *tCapture = nullptr;

void LibraryLogCallback(void *AContext, int ALevel, const char *AFormat, va_list AArgs) {
  // Error levels are captured before the level filter, so they are kept even when the log hides
  // them; the copy is needed because AArgs is formatted again below.
  if (tCapture && ALevel <= AV_LOG_ERROR) {
    va_list copy;
    va_copy(copy, AArgs);
    char buf[kLineBufferSize] = {};
    std::vsnprintf(buf, sizeof buf, AFormat, copy);
    va_end(copy);
    tCapture->Add(buf);
  }
  if (ALevel > gAVLogLevel.load()) return;
  const uint32_t tid = CurrentThreadID();
  std::vector<std::string> lines;
  {
    TLogList &list = PendingLines();
    std::lock_guard<std::mutex> guard(list.FLock);
    TLogItem *item = nullptr;
    for (TLogItem &it : list.FItems) {
      if (it.ThreadID == tid) {
        item = &it;
        break;
      }
    }
    if (item == nullptr) {
      list.FItems.push_front({tid, {}});
      item = &list.FItems.front();
    }
    char buf[kLineBufferSize] = {};
    size_t used = 0;
    // The object prefix such as "[name @ 0x...]" goes only at the start of a line, so a line built
    // over several calls gets it once; the context's first member is read as an AVClass pointer.
    if (AContext != nullptr && item->LogMsg.empty()) {
      const AVClass *avc = *static_cast<const AVClass *const *>(AContext);
      if (avc != nullptr) {
        const char *name = avc->item_name != nullptr ? avc->item_name(AContext) : avc->class_name;
        const int n = std::snprintf(buf, sizeof buf, "[%s @ %p]", name ? name : "", AContext);
        // snprintf returns the length it wanted, so it is clamped to leave room for the message.
        used = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1);
      }
    }
    // Longer messages are cut at the buffer's end.
    std::vsnprintf(buf + used, sizeof buf - used, AFormat, AArgs);
    item->LogMsg += buf;
    size_t pos = 0;
    // Takes out each complete line; text after the last line feed waits for the next call.
    while ((pos = item->LogMsg.find('\n')) != std::string::npos) {
      lines.push_back(item->LogMsg.substr(0, pos));
      item->LogMsg.erase(0, pos + 1);
    }
    // The thread's entry is dropped once it holds no unfinished text.
    if (item->LogMsg.empty())
      list.FItems.remove_if([item](const TLogItem &AItem) { return &AItem == item; });
  }
  // Lines are delivered after FLock is released, so a handler that logs again cannot block on it.
  if (lines.empty()) return;
  const TLogLevel level = AVToLogLevel(ALevel);
  TFFLogger &sink = GlobalLogger();
  for (const std::string &line : lines) sink.DeliverLibraryLine(tid, level, line);
}

struct LevelName {
  const char *Name;
  TLogLevel Level;
};
const LevelName kLevelNames[] = {
    {"quiet", llQuiet},     {"panic", llPanic}, {"fatal", llFatal},     {"error", llError},
    {"warning", llWarning}, {"info", llInfo},   {"verbose", llVerbose}, {"debug", llDebug},
};

}  // namespace

int LogLevelToAV(TLogLevel ALevel) {
  // Level n maps to 8n-8: 0 gives -8, 3 gives 16, 7 gives 48.
  return static_cast<int>(ALevel) * 8 - 8;
}

TLogLevel AVToLogLevel(int AAVLevel) {
  int a = AAVLevel;
  // With the shift, -4 becomes 3, then 0, then level 1, the same as 0; without it -4 would shift
  // to -1 and give level 0.
  if (a < 0) a += 7;  // the shift below then rounds toward zero
  if (a < -8) return llQuiet;
  // For example 24 gives 3+1 = 4, and 47 gives 6.
  if (a < 48) return static_cast<TLogLevel>((a >> 3) + 1);
  return llDebug;
}

// Remembers the outer capture, so nested captures restore it in destruction order.
TLibraryErrorCapture::TLibraryErrorCapture() : FPrevious(tCapture) {
  tCapture = this;
}

TLibraryErrorCapture::~TLibraryErrorCapture() {
  tCapture = FPrevious;
}

void TLibraryErrorCapture::Add(const std::string &APart) {
  FPending += APart;
  size_t pos = 0;
  while ((pos = FPending.find('\n')) != std::string::npos) {
    const std::string line = FPending.substr(0, pos);
    FPending.erase(0, pos + 1);
    // Complete non-empty lines are joined with "; ".
    if (!line.empty()) FText += (FText.empty() ? "" : "; ") + line;
  }
}

std::string TLibraryErrorCapture::Text() const {
  return FPending.empty() ? FText : FText + (FText.empty() ? "" : "; ") + FPending;
}

int CurrentAVLogLevel() {
  return gAVLogLevel.load();
}

TFFLogger::TFFLogger(const void *AOwner) {
  std::lock_guard<std::recursive_mutex> guard(InstanceLock());
  // A second live instance is refused; the level starts from the current library threshold.
  if (gInstance.load() != nullptr)
    throw std::logic_error("Allow creating only one instance of TFFLogger.");
  FLogLevel = AVToLogLevel(gAVLogLevel.load());
  gInstance.store(this);
}

TFFLogger::~TFFLogger() {
  std::lock_guard<std::recursive_mutex> guard(InstanceLock());
  // Clears the registration only if it still points at this instance.
  if (gInstance.load() == this) gInstance.store(nullptr);
}

void TFFLogger::InstallAVLogCallback() {
  if (ff::util.av_log_set_callback == nullptr || ff::util.av_log_set_level == nullptr)
    throw std::logic_error("InstallAVLogCallback needs avutil loaded");
  ff::util.av_log_set_callback(&LibraryLogCallback);
  // Pushes this logger's level, replacing whatever threshold was in effect.
  gAVLogLevel.store(LogLevelToAV(FLogLevel));
  ff::util.av_log_set_level(gAVLogLevel.load());
}

TLogLevel TFFLogger::LogLevel() const {
  return FLogLevel;
}

void TFFLogger::SetLogLevel(TLogLevel ALevel) {
  if (ALevel == FLogLevel) return;
  FLogLevel = ALevel;
  // Without avutil bound only FLogLevel changes; InstallAVLogCallback passes it on later.
  if (ff::util.av_log_set_level != nullptr) {
    gAVLogLevel.store(LogLevelToAV(ALevel));
    ff::util.av_log_set_level(gAVLogLevel.load());
  }
}

bool TFFLogger::OptLogLevel(const std::string &AArg) {
  int avLevel = 0;
  bool found = false;
  for (const LevelName &n : kLevelNames) {
    if (strcasecmp(AArg.c_str(), n.Name) == 0) {
      avLevel = LogLevelToAV(n.Level);
      found = true;
      break;
    }
  }
  if (!found) {
    const char *text = AArg.c_str();
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters, overflow and values outside int.
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    avLevel = static_cast<int>(v);
  }
  // A number lands in a TLogLevel through AVToLogLevel, so "20" sets the same level as "error".
  SetLogLevel(AVToLogLevel(avLevel));
  return true;
}

void TFFLogger::SetOnLog(TLogEvent AHandler) {
  std::lock_guard<std::mutex> guard(FHandlerLock);
  FOnLog = std::move(AHandler);
}

bool TFFLogger::HasOnLog() const {
  std::lock_guard<std::mutex> guard(FHandlerLock);
  return static_cast<bool>(FOnLog);
}

void TFFLogger::Log(const void *ASender, TLogLevel ALogLevel, const std::string &ALogMsg) {
  // Verbose messages pass at every level but quiet.
  const bool passes = ALogLevel <= FLogLevel || (ALogLevel == llVerbose && FLogLevel != llQuiet);
  if (!passes) return;
  Deliver(ASender, CurrentThreadID(), ALogLevel, ALogMsg);
}

void TFFLogger::Log(const void *ASender, TLogLevel ALogLevel, const char *ALogMsg) {
  Log(ASender, ALogLevel, std::string(ALogMsg != nullptr ? ALogMsg : ""));
}

void TFFLogger::LogFormat(const void *ASender, TLogLevel ALogLevel, const char *AFormat, ...) {
  if (!HasOnLog()) return;
  va_list args;
  va_start(args, AFormat);
  va_list copy;
  va_copy(copy, args);
  // The first call only measures; the second writes n characters plus the terminator into the
  // string's own buffer.
  const int n = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, AFormat, args);
  va_end(args);
  Log(ASender, ALogLevel, text);
}

void TFFLogger::DeliverLibraryLine(uint32_t AThreadID, TLogLevel ALevel, const std::string &ALine) {
  Deliver(this, AThreadID, ALevel, ALine);
}

void TFFLogger::Deliver(const void *ASender, uint32_t AThreadID, TLogLevel ALevel,
                        const std::string &AMsg) {
  TLogEvent handler;
  {
    std::lock_guard<std::mutex> guard(FHandlerLock);
    // The handler is copied under the lock and called outside it, so a handler may call SetOnLog
    // without deadlock.
    handler = FOnLog;
  }
  if (!handler) return;
  if (FTriggerEventInMainThread) {
    CallInMainThread([&] { handler(ASender, AThreadID, ALevel, AMsg); });
  } else {
    // Recursive, so a handler that logs on the same thread can re-enter.
    std::lock_guard<std::recursive_mutex> guard(FDeliverLock);
    handler(ASender, AThreadID, ALevel, AMsg);
  }
}

TFFLogger &GlobalLogger() {
  if (TFFLogger *sink = gInstance.load()) return *sink;
  std::lock_guard<std::recursive_mutex> guard(InstanceLock());
  // Checked again under the lock, so two threads cannot both create one; the constructor registers
  // the new logger in gInstance, so later calls return at the first check.
  if (TFFLogger *sink = gInstance.load()) return *sink;
  // Lives until the program ends or someone deletes it; library threads may log late.
  static TFFLogger *created = nullptr;
  created = new TFFLogger(nullptr);
  return *created;
}
