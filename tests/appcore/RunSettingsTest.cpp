#include <gtest/gtest.h>

#include "RunSettings.h"
#include "TempDir.h"

namespace {

constexpr int64_t kGiB = 1ll << 30;

TOutputOptions Row(const char *AVideoCodec, const char *AFrameSize, bool ASoundOnly = false) {
  TOutputOptions o;
  InitOutputOptions(o);
  o.VideoCodec = AVideoCodec;
  o.FrameSize = AFrameSize;
  o.DisableVideo = ASoundOnly;
  return o;
}

// The three kinds of preset the benchmark measures: H.264 at 800x600 (2803), MPEG-4 part
// 2 at 640x480 with MP3 (100), MP3 alone (200).
const TOutputOptions kX264 = Row("libx264", "800*600");
const TOutputOptions kMpeg4 = Row("mpeg4", "640*480");
const TOutputOptions kSoundOnly = Row("", "", true);

TEST(RunSettings, AutoFillsTheCoresOfSimulatedMachines) {
  const struct {
    const char *Name;
    TOutputOptions Output;
    int OnTwo, OnFour, OnSixteen;
  } cases[] = {
      // Beside others each conversion's codecs get a share of the cores (two threads on
      // four and sixteen cores), with which x264 keeps about one and a half busy.
      {"x264", kX264, 2, 3, 11},
      // MPEG-4 part 2 keeps a little less busy with the same two threads.
      {"mpeg4", kMpeg4, 2, 3, 12},
      // A sound-only conversion keeps one core busy with one serial encoder: two per core,
      // so that the cores stay busy to the end of the batch (at most kMaxAutoJobs).
      {"sound only", kSoundOnly, 4, 8, 16},
      // So does copying streams, whatever the picture size.
      {"stream copy", Row("copy", ""), 2, 4, 16},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TConversionLoad load = ConversionLoad(c.Output);
    EXPECT_EQ(AutoJobCount({2, 8 * kGiB}, load, 100), c.OnTwo);
    EXPECT_EQ(AutoJobCount({4, 16 * kGiB}, load, 100), c.OnFour);
    EXPECT_EQ(AutoJobCount({16, 64 * kGiB}, load, 100), c.OnSixteen);
    // Never more than the rows, never none for a row, nothing for no row.
    EXPECT_EQ(AutoJobCount({16, 64 * kGiB}, load, 1), 1);
    EXPECT_EQ(AutoJobCount({1, 64 * kGiB}, load, 100), 1);
    EXPECT_EQ(AutoJobCount({16, 64 * kGiB}, load, 0), 0);
  }
  EXPECT_EQ(AutoJobCount({16, 64 * kGiB}, ConversionLoad(kSoundOnly), 3), 3);
  // Pictures among the rows: one per core.
  EXPECT_EQ(AutoJobCount({2, 8 * kGiB}, ListLoad({kSoundOnly, kMpeg4}), 100), 2);
  EXPECT_EQ(AutoJobCount({64, 256 * kGiB}, ConversionLoad(kSoundOnly), 500), kMaxAutoJobs);
}

TEST(RunSettings, CodecsOfConversionsBesideOthersGetAShareOfTheCores) {
  constexpr int64_t kMinute = 60'000'000;
  const std::vector<int64_t> eightEqual(8, 10 * kMinute);
  const struct {
    const char *Name;
    int Cores, Jobs;
    std::vector<int64_t> Durations;
    std::vector<int> Plan;
  } cases[] = {
      {"one at a time keeps every core", 2, 1, eightEqual, std::vector<int>(8, 0)},
      // Files of one length end together: the last ones keep the share too.
      {"equal files", 2, 2, eightEqual, std::vector<int>(8, 1)},
      // A film first: the clips run beside it, then it is alone for most of its time.
      {"long first", 2, 2, {90 * kMinute, kMinute, kMinute, kMinute, kMinute}, {0, 1, 1, 1, 1}},
      {"long last", 2, 2, {kMinute, kMinute, kMinute, kMinute, 90 * kMinute}, {1, 1, 1, 1, 0}},
      // Clips a little different in length still count as ending together.
      {"nearly equal", 2, 2, {600, 610, 605, 600, 590, 612}, std::vector<int>(6, 1)},
      // Unknown durations count as the mean of the known ones, or all alike.
      {"unknown", 2, 2, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"some unknown", 2, 2, {kMinute, -1, kMinute, 0, kMinute}, {1, 1, 1, 1, 0}},
      {"sixteen cores", 16, 11, std::vector<int64_t>(22, kMinute),
       std::vector<int>(22, 2)},
      // An odd one out: the fifth runs alone once the other lane is dry.
      {"one left alone", 2, 2, {kMinute, kMinute, kMinute, kMinute, kMinute}, {1, 1, 1, 1, 0}},
      // Fewer rows than the count: they share the cores among themselves.
      {"fewer rows", 16, 11, {kMinute, kMinute, kMinute}, {6, 6, 6}},
      {"no row", 4, 2, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CodecThreadPlan(c.Cores, c.Jobs, c.Durations), c.Plan);
  }
  EXPECT_EQ(ThreadsBeside(4, 3), 2);
  EXPECT_EQ(ThreadsBeside(2, 10), 1);
  EXPECT_EQ(ThreadsBeside(8, 1), 0);
}

TEST(RunSettings, AutoStaysWithinHalfTheAvailableMemory) {
  const TOutputOptions fullHd = Row("libx264", "1920*1080");
  const TConversionLoad load = ConversionLoad(fullHd);
  ASSERT_GT(load.MemoryBytes, 100ll << 20);
  // Room for three conversions in half of what is free, on a machine that would run 16.
  const TMachine tight{16, 2 * 3 * load.MemoryBytes + 1};
  EXPECT_EQ(AutoJobCount(tight, ConversionLoad(kSoundOnly), 100), 16);
  EXPECT_EQ(AutoJobCount(tight, ListLoad({kSoundOnly, fullHd}), 100), 3);
  // Too little memory for even one still runs one; unknown memory sets no limit.
  EXPECT_EQ(AutoJobCount({16, 1 << 20}, load, 100), 1);
  EXPECT_EQ(AutoJobCount({16, 0}, ConversionLoad(kSoundOnly), 100), 16);
  // A row that keeps the source's size counts as a large picture.
  EXPECT_GT(ConversionLoad(Row("libx264", "")).MemoryBytes, ConversionLoad(kX264).MemoryBytes);
}

TEST(RunSettings, AWorkersMemoryBoundLeavesRoomForBigPicturesButNotTheMachine) {
  constexpr int64_t GiB = 1ll << 30;
  TOutputOptions h264;
  h264.VideoCodec = "libx264";
  const TConversionLoad picture = ConversionLoad(h264);  // a kept size: 1920x1080
  const TConversionLoad sound = ListLoad({});
  // Eight times the estimate on a big machine, 2 GiB at least.
  EXPECT_EQ(WorkerMemoryBound(picture, 64 * GiB), 8 * picture.MemoryBytes);
  EXPECT_GT(WorkerMemoryBound(picture, 64 * GiB), 4 * GiB);  // a 4K source fits
  EXPECT_EQ(WorkerMemoryBound(sound, 64 * GiB), 2 * GiB);
  // Three quarters of a small machine, never under twice the estimate.
  EXPECT_EQ(WorkerMemoryBound(picture, 4 * GiB), 3 * GiB);
  EXPECT_EQ(WorkerMemoryBound(picture, GiB / 4), 2 * picture.MemoryBytes);
  EXPECT_EQ(WorkerMemoryBound(sound, 0), 2 * GiB);
}

TEST(RunSettings, FixedCountsAreTakenAsTheyStand) {
  const TMachine machine{16, 64 * kGiB};
  const TConversionLoad load = ConversionLoad(kSoundOnly);
  EXPECT_EQ(JobCount(kConcurrentAuto, machine, load, 100), 16);
  EXPECT_EQ(JobCount(1, machine, load, 100), 1);
  EXPECT_EQ(JobCount(10, machine, load, 100), 10);
  EXPECT_EQ(JobCount(10, machine, load, 4), 4);
  EXPECT_EQ(JobCount(3, {1, kGiB}, load, 100), 3);
  EXPECT_EQ(JobCount(3, machine, load, 0), 0);
  const std::vector<std::string> items = ConcurrentFileItems();
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0], "自动");
  EXPECT_EQ(items[1], "1个文件");
  EXPECT_EQ(items[10], "10个文件");
}

