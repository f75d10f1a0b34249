// Engine texts become a Chinese sentence and a stable code; the text itself stays the
// detail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "FailureReasons.h"

// Each case passes the engine text with the source and output paths, so the same system message
// picks its code by the path it names: "No such file or directory" after the output path gives
// kOutputFolderMissing, and after the source path gives kSourceMissing. "/out: Read-only file
// system" names only the folder and still counts as a denied output folder.
TEST(FailureReasons, EngineTextsMapToTheirCodes) {
  const std::string src = "/films/a.mkv", out = "/out/a.mp4";
  struct TCase {
    std::string Text;
    // The stream flags decide the "does not contain any stream" text. With video but no audio it
    // gives kSourceWithoutAudio, with audio but no video kSourceWithoutVideo, and with both it
    // falls back to kConversionFailed.
    bool HasVideo, HasAudio;
    const char *Code;
  };
  const std::vector<TCase> cases = {
      {out + ": Permission denied", true, true, reason::kOutputFolderDenied},
      {out + ": Operation not permitted", true, true, reason::kOutputFolderDenied},
      {"/out: Read-only file system", true, true, reason::kOutputFolderDenied},
      {out + ": No such file or directory", true, true, reason::kOutputFolderMissing},
      {"av_interleaved_write_frame(): No space left on device", true, true, reason::kDiskFull},
      {src + ": No such file or directory", true, true, reason::kSourceMissing},
      {src + ": Invalid data found when processing input", true, true, reason::kSourceUnreadable},
      {src + ": Permission denied", true, true, reason::kSourceDenied},
      {"Output file #0 does not contain any stream", true, false, reason::kSourceWithoutAudio},
      {"Output file #0 does not contain any stream", false, true, reason::kSourceWithoutVideo},
      {"Output file #0 does not contain any stream", true, true, reason::kConversionFailed},
      {"Nothing could be decoded from input stream #0.0 (video)", true, true,
       reason::kSourceDamaged},
      {"Output check failed: " + out + " lasts 1.00 s, the converted part 6.00 s", true, true,
       reason::kOutputCheckFailed},
      {"Output check failed: " + out + ": its Video stream lasts 2.10 s of the 3.90 s converted",
       true, true, reason::kOutputCheckFailed},
      {"Output check failed: " + out + " announces 4294967.30 s, far beyond the converted part "
       "1.00 s", true, true, reason::kOutputCheckFailed},
      {"The source decodes to more than 282 s from 17684 bytes, far more than a file of its "
       "size can hold (a damaged header); the conversion was stopped",
       false, true, reason::kSourceImplausibleLength},
      {"Could not write header for output file #0 (incorrect codec parameters ?)", true, true,
       reason::kConversionFailed},
      {"The conversion process ended unexpectedly (SIGSEGV)", true, true, reason::kWorkerDied},
      {"The conversion process ended unexpectedly (exit code 1)", true, true,
       reason::kWorkerDied},
      {"The conversion made no progress for 60 s and was ended", true, true,
       reason::kWorkerStalled},
      {"The conversion process used 2100 MiB of memory, beyond its bound of 2048 MiB, and was "
       "ended",
       true, true, reason::kWorkerOutOfMemory},
      {"The conversion process did not stop within 10 s and was ended", true, true,
       reason::kWorkerStopTimeout},
  };
  // SCOPED_TRACE prints the engine text with any failure in this loop, so a wrong code points to
  // its case.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    const TFailureReason r = ExplainFailure({c.Text, src, out, c.HasVideo, c.HasAudio});
    EXPECT_EQ(r.Code, c.Code);
    // However the text is classified, Detail keeps the engine text unchanged, and every case must
    // also produce a sentence.
    EXPECT_EQ(r.Detail, c.Text);
    EXPECT_FALSE(r.Sentence.empty());
  }
}

TEST(FailureReasons, ALostWorkerSaysSoWithItsSignal) {
  // Only the text and the two paths are given here; the stream flags keep their defaults.
  const TFailureReason died =
      ExplainFailure({"The conversion process ended unexpectedly (SIGABRT)", "/a.mkv", "/o/a.mp4"});
  // rfind with position 0 tests that the sentence starts with the prefix, which carries the signal
  // name taken from the engine text.
  EXPECT_EQ(died.Sentence.rfind("转换进程意外终止（SIGABRT）", 0), 0u) << died.Sentence;
  const TFailureReason stalled = ExplainFailure(
      {"The conversion made no progress for 60 s and was ended", "/a.mkv", "/o/a.mp4"});
  EXPECT_EQ(stalled.Sentence.rfind("转换长时间没有进展，已终止", 0), 0u) << stalled.Sentence;
}

// The missing-encoder text and the early-end text both go through their own explain functions.
TEST(FailureReasons, AMissingEncoderNamesItsPackageAndAnEarlyEndItsTime) {
  const TFailureReason enc =
      ExplainFailure({"Unknown encoder 'libopencore_amrnb'", "/a.mkv", "/o/a.amr", true, true});
  // Only when the loaded libraries really lack it; with them, the text stays generic.
  if (enc.Code == reason::kEncoderMissing) {
    EXPECT_NE(enc.Sentence.find("libavcodec-extra"), std::string::npos) << enc.Sentence;
  }
  // Read as microseconds, 65,500,000 is 65.5 s and is expected as 00:01:05, so the half second is
  // dropped rather than rounded up; 180,000,000 shows as 00:03:00.
  const TFailureReason early = ExplainEndedEarly(65500000, 180000000);
  EXPECT_EQ(early.Code, reason::kSourceEndedEarly);
  EXPECT_NE(early.Sentence.find("00:01:05"), std::string::npos) << early.Sentence;
  EXPECT_NE(early.Sentence.find("00:03:00"), std::string::npos) << early.Sentence;
}

// A source the system refuses to open says why in words, whoever runs the program.
TEST(FailureReasons, ASourceThatCannotBeOpenedSaysWhy) {
  // Each errno pairs with its expected code and the start of its sentence.
  const struct {
    int Errno;
    const char *Code, *SentenceStart;
  } cases[] = {{EACCES, reason::kSourceDenied, "没有权限读取"},
               {EPERM, reason::kSourceDenied, "没有权限读取"},
               {ENOENT, reason::kSourceMissing, "源文件不存在"},
               {EIO, reason::kSourceUnreadable, "源文件无法读取"}};
  // EACCES and EPERM both map to kSourceDenied, while EIO, which is neither denied nor missing,
  // maps to kSourceUnreadable.
  for (const auto &c : cases) {
    const TFailureReason r = ExplainSourceOpenError(c.Errno, "/films/a.mkv");
    EXPECT_EQ(r.Code, c.Code) << c.Errno;
    EXPECT_EQ(r.Sentence.rfind(c.SentenceStart, 0), 0u) << r.Sentence;
    // The detail is built as "path: strerror text", the same shape as the engine texts in the
    // first test.
    EXPECT_EQ(r.Detail, std::string("/films/a.mkv: ") + std::strerror(c.Errno));
  }
}
