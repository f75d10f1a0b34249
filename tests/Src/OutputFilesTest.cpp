// The life of an output file: nothing at set-up, a hidden locked part file while the
// conversion runs, the final name only after a good end or a stop that passes the
// check, no file after a failed check, and part files of killed processes cleaned up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "EngineTestSupport.h"
#include "FFmpeg/EngineSupport.h"

namespace {

bool Exists(const std::string &APath) {
  struct stat sb {};
  return ::stat(APath.c_str(), &sb) == 0;
}

void Touch(const std::string &APath, const std::string &AText = "x") {
  std::ofstream(APath) << AText;
}

std::string ReadAll(const std::string &APath) {
  std::ifstream f(APath);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// An engine whose output check answers as told and records what it was shown.
class TCheckedEngine : public TCustomFFmpeg {
 public:
  TCheckedEngine() : TCustomFFmpeg(20) {}
  bool Pass = true;
  std::string Seen;        // the part name the check was given
  bool SeenExisted = false;  // it was on disk when checked
  bool FinalWhileChecked = true;
  std::function<void()> DuringRun;  // called from the first progress report

 protected:
  bool CheckOutput(const TOutputFileEnd &AOut, std::string &AReason) override {
    Seen = AOut.PartName;
    SeenExisted = Exists(AOut.PartName);
    FinalWhileChecked = Exists(AOut.RequestedName);
    if (!Pass) AReason = "Output check failed: told to";
    return Pass;
  }
};

class OutputFiles : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FEngine.reset();
    FChecked = std::make_unique<TCheckedEngine>();
    FChecked->OnTerminate = [this](TCustomFFmpeg *) { ++FTerminations; };
    FChecked->ReportInterval = 5000;
    FChecked->OnProgress = [this](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t,
                                  int64_t) { ++FReports; };
  }
  void TearDown() override {
    FChecked.reset();
    EngineTest::TearDown();
  }
  // A real-time copy of a video clip into AOut.
  void Prepare(const std::string &AOut, double ASeconds, bool ARealTime) {
    qvtest::TClipParams params;
    params.DurationSec = ASeconds;
    params.Width = 64;
    params.Height = 48;
    params.Audio.clear();
    if (ARealTime) FChecked->SetOption("re", "");
    ASSERT_TRUE(FChecked->OpenInputFile(qvtest::MakeClip(params))) << FChecked->LastErrMsg();
    FChecked->SetOption("vcodec", "copy");
    ASSERT_EQ(FChecked->OpenOutputFile(AOut), 1) << FChecked->LastErrMsg();
  }
  static bool WaitFor(const std::function<bool()> &ACond) {
    for (int i = 0; i < 2000 && !ACond(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ACond();
  }
  std::unique_ptr<TCheckedEngine> FChecked;
  std::atomic<int> FTerminations{0};
  std::atomic<int> FReports{0};
};

}  // namespace

TEST(OutputPartNames, FormAndRecognition) {
  const std::string part = OutputPartName("/a/b/clip.mp4");
  EXPECT_EQ(part.rfind("/a/b/.clip.quorvel-part-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(part.substr(part.size() - 4), ".mp4");
  EXPECT_NE(OutputPartName("/a/b/clip.mp4"), part);  // distinct per output
  EXPECT_TRUE(IsOutputPartName(part.substr(5)));
  const struct {
    const char *Name;
    bool Part;
  } cases[] = {
      {".x.quorvel-part-12-3.mkv", true},  {".x.quorvel-part-12-3", true},
      {"x.quorvel-part-12-3.mkv", false},  {".x.quorvel-part-12.mkv", false},
      {".x.quorvel-part--3.mkv", false},   {".x.quorvel-part-12-3x", false},
      {".x.mkv", false},                   {"clip(New_1).mp4", false},
  };
  for (const auto &c : cases) EXPECT_EQ(IsOutputPartName(c.Name), c.Part) << c.Name;
}

TEST_F(OutputFiles, WrittenUnderAHiddenPartNameAndRenamedAtAGoodEnd) {
  const std::string out = OutPath("lifecycle.mkv");
  Prepare(out, 3.0, true);
  EXPECT_FALSE(Exists(out));  // set-up reserves the name only
  TConvertThread *t = FChecked->StartConvert(true);
  ASSERT_NE(t, nullptr);
  t->Resume();
  ASSERT_TRUE(WaitFor([this] { return FReports.load() > 0; }));
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(enginetest::PartFilesOf(out), 1);
  // A clean-up while the conversion lives leaves its part file alone.
  EXPECT_EQ(CleanAbandonedOutputParts(qvtest::FixtureDir()), 0);
  EXPECT_EQ(enginetest::PartFilesOf(out), 1);
  ASSERT_TRUE(WaitFor([this] { return FTerminations.load() == 1; }));
  FChecked->Stop(true);
  EXPECT_TRUE(FChecked->Finished());
  EXPECT_TRUE(FChecked->SeenExisted);
  EXPECT_FALSE(FChecked->FinalWhileChecked);
  EXPECT_EQ(enginetest::PartFilesOf(out), 0);
  EXPECT_NEAR(enginetest::Summarize(out).Duration, 3.0, 0.1);
  ASSERT_EQ(FChecked->OutputEnds().size(), 1u);
  EXPECT_EQ(FChecked->OutputEnds()[0].FinalName, out);
  EXPECT_EQ(FChecked->OutputEnds()[0].VideoStreams, 1);
}

TEST_F(OutputFiles, AFailedCheckRemovesTheOutputUnlessFailedOnesAreKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    const std::string out = OutPath(keep ? "check_kept.mkv" : "check_removed.mkv");
    FChecked->ResetForTask();
    FChecked->Pass = false;
    FChecked->KeepFailedOutputs = keep;
    Prepare(out, 1.0, false);
    EXPECT_EQ(FChecked->StartConvert(false), nullptr);
    EXPECT_FALSE(FChecked->Finished());
    EXPECT_TRUE(FChecked->FatalException());
    EXPECT_TRUE(FChecked->OutputCheckFailed());
    EXPECT_EQ(FChecked->FatalMessage(), "Output check failed: told to");
    EXPECT_EQ(Exists(out), keep);
    EXPECT_EQ(enginetest::PartFilesOf(out), 0);
  }
}

TEST_F(OutputFiles, ANameTakenDuringTheRunIsNotReplaced) {
  // Free at set-up, taken meanwhile (another batch into the same folder): the output
  // takes the next "(New_n)" name. Existing at set-up: replaced as the user chose.
  const std::string out = OutPath("taken.mkv");
  const std::string numbered = OutPath("taken(New_1).mkv");
  Prepare(out, 1.0, false);
  Touch(out, "other batch");
  EXPECT_EQ(FChecked->StartConvert(false), nullptr);
  EXPECT_TRUE(FChecked->Finished()) << FChecked->FatalMessage();
  EXPECT_EQ(ReadAll(out), "other batch");
  EXPECT_TRUE(enginetest::Summarize(numbered).Opened);
  EXPECT_EQ(FChecked->OutputEnds()[0].FinalName, numbered);

  FChecked->ResetForTask();
  Prepare(out, 1.0, false);
  EXPECT_EQ(FChecked->StartConvert(false), nullptr);
  EXPECT_TRUE(FChecked->Finished());
  EXPECT_TRUE(enginetest::Summarize(out).Opened);
  EXPECT_EQ(FChecked->OutputEnds()[0].FinalName, out);
}

TEST_F(OutputFiles, AbandonedPartFilesAreCleanedOthersAreNot) {
  const std::string dir = qvtest::FixtureDir() + "/abandoned";
  ::mkdir(dir.c_str(), 0755);
  const std::string orphan = dir + "/.film.quorvel-part-999999-1.mp4";
  const std::string held = dir + "/.film.quorvel-part-999999-2.mp4";
  const std::string ordinary = dir + "/.film.mp4";
  Touch(orphan);
  Touch(held);
  Touch(ordinary);
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a live conversion holds it
  EXPECT_EQ(CleanAbandonedOutputParts(dir), 1);
  EXPECT_FALSE(Exists(orphan));
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(ordinary));
  ::close(fd);
  EXPECT_EQ(CleanAbandonedOutputParts(dir), 1);
  EXPECT_FALSE(Exists(held));
}

TEST_F(OutputFiles, AnUnwritableFolderIsRefusedAtSetUp) {
  ASSERT_TRUE(FChecked->OpenInputFile(qvtest::Fixture(qvtest::TFixture::Mp4)));
  FChecked->SetOption("vcodec", "copy");
  EXPECT_EQ(FChecked->OpenOutputFile("/nonexistent-folder/out.mkv"), -1);
  EXPECT_EQ(FChecked->LastErrMsg(), "/nonexistent-folder/out.mkv: No such file or directory");
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  const std::string dir = qvtest::FixtureDir() + "/readonly_setup";
  ::mkdir(dir.c_str(), 0555);
  ::chmod(dir.c_str(), 0555);
  EXPECT_EQ(FChecked->OpenOutputFile(dir + "/out.mkv"), -1);
  EXPECT_EQ(FChecked->LastErrMsg(), dir + "/out.mkv: Permission denied");
  ::chmod(dir.c_str(), 0755);
}

// Whether an output (or a source's end) counts as whole, by the lengths involved: short
// sources are judged by a share of their length, not by seconds, and an output that
// announces far more than was converted is not whole either.
TEST(OutputLengths, ShortSourcesAreJudgedByAShareOfTheirLength) {
  using namespace engine;
  constexpr int64_t s = 1000000;
  const struct {
    double Converted, Written;
    bool Whole;
  } outputs[] = {
      {0.47, 0.05, false},  // a fraction of a short clip
      {1.5, 0.06, false},   // 4 % of a short source
      {1.0, 0.96, true},    // rounding and encoder delay
      {0.2, 0.16, true},    // a few frames
      {10, 8.6, true},      // long sources keep their room in seconds
      {10, 8.0, false},
      {120, 109, true},
      {1.0, 4294967.3, false},  // sound placed 49.7 days in
      {1.0, 10.5, true},        // an output a little longer (sound filled to the pictures)
      {600, 1190, true},
  };
  for (const auto &c : outputs) {
    const int64_t converted = static_cast<int64_t>(c.Converted * s);
    const int64_t written = static_cast<int64_t>(c.Written * s);
    const bool whole = written >= converted - OutputShortfallAllowed(converted) &&
                       written <= converted + OutputExcessAllowed(converted);
    EXPECT_EQ(whole, c.Whole) << c.Written << " s written of " << c.Converted << " s";
  }
  const struct {
    double Announced, Reached;
    bool Early;
  } sources[] = {{1.0, 0.04, true}, {0.9, 0.6, true},   {1.0, 0.9, false},
                 {10, 9.1, false},  {10, 8.5, true},    {100, 96, false}, {100, 90, true}};
  for (const auto &c : sources) {
    const int64_t announced = static_cast<int64_t>(c.Announced * s);
    const bool early =
        announced - static_cast<int64_t>(c.Reached * s) > SourceShortfallAllowed(announced);
    EXPECT_EQ(early, c.Early) << c.Reached << " s of " << c.Announced << " s";
  }
  // A stream written short of what its encoder was given: pictures held back.
  EXPECT_GT(3900000 - 2100000, StreamShortfallAllowed(3900000));
  EXPECT_LT(46000, StreamShortfallAllowed(3900000));
}
