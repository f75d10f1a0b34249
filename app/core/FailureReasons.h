// Why a task failed, in words a person understands: the engine's texts (kept as the
// detail line) turned into a Chinese sentence and a stable code for machines
// ("--json" of quorvel-cli, the log, tests).
#pragma once

#include <cstdint>
#include <string>

// Stable reason codes. Never renamed: scripts read them.
namespace reason {
inline constexpr const char *kOutputFolderDenied = "output-folder-denied";
inline constexpr const char *kOutputFolderMissing = "output-folder-missing";
inline constexpr const char *kDiskFull = "disk-full";
inline constexpr const char *kSourceMissing = "source-missing";
inline constexpr const char *kSourceUnreadable = "source-unreadable";
inline constexpr const char *kSourceDenied = "source-denied";
inline constexpr const char *kNotMedia = "not-media";
inline constexpr const char *kSourceDamaged = "source-damaged";
inline constexpr const char *kSourceWithoutAudio = "source-without-audio";
inline constexpr const char *kSourceWithoutVideo = "source-without-video";
inline constexpr const char *kEncoderMissing = "encoder-missing";
inline constexpr const char *kOutputCheckFailed = "output-check-failed";
inline constexpr const char *kSourceEndedEarly = "source-ended-early";
inline constexpr const char *kSourceImplausibleLength = "source-implausible-length";
inline constexpr const char *kConversionFailed = "conversion-failed";
// The conversion's worker process died (a signal, an abort, out of memory).
inline constexpr const char *kWorkerDied = "worker-died";
// The conversion read and wrote nothing for too long and was ended.
inline constexpr const char *kWorkerStalled = "worker-stalled";
// The conversion's memory grew far beyond its bound and it was ended.
inline constexpr const char *kWorkerOutOfMemory = "worker-out-of-memory";
// Asked to stop, the conversion did not end in time and was ended.
inline constexpr const char *kWorkerStopTimeout = "worker-stop-timeout";
// The size asked for ("压缩到指定大小", --size) is too small for a watchable picture.
inline constexpr const char *kSizeTargetTooSmall = "size-target-too-small";
}  // namespace reason

struct TFailureReason {
  std::string Code;      // one of the reason:: codes
  std::string Sentence;  // Chinese, for the window's warning and the command line
  std::string Detail;    // the engine's exact text
};

// What is known about the failed task besides the engine's text.
struct TFailureFacts {
  std::string EngineText;
  std::string SourceName;  // the task's (first) source
  std::string OutputName;  // the output's final name
  bool SourceHasVideo = true;
  bool SourceHasAudio = true;
};

[[nodiscard]] TFailureReason ExplainFailure(const TFailureFacts &AFacts);

// A source that cannot be opened for reading, from the system's error number (errno).
[[nodiscard]] TFailureReason ExplainSourceOpenError(int AErrno, const std::string &ASource);

// A file of a folder that is not audio or video, skipped.
[[nodiscard]] TFailureReason ExplainNotMedia(const std::string &ASource);

// A finished task whose source stopped early: kept, but said so. Times in µs.
[[nodiscard]] TFailureReason ExplainEndedEarly(int64_t AEndTime, int64_t ADuration);

// A task stopped while it ran: the part converted up to AReachedUs was kept as
// AOutputName, or nothing was kept (AOutputName empty: no picture or sound had been
// written yet). For the row's tooltip and the command line.
[[nodiscard]] std::string StoppedText(const std::string &AOutputName, int64_t AReachedUs);

// How far a stopped or finished task got in its source: what it read, but no further
// than the part that was to be converted (reading can run a little past a chosen
// length). Times in µs; -1 when unknown.
[[nodiscard]] int64_t ReachedInSource(int64_t ASourceEndTime, int64_t ASourceDuration);

// "00:01:05" of 65 s.
[[nodiscard]] std::string ClockText(int64_t AMicroseconds);
