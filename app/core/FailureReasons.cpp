/*
 * Turns what is known of a failed task into a reason code, a Chinese sentence and the engine's own
 * text as the detail. ExplainFailure compares the engine text with fixed phrases in a set order,
 * and the first match returns, so "conversion-failed" is given only when no test matched. The
 * other functions build the same triple for open errors, non-media files and sources that end
 * early. ClockText gives the hh:mm:ss times their sentences show.
 */
#include "FailureReasons.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FFmpegQueue/SizeTarget.h"
#include "MissingEncoder.h"

namespace {

bool Has(const std::string &AText, const char *APart) {
  return AText.find(APart) != std::string::npos;
}

// AText is "<AName>: ..." (the form of the engine's file errors).
bool About(const std::string &AText, const std::string &AName) {
  // True only when the text starts with the whole name, then a colon, then at least one more
  // character. For example, "a.mp4: Permission denied" is about "a.mp4", but "a.mp4x: …" is not.
  // An empty name never matches, so an unknown file name cannot claim every text.
  return !AName.empty() && AText.size() > AName.size() + 1 &&
         AText.compare(0, AName.size(), AName) == 0 && AText[AName.size()] == ':';
}

bool DeniedText(const std::string &AText) {
  return Has(AText, "Permission denied") || Has(AText, "Read-only file system") ||
         Has(AText, "Operation not permitted");
}

bool MissingText(const std::string &AText) {
  return Has(AText, "No such file or directory") || Has(AText, "Not a directory");
}

const char *const kSourceDeniedText = "没有权限读取源文件，请修改它的权限后再试。";

TFailureReason Make(const char *ACode, std::string ASentence, const std::string &ADetail) {
  return TFailureReason{ACode, std::move(ASentence), ADetail};
}

}  // namespace

