/*
 * Keeps one record per task, holding its duration and the source time converted so far, and turns
 * them into the batch's share done, its time spent, its speed and an estimate of the time left.
 * Start must come first: it sizes the task list, and Progress and TaskEnded ignore task indexes
 * outside it. Pause and Resume move the clock that ElapsedUs, Speed and RemainingUs read.
 * StatusText and BatchEndText put the results into Chinese, taking their file counts from the
 * caller.
 */
#include "BatchSummary.h"

#include <algorithm>
#include <cstdio>

namespace {

// Negative times show as zero and fractions of a second are dropped: 3,725,000,000 µs gives 3725
// s, which prints as 01:02:05. Hours are not wrapped at 24.
std::string Clock(int64_t AUs) {
  const long long s = static_cast<long long>(std::max<int64_t>(0, AUs) / 1000000);
  char buf[48] = {0};
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

void TBatchSummary::Start(const std::vector<int64_t> &ADurationsUs, int64_t ANowUs) {
  // Replaces every task record, so starting again drops all progress from the earlier batch.
  FTasks.assign(ADurationsUs.size(), TTask{});
  for (size_t i = 0; i < ADurationsUs.size(); ++i)
    FTasks[i].DurationUs = std::max<int64_t>(0, ADurationsUs[i]);
  FStarted = true;
  FStartUs = ANowUs;
  FPausedUs = 0;
  FPauseStartUs = -1;
  FEndUs = -1;
}

void TBatchSummary::Progress(int ATask, int64_t ADoneUs, int64_t ATotalUs, int64_t) {
  if (ATask < 0 || ATask >= static_cast<int>(FTasks.size())) return;
  TTask &t = FTasks[static_cast<size_t>(ATask)];
  if (t.Ended) return;
  // A positive total from the report replaces the duration given at Start.
  if (ATotalUs > 0) t.DurationUs = ATotalUs;
  // The first reports of a conversion may carry a huge placeholder time: a report is
  // taken only within the duration, and never backwards.
  if (ADoneUs < 0 || (t.DurationUs > 0 && ADoneUs > t.DurationUs)) return;
  t.DoneUs = std::max(t.DoneUs, ADoneUs);
}

void TBatchSummary::TaskEnded(int ATask, bool AFinished, int64_t ANowUs) {
  if (ATask < 0 || ATask >= static_cast<int>(FTasks.size())) return;
  TTask &t = FTasks[static_cast<size_t>(ATask)];
  if (t.Ended) return;
  t.Ended = true;
  t.Finished = AFinished;
  // A finished task counts its whole source as converted, even when its last report fell short of
  // the end.
  if (AFinished && t.DurationUs > 0) t.DoneUs = t.DurationUs;
  // Ending the last task freezes the elapsed time at this moment.
  if (FilesEnded() == FilesTotal()) FEndUs = ANowUs;
}

void TBatchSummary::Pause(int64_t ANowUs) {
  // A second Pause while already paused keeps the first start time.
  if (FPauseStartUs < 0) FPauseStartUs = ANowUs;
}

void TBatchSummary::Resume(int64_t ANowUs) {
  if (FPauseStartUs < 0) return;
  // The gap is clamped at zero, so a clock that reads earlier than the pause start adds no
  // negative time.
  FPausedUs += std::max<int64_t>(0, ANowUs - FPauseStartUs);
  FPauseStartUs = -1;
}

int TBatchSummary::FilesEnded() const {
  return static_cast<int>(std::count_if(FTasks.begin(), FTasks.end(),
                                        [](const TTask &t) { return t.Ended; }));
}

int TBatchSummary::FilesFinished() const {
  return static_cast<int>(std::count_if(FTasks.begin(), FTasks.end(),
                                        [](const TTask &t) { return t.Finished; }));
}

// Durations of 60 s, 120 s and one unknown give the unknown task a weight of 90 s. With no known
// durations at all, every task weighs 1.
double TBatchSummary::Weight(const TTask &ATask) const {
  if (ATask.DurationUs > 0) return static_cast<double>(ATask.DurationUs);
  double sum = 0;
  int known = 0;
  for (const TTask &t : FTasks)
    if (t.DurationUs > 0) {
      sum += static_cast<double>(t.DurationUs);
      ++known;
    }
  return known ? sum / known : 1.0;
}

double TBatchSummary::Fraction() const {
  double total = 0, done = 0;
  for (const TTask &t : FTasks) {
    const double w = Weight(t);
    total += w;
    if (t.Ended)
      done += w;  // nothing more to do for it, finished or not
    else if (t.DurationUs > 0)
      done += w * static_cast<double>(t.DoneUs) / static_cast<double>(t.DurationUs);
  }
  // Example: a 60 s task with 30 s done and a 120 s task that has ended give 150/180 ≈ 0.833.
  return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
}

int64_t TBatchSummary::ConvertedUs() const {
  int64_t sum = 0;
  for (const TTask &t : FTasks) sum += t.DoneUs;
  return sum;
}

int TBatchSummary::Percent() const {
  // Truncates rather than rounds, so 0.833 becomes 83 and only a complete batch shows 100.
  return static_cast<int>(Fraction() * 100.0);
}

int64_t TBatchSummary::ElapsedUs(int64_t ANowUs) const {
  if (!FStarted) return 0;
  if (FEndUs >= 0) ANowUs = std::min(ANowUs, FEndUs);
  int64_t paused = FPausedUs;
  // A pause still in progress is taken off up to now, as well as the pauses that are over.
  if (FPauseStartUs >= 0) paused += std::max<int64_t>(0, ANowUs - FPauseStartUs);
  return std::max<int64_t>(0, ANowUs - FStartUs - paused);
}

std::optional<double> TBatchSummary::Speed(int64_t ANowUs) const {
  const int64_t elapsed = ElapsedUs(ANowUs);
  const int64_t converted = ConvertedUs();
  // Gives no speed before kSettleUs of unpaused time has passed or while nothing has been
  // converted.
  if (elapsed < kSettleUs || converted <= 0) return std::nullopt;
  return static_cast<double>(converted) / static_cast<double>(elapsed);
}

std::optional<int64_t> TBatchSummary::RemainingUs(int64_t ANowUs) const {
  // The source time still to convert at the pace of the whole batch so far. A task that
  // failed took its share with it, so it neither adds work nor speeds the pace up.
  const std::optional<double> speed = Speed(ANowUs);
  if (!speed || *speed <= 0.0) return std::nullopt;
  double left = 0;
  for (const TTask &t : FTasks)
    if (!t.Ended) left += std::max(0.0, Weight(t) - static_cast<double>(t.DoneUs));
  return static_cast<int64_t>(left / *speed);
}

std::string TBatchSummary::StatusText(int64_t ANowUs, const TBatchCounts &AFiles) const {
  std::string s =
      "已完成 " + std::to_string(AFiles.Ended) + "/" + std::to_string(AFiles.Total) + " 个文件";
  // An ended file is not necessarily a good one.
  std::string bad;
  auto add = [&bad](int ACount, const char *AWord) {
    if (ACount <= 0) return;
    bad += (bad.empty() ? "" : "，") + std::to_string(ACount) + " 个" + AWord;
  };
  add(AFiles.Partial, "部分完成");
  add(AFiles.Failed, "失败");
  add(AFiles.Stopped, "停止");
  if (!bad.empty()) s += "（" + bad + "）";
  const int percent = Percent();
  s += "  总进度 " + std::to_string(percent) + "%  已用时间 " + Clock(ElapsedUs(ANowUs)) +
       "  剩余时间 ";
  // Nothing is left to estimate once all is done, however short the batch was.
  const std::optional<int64_t> remaining =
      percent >= 100 ? std::optional<int64_t>(0) : RemainingUs(ANowUs);
  // The "约" prefix appears only for a non-zero estimate; without a speed the text reads "估算中".
  s += remaining ? (*remaining > 0 ? "约" : "") + Clock(*remaining) : std::string("估算中");
  if (const std::optional<double> speed = Speed(ANowUs)) {
    char buf[32] = {0};
    std::snprintf(buf, sizeof buf, "%.1fx", *speed);
    s += std::string("  速度 ") + buf;
  }
  if (FPauseStartUs >= 0) s += "  （已暂停）";
  return s;
}

std::string TBatchSummary::TitleText(const std::string &ATitle) const {
  return std::to_string(Percent()) + "% - " + ATitle;
}

// When stopped, finished files are called "已完成" instead of "转换完成". The kept-part note follows the
// stopped count, and rows that never ended are counted as "未转换".
TBatchEndText BatchEndText(const TBatchCounts &ACounts, bool AStopped) {
  TBatchEndText r;
  r.Title = AStopped ? "转换已停止" : "转换完成";
  std::string &body = r.Body;
  auto add = [&body](int ACount, const std::string &AWords) {
    if (ACount <= 0) return;
    body += (body.empty() ? "" : "，") + std::to_string(ACount) + " 个文件" + AWords;
  };
  add(ACounts.Finished, AStopped ? "已完成" : "转换完成");
  add(ACounts.Partial, "部分完成");
  add(ACounts.Failed, "失败");
  add(ACounts.Stopped, "停止");
  if (ACounts.StoppedKept > 0)
    body += "（其中 " + std::to_string(ACounts.StoppedKept) + " 个保留了停止前转换的部分）";
  add(ACounts.Total - ACounts.Ended, "未转换");
  // Used when every count is zero.
  if (body.empty()) body = "没有文件转换完成";
  return r;
}
