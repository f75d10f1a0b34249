// The whole batch at a glance: files ended of all, the overall share weighted by the
// sources' durations, the time spent, the time still needed at the pace measured so
// far, and the conversion speed. Fed with the rows' progress reports, which may come
// from several conversions at once; times are given by the caller (µs of a steady
// clock), so the arithmetic is tested with a scripted series of reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The rows of a batch by where they stand: every row the batch was to run, those that
// have had their end, and the ends by kind. Counted from the rows (TBatchModel), so the
// status line and the end's summary say what the rows say.
struct TBatchCounts {
  int Total = 0;
  int Ended = 0;        // finished, partial, failed, stopped or skipped
  int Finished = 0;     // "完成"
  int Partial = 0;      // "部分完成"
  int Failed = 0;       // "失败"
  int Stopped = 0;      // "停止"
  int StoppedKept = 0;  // of the stopped ones, those that kept what they converted
  int Skipped = 0;      // never converted: quorvel-cli's unreadable and not-media files
  int NotMedia = 0;     // of the skipped ones, the files of folders that are not media
};

// The end of a batch in words: "转换完成" or "转换已停止" and a line that counts every
// kind of end, and the rows that never ran.
struct TBatchEndText {
  std::string Title;
  std::string Body;
};
[[nodiscard]] TBatchEndText BatchEndText(const TBatchCounts &ACounts, bool AStopped);

class TBatchSummary {
 public:
  // A new batch of ADurationsUs.size() tasks, in task order; a duration of 0 or less is
  // unknown until a report brings one.
  void Start(const std::vector<int64_t> &ADurationsUs, int64_t ANowUs);
  // A progress report of task ATask: ADoneUs of its ATotalUs converted. Reports that
  // would go backwards or past the end are held to what is plausible.
  void Progress(int ATask, int64_t ADoneUs, int64_t ATotalUs, int64_t ANowUs);
  // The task has ended, finished or not; the rest of its share is no longer to do.
  void TaskEnded(int ATask, bool AFinished, int64_t ANowUs);
  // Paused time counts neither as spent nor towards the speed.
  void Pause(int64_t ANowUs);
  void Resume(int64_t ANowUs);

  [[nodiscard]] bool Running() const { return FStarted; }
  [[nodiscard]] int FilesTotal() const { return static_cast<int>(FTasks.size()); }
  [[nodiscard]] int FilesEnded() const;
  [[nodiscard]] int FilesFinished() const;
  [[nodiscard]] int FilesFailed() const { return FilesEnded() - FilesFinished(); }
  // 0 to 100, weighted by duration (a task of unknown duration weighs the mean of the
  // known ones).
  [[nodiscard]] int Percent() const;
  // Running time without pauses, up to the end of the last task (a message shown after
  // it does not count).
  [[nodiscard]] int64_t ElapsedUs(int64_t ANowUs) const;
  // The source time still to convert divided by the speed measured over the whole batch
  // so far. Nothing until the batch has run a few seconds and made some progress: an
  // estimate from the first moments (probing, the first key picture) only misleads.
  [[nodiscard]] std::optional<int64_t> RemainingUs(int64_t ANowUs) const;
  // Source time converted per second spent (all running conversions together).
  [[nodiscard]] std::optional<double> Speed(int64_t ANowUs) const;

  // "已完成 2/5 个文件  总进度 43%  已用时间 00:01:10  剩余时间 约00:01:32  速度 3.2x",
  // the files counted from the batch's rows: only rows that had their end are done.
  [[nodiscard]] std::string StatusText(int64_t ANowUs, const TBatchCounts &AFiles) const;
  // "43% - " + ATitle while the batch runs.
  [[nodiscard]] std::string TitleText(const std::string &ATitle) const;

  static constexpr int64_t kSettleUs = 3'000'000;  // no estimate before this

 private:
  struct TTask {
    int64_t DurationUs = 0;  // 0: unknown
    int64_t DoneUs = 0;      // converted so far, never more than the duration
    bool Ended = false;
    bool Finished = false;
  };
  [[nodiscard]] double Weight(const TTask &ATask) const;
  [[nodiscard]] double Fraction() const;
  [[nodiscard]] int64_t ConvertedUs() const;
  std::vector<TTask> FTasks;
  bool FStarted = false;
  int64_t FStartUs = 0;
  int64_t FPausedUs = 0;       // total paused time
  int64_t FPauseStartUs = -1;  // when the current pause began, -1 when not paused
  int64_t FEndUs = -1;         // when the last task ended, -1 while some still run
};