std::string ClockText(int64_t AMicroseconds) {
  // Negative times print as 00:00:00, and fractions of a second are cut: 3725900000 µs is 3725 s
  // and gives "01:02:05". Hours do not wrap and print more than two digits past 99.
  const int64_t s = AMicroseconds < 0 ? 0 : AMicroseconds / 1000000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

TFailureReason ExplainFailure(const TFailureFacts &AFacts) {
  // Every test below reads this one text, and the first match returns, so the order of the tests
  // decides the reason. rfind(X, 0) == 0 is a prefix test.
  const std::string &t = AFacts.EngineText;
  // The queue's words for a worker process it lost or ended (WorkerProcess.cpp).
  if (t.rfind("The conversion process ended unexpectedly", 0) == 0) {
    // The text between the first "(" and the last ")" is quoted in the sentence. When there is no
    // such pair, or ")" comes before "(", no signal is named.
    std::string signal;
    if (const size_t open = t.find('('), close = t.rfind(')');
        open != std::string::npos && close != std::string::npos && close > open)
      signal = t.substr(open + 1, close - open - 1);
    return Make(reason::kWorkerDied,
                "转换进程意外终止" + (signal.empty() ? std::string() : "（" + signal + "）") +
                    "，这个文件没有转换完成，其他文件不受影响。",
                t);
  }
  if (t.rfind("The conversion made no progress", 0) == 0)
    return Make(reason::kWorkerStalled,
                "转换长时间没有进展，已终止。源文件可能无法继续读取（例如网络或移动磁盘断开）。", t);
  if (t.rfind("The conversion process used", 0) == 0 && Has(t, "memory"))
    return Make(reason::kWorkerOutOfMemory, "转换占用的内存远远超出预计，已终止，以免拖垮整台电脑。",
                t);
  if (t.rfind("The conversion process did not", 0) == 0)
    return Make(reason::kWorkerStopTimeout, "转换进程没有及时停止，已终止。", t);
  if (Has(t, kSizeTargetRefusalMark) && t.rfind("目标大小", 0) == 0)
    return Make(reason::kSizeTargetTooSmall, t, t);
  if (const std::string encoder = MissingEncoderOf(t); !encoder.empty())
    return Make(reason::kEncoderMissing, MissingEncoderText(encoder), t);
  if (Has(t, "No space left on device") || Has(t, "Disk quota exceeded") ||
      Has(t, "File too large"))
    return Make(reason::kDiskFull,
                "磁盘空间不足，输出文件没能写完。请清理磁盘或换一个输出文件夹后再试。", t);
  if (t.rfind("Output check failed", 0) == 0) {
    std::string what = "它无法正常打开";
    if (Has(t, " streams; "))
      what = "它缺少应有的视频或音频";
    else if (Has(t, " lasts "))
      what = "它的时长明显短于已转换的部分";
    else if (Has(t, " announces "))
      what = "它标称的时长远远超出已转换的部分";
    return Make(reason::kOutputCheckFailed,
                "转换后的文件没有通过检查：" + what + "，因此按失败处理。", t);
  }
  // Only a source that lacks the needed kind of stream gets one of these reasons. A source with
  // both kinds falls through to the later tests.
  if (Has(t, "does not contain any stream")) {
    if (!AFacts.SourceHasAudio)
      return Make(reason::kSourceWithoutAudio, "源文件中没有音频，无法转换为只含音频的格式。", t);
    if (!AFacts.SourceHasVideo)
      return Make(reason::kSourceWithoutVideo, "源文件中没有视频，无法转换为只含视频的格式。", t);
  }
  if (Has(t, "far more than a file of its size can hold"))
    return Make(reason::kSourceImplausibleLength,
                "源文件的头部信息有误：按它的大小不可能有这么长，为免写出一个过长的文件，转换已停止。",
                t);
  if (Has(t, "Nothing could be decoded") || Has(t, "No packet was read") ||
      Has(t, "Nothing was written to output stream"))
    return Make(reason::kSourceDamaged, "源文件已损坏，无法从中读出可以转换的内容。", t);
  // File errors name the file first; the output by its final name.
  std::string folderOf = AFacts.OutputName;
  // "/out/a.mp4" gives "/out", so an error that names the folder counts as an output error too. A
  // name with no "/" stays whole, and the second test then repeats the first.
  if (const std::size_t slash = folderOf.rfind('/'); slash != std::string::npos)
    folderOf.resize(slash);
  // The output is tested before the source, so an error naming the output is never put on the
  // source. An output error that is neither denied nor missing falls through.
  if (About(t, AFacts.OutputName) || About(t, folderOf)) {
    if (DeniedText(t))
      return Make(reason::kOutputFolderDenied,
                  "没有权限写入输出文件夹，请换一个输出文件夹或修改它的权限。", t);
    if (MissingText(t))
      return Make(reason::kOutputFolderMissing, "输出文件夹不存在或已被删除。", t);
  }
  if (About(t, AFacts.SourceName)) {
    if (MissingText(t)) return Make(reason::kSourceMissing, "源文件不存在或已被移走。", t);
    if (DeniedText(t)) return Make(reason::kSourceDenied, kSourceDeniedText, t);
    return Make(reason::kSourceUnreadable, "源文件无法读取，可能已损坏或不是音视频文件。", t);
  }
  // A text that starts with the source's name was already taken as unreadable above. This test
  // catches the same words without that name.
  if (Has(t, "Invalid data found when processing input"))
    return Make(reason::kSourceDamaged, "源文件已损坏，无法从中读出可以转换的内容。", t);
  return Make(reason::kConversionFailed, "转换失败。", t);
}

TFailureReason ExplainSourceOpenError(int AErrno, const std::string &ASource) {
  const std::string detail = ASource + ": " + std::strerror(AErrno);
  switch (AErrno) {
    case EACCES:
    case EPERM:
      return Make(reason::kSourceDenied, kSourceDeniedText, detail);
    case ENOENT:
    case ENOTDIR:
      return Make(reason::kSourceMissing, "源文件不存在或已被移走。", detail);
    default:
      return Make(reason::kSourceUnreadable, "源文件无法读取。", detail);
  }
}

TFailureReason ExplainNotMedia(const std::string &ASource) {
  return Make(reason::kNotMedia, "不是视频或音频文件，已跳过。",
              ASource + ": not an audio or video file");
}

TFailureReason ExplainEndedEarly(int64_t AEndTime, int64_t ADuration) {
  // The announced length is added only when it is above 0. The detail line always prints both
  // times in seconds, for example 754.000 of 1800.000.
  std::string sentence = "源文件在 " + ClockText(AEndTime) + " 处提前结束";
  if (ADuration > 0) sentence += "（标称时长 " + ClockText(ADuration) + "）";
  sentence += "，输出文件只含这之前的部分。";
  char detail[96];
  std::snprintf(detail, sizeof detail, "The source ended at %.3f s of the announced %.3f s",
                AEndTime / 1e6, ADuration / 1e6);
  return Make(reason::kSourceEndedEarly, sentence, detail);
}

std::string StoppedText(const std::string &AOutputName, int64_t AReachedUs) {
  if (AOutputName.empty()) return "转换刚开始就停止了，还没有写出画面或声音，没有留下文件。";
  return AOutputName + "\n已转换到 " + ClockText(AReachedUs);
}

int64_t ReachedInSource(int64_t ASourceEndTime, int64_t ASourceDuration) {
  // A negative end time means unknown and gives -1. Reading can pass a chosen length: an end of 12
  // s with a duration of 10 s gives 10 s. With a duration of 0 or less, the end time is used as it
  // is.
  if (ASourceEndTime < 0) return -1;
  return ASourceDuration > 0 ? std::min(ASourceEndTime, ASourceDuration) : ASourceEndTime;
}
