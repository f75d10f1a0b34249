/*
 * Formats the batch's machine-readable events, each one JSON object on one line: progress while a
 * file runs, end when it is done, and a summary for the whole run. Percent and times come from the
 * last progress report through ProgressCells and ReportTimeKnown. Progress and end events
 * therefore agree on when a position is unknown.
 */
#include "JsonEvents.h"

#include <algorithm>

#include "JsonText.h"
#include "ProgressCells.h"

namespace cli {
namespace {

const char *CheckName(TOutputCheck ACheck) {
  switch (ACheck) {
    case TOutputCheck::Passed:
      return "passed";
    case TOutputCheck::Failed:
      return "failed";
    case TOutputCheck::NotChecked:
      // Breaking out instead of returning here sends any value outside the listed enumerators to
      // "not-checked" as well.
      break;
  }
  return "not-checked";
}

}  // namespace

std::string JsonProgressEvent(int64_t AOrdinal, const TBatchItem &AItem,
                              const TRunningState &ARun) {
  const TProgressInfo &p = ARun.Last;
  const TProgressCells cells = ProgressCells(p.CurrentDuration, p.TotalDuration, p.CurrentSize);
  TJsonObject o;
  o.Str("event", "progress").Int("task", AOrdinal).Str("file", AItem.Source);
  o.Str("output", AItem.Output).Str("state", "running");
  // An unknown percent is null in progress events, while the end event writes 0 for it.
  if (cells.PercentKnown)
    o.Int("percent", cells.Percent);
  else
    o.Null("percent");
  // An unknown current time is written as 0 rather than null.
  o.Int("size", p.CurrentSize)
      .Int("time_us", ReportTimeKnown(p) ? p.CurrentDuration : 0)
      .Int("total_us", p.TotalDuration)
      .Num("bitrate_kbps", p.BitRate)
      .Num("speed", ARun.Speed);
  return o.Text();
}

std::string JsonEndEvent(int64_t AOrdinal, const TBatchItem &AItem,
                         const TOutputOptions &ARecords, const TRunningState *ARun,
                         int64_t AOutputSize) {
  TJsonObject o;
  o.Str("event", "end").Int("task", AOrdinal);
  o.Str("file", AItem.Source).Str("output", AItem.Output).Str("state", StateName(AItem.State));
  std::string copied;
  // Lists the stream kinds the records copy: ["video","audio"], ["audio"] or [].
  if (ARecords.VideoCodec == "copy") copied += "\"video\"";
  if (ARecords.AudioCodec == "copy") copied += std::string(copied.empty() ? "" : ",") + "\"audio\"";
  o.Raw("copied", "[" + copied + "]");
  // ARun may be null; then, as with no report at all, percent, time and total are all 0.
  const bool reported = ARun && ARun->HasReport;
  int percent = 0;
  // A finished item reports 100 whatever its last report said.
  if (AItem.State == TItemState::Finished) {
    percent = 100;
  } else if (reported) {
    const TProgressCells c =
        ProgressCells(ARun->Last.CurrentDuration, ARun->Last.TotalDuration, ARun->Last.CurrentSize);
    percent = c.PercentKnown ? c.Percent : 0;
  }
  o.Int("percent", percent).Int("size", AOutputSize);
  const bool timeKnown = reported && ReportTimeKnown(ARun->Last);
  o.Int("time_us", timeKnown ? ARun->Last.CurrentDuration : 0)
      .Int("total_us", reported ? ARun->Last.TotalDuration : 0);
  const TFailureReason &why = AItem.Why;
  if (why.Detail.empty())
    o.Null("error");
  else
    o.Str("error", why.Detail);
  // reason and reason_text are both null or both set, depending only on whether the code is empty.
  if (why.Code.empty())
    o.Null("reason").Null("reason_text");
  else
    o.Str("reason", why.Code).Str("reason_text", why.Sentence);
  o.Str("check", CheckName(AItem.Check));
  // Only partial items carry source_end_us, and only stopped ones carry reached_us, with a
  // negative position written as 0.
  if (AItem.State == TItemState::Partial) o.Int("source_end_us", AItem.SourceEnd);
  if (AItem.State == TItemState::Stopped) o.Int("reached_us", std::max<int64_t>(AItem.Reached, 0));
  return o.Text();
}

std::string JsonSummaryEvent(const TBatchCounts &ACounts, bool AInterrupted, double ASeconds) {
  TJsonObject o;
  o.Str("event", "summary")
      .Int("files", ACounts.Total)
      .Int("finished", ACounts.Finished)
      .Int("failed", ACounts.Failed)
      .Int("skipped", ACounts.Skipped)
      .Int("stopped", ACounts.Stopped)
      .Int("partial", ACounts.Partial)
      .Int("not_media", ACounts.NotMedia)
      .Bool("interrupted", AInterrupted)
      .Num("seconds", ASeconds);
  return o.Text();
}

}  // namespace cli