TEST(RunSettings, ThisMachineHasCoresAndMemory) {
  const TMachine m = ThisMachine();
  EXPECT_GE(m.Cores, 1);
  EXPECT_GT(m.AvailableMemoryBytes, 0);
}

TEST(RunSettings, StoredChoicesAreReadRepairedAndWritten) {
  const struct {
    const char *File;  // nullptr: no file
    int Concurrent;
    int Priority;
    const char *StoredConcurrent;  // what the file holds afterwards
  } cases[] = {
      {nullptr, kConcurrentAuto, 3, "Auto"},
      {"[Run]\nConcurrentFiles=Auto\nCpuPriority=0\n", kConcurrentAuto, 0, "Auto"},
      {"[Run]\nConcurrentFiles=4\nCpuPriority=2\n", 4, 2, "4"},
      {"[Run]\nConcurrentFiles=10\n", 10, 3, "10"},
      {"[Run]\nConcurrentFiles=0\nCpuPriority=4\n", kConcurrentAuto, 3, "Auto"},
      {"[Run]\nConcurrentFiles=11\nCpuPriority=-1\n", kConcurrentAuto, 3, "Auto"},
      {"[Run]\nConcurrentFiles=Error\nCpuPriority=x\n", kConcurrentAuto, 3, "Auto"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File ? c.File : "no file");
    TTempDir dir;
    TIniFile ini(dir / "system.ini");
    if (c.File) WriteFileBytes(ini.FileName(), c.File);
    EXPECT_EQ(ReadConcurrentFiles(ini), c.Concurrent);
    EXPECT_EQ(ReadCpuPriority(ini), c.Priority);
    EXPECT_EQ(ini.ReadString("Run", "ConcurrentFiles", ""), c.StoredConcurrent);
    EXPECT_EQ(ini.ReadString("Run", "CpuPriority", ""), std::to_string(c.Priority));
  }
  TTempDir dir;
  TIniFile ini(dir / "system.ini");
  WriteConcurrentFiles(ini, 7);
  WriteCpuPriority(ini, 1);
  EXPECT_EQ(ReadConcurrentFiles(ini), 7);
  EXPECT_EQ(ReadCpuPriority(ini), 1);
  WriteConcurrentFiles(ini, kConcurrentAuto);
  EXPECT_EQ(ini.ReadString("Run", "ConcurrentFiles", ""), "Auto");
}

}  // namespace
