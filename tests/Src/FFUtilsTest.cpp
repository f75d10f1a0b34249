/*
 * Checks the stand-alone helpers: time and size text, error text, media type names, option text
 * splitting, calendar conversions, file size and whole-file reading, and the queued main-thread
 * caller. Most tests are tables of input and expected text, with the input streamed after a
 * failing check so the report names the case. The calendar test changes TZ and puts it back, and
 * the caller test runs a worker thread against a pump loop on the test's own thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FFUtils/FFUtils.h"
#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/OptionRecords.h"

namespace fs = std::filesystem;

// 3723004000 µs is 3723.004 s, so 1 h 2 min 3 s 4 ms. Hours are not capped at two digits: 360000 s
// shows as 100 hours.
TEST(FFUtils, TimeText) {
  const struct {
    int64_t us;
    const char *text;
  } cases[] = {
      {0, "00:00:00.000"},   {3723004000, "01:02:03.004"}, {360000000000, "100:00:00.000"},
      {999, "00:00:00.000"},  // below a millisecond rounds toward zero
      {NOPTS, "N/A"},
  };
  for (const auto &c : cases) EXPECT_EQ(TimeToStr(c.us), c.text) << c.us;
}

TEST(FFUtils, SizeTextSwitchesUnitOnlyAboveEachBoundary) {
  const struct {
    int64_t size;
    const char *text;
  } cases[] = {
      {-1, "-1 Byte"},
      {0, "0 Byte"},
      {1024, "1024 Byte"},
      {1025, "1.00 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {5LL * 1073741824 + 536870912, "5.50 GB"},
  };
  for (const auto &c : cases) EXPECT_EQ(SizeToStr(c.size), c.text) << c.size;
}

// Each text is the file name, ": " and a message. An unlisted code such as -99 gets the generic
// "Error number" text, and EINVAL shares the invalid-data message.
TEST(FFUtils, ErrorTextMapsThisGenerationsCodes) {
  const struct {
    int code;
    const char *text;
  } cases[] = {
      {AVERROR(ENOENT), "a.avi: No such file or directory"},
      {-99, "a.avi: Error number -99 occurred"},
      {AVERROR_EOF, "a.avi: End of file"},
      {AVERROR_INVALIDDATA, "a.avi: Invalid data found when processing input"},
      {AVERROR(EINVAL), "a.avi: Invalid data found when processing input"},
      {AVERROR(ENOMEM), "a.avi: Not enough memory"},
      {AVERROR(EIO), "a.avi: I/O error"},
      {AVERROR(EDOM), "a.avi: Number syntax expected in filename"},
      {AVERROR_PATCHWELCOME, "a.avi: Not yet implemented in FFmpeg"},
      {AVERROR_PROTOCOL_NOT_FOUND, "a.avi: Unsupported network protocol"},
      {AVERROR_DEMUXER_NOT_FOUND, "a.avi: Unknown format"},
      {AVERROR(ENOSPC), "a.avi: No space left on device"},
      {AVERROR(EFBIG), "a.avi: File too large"},
      {AVERROR(EDQUOT), "a.avi: Disk quota exceeded"},
  };
  for (const auto &c : cases) EXPECT_EQ(ErrorToStr("a.avi", c.code), c.text) << c.code;
}

TEST(FFUtils, MediaTypeNames) {
  const char *names[] = {"Unknown", "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
  // Index t + 1 maps -1 to the first name. The case after Attachment (t = 5) falls back to
  // "Unknown".
  for (int t = -1; t <= 5; ++t) EXPECT_EQ(MediaTypeToStr(t), names[t + 1]) << t;
}

// With remove false the source is untouched. When the delimiter is missing, the whole source is
// the result, and it is emptied only when consuming. A delimiter can be several characters long.
TEST(FFUtils, SplitTakesTheFirstPartAndOptionallyConsumesIt) {
  const struct {
    const char *source, *delim;
    bool remove;
    const char *result, *rest;
  } cases[] = {
      {"b=500k", "=", true, "b", "500k"},
      {"b=5=0", "=", true, "b", "5=0"},
      {"novalue", "=", true, "novalue", ""},
      {"novalue", "=", false, "novalue", "novalue"},
      {"a=1", "=", false, "a", "a=1"},
      {"=x", "=", true, "", "x"},
      {"", "\n", true, "", ""},
      {"one<CRLF>two", "<CRLF>", true, "one", "two"},
  };
  for (const auto &c : cases) {
    std::string src = c.source;
    EXPECT_EQ(Split(src, c.delim, c.remove), c.result) << c.source;
    EXPECT_EQ(src, c.rest) << c.source;
  }
}

TEST(FFUtils, OptionTextBecomesLinesSplitByLineFeed) {
  // CRLF, a lone CR, the literal "<CRLF>" and LF all become a single line feed, and spaces at both
  // ends are dropped.
  EXPECT_EQ(NormalizeOptionText("  a=1\r\nb=2\rc=3<CRLF>d=4\n  "), "a=1\nb=2\nc=3\nd=4");
  std::string text = NormalizeOptionText("threads=2<CRLF>g=12");
  // Called without the flag, Split consumes each part, so two calls empty the text.
  EXPECT_EQ(Split(text, "\n"), "threads=2");
  EXPECT_EQ(Split(text, "\n"), "g=12");
  EXPECT_TRUE(text.empty());
}

TEST(FFUtils, CalendarConversionsUseStandardTimeOffset) {
  const char *old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Eight hours east of UTC, with a daylight-saving rule that must be ignored.
  setenv("TZ", "XST-8XDT,M3.5.0,M10.5.0", 1);
  // In this day-based date-time, Unix time 0 is day 25569, and the offset adds 8/24 of a day.
  EXPECT_DOUBLE_EQ(UnixToLocalDateTime(0), 25569.0 + 8.0 / 24.0);
  // 2021-07-01 12:00:00 UTC is 20:00 local standard time.
  const int64_t summer = 1625140800;
  const double dt = UnixToLocalDateTime(summer);
  // July falls inside the M3.5.0–M10.5.0 daylight rule, so getting 20:00 rather than 21:00 shows
  // that only the standard offset is used.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), "2021-07-01 20:00:00");
  EXPECT_EQ(LocalDateTimeToUnix(dt), summer);
  // Single-letter tokens are not padded, quoted text is copied as it stands, and zzz gives
  // milliseconds.
  EXPECT_EQ(FormatDateTime("d/m/yy h:n \"at\" zzz", dt), "1/7/21 20:0 at 000");
  // Puts back the zone the process had, or removes TZ if it was unset, so later tests see the
  // original time zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(FFUtils, FileHelpers) {
  const fs::path dir = fs::path(testing::TempDir()) / "qv_fileutils";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A missing path and a directory both give -1.
  EXPECT_EQ(GetFileSize((dir / "missing").string()), -1);
  EXPECT_EQ(GetFileSize(dir.string()), -1);
  { std::ofstream(dir / "sparse", std::ios::binary); }
  // 3 GiB is past the 32-bit range, so the size must be read as 64 bits.
  fs::resize_file(dir / "sparse", 3LL * 1073741824);  // sparse: costs no disk space
  EXPECT_EQ(GetFileSize((dir / "sparse").string()), 3LL * 1073741824);

  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // test_Src is expected to sit next to the running test program.
  EXPECT_TRUE(fs::exists(folder + "test_Src"));
  fs::remove_all(dir);
}

TEST(FFUtils, ReadWholeFileAddsATerminatingZero) {
  // The buffer is released with av_free, so the libraries must be loaded first.
  ASSERT_TRUE(FFLoader().Load(avUtil)) << FFLoader().LastErrMsg();
  const fs::path file = fs::path(testing::TempDir()) / "qv_stats.log";
  { std::ofstream(file, std::ios::binary) << "pass one"; }
  char *buf = nullptr;
  size_t size = 0;
  ASSERT_EQ(ReadWholeFile(file.string(), &buf, &size), 0);
  // Size 9 counts the eight characters plus the added zero.
  EXPECT_EQ(size, 9u);
  EXPECT_STREQ(buf, "pass one");
  ff::util.av_free(buf);
  EXPECT_EQ(ReadWholeFile(file.string() + ".missing", &buf, &size), -1);
  EXPECT_EQ(buf, nullptr);
  fs::remove(file);
}

// A loop that waits for calls instead of looking every millisecond: it wakes for a call
// posted or sent from another thread, and gives up after its timeout when none comes.
TEST(FFUtils, QueuedCallerWakesTheWaitingMainThreadForEachCall) {
  using namespace std::chrono_literals;
  TQueuedMainThreadCaller caller;
  // With nothing queued, the wait ends at its timeout and returns false.
  EXPECT_FALSE(caller.WaitForMessages(20ms));

  int served = 0;
  // Post returns at once, but Synchronize blocks until this thread pumps it. Joining the worker
  // therefore depends on the loop below.
  std::thread worker([&] {
    caller.Post([&] { ++served; });
    caller.Synchronize([&] { ++served; });  // returns once the main thread has run it
  });
  const auto start = std::chrono::steady_clock::now();
  // Stops after both calls or after 10 s, so a wake-up that never comes fails the test instead of
  // hanging it.
  while (served < 2 && std::chrono::steady_clock::now() - start < 10s) {
    caller.WaitForMessages(10s);
    caller.PumpMessages();
  }
  worker.join();
  EXPECT_EQ(served, 2);
  // Woken by the calls, not by the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Everything has been pumped, so a zero wait finds nothing.
  EXPECT_FALSE(caller.WaitForMessages(0ms));
}
