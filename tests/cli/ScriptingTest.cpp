// quorvel-cli as scripts run it: its own process, stdout read through a pipe, stderr in a
// file. Help and version, the exit statuses, errors said in words as a normal user, folders
// and repeated files, a reader that goes away, and the engine form with H.264.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "AVProbe.h"
#include "CliCommands.h"
#include "FFmpeg/FFmpeg.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "JsonParse.h"
#include "MediaFixtures.h"
#include "ProductInfo.h"
#include "TempDir.h"

#ifdef QUORVEL_CLI_PATH
#include "CliProcess.h"

namespace {

using qvtest::RunCliProcess;

std::vector<std::string> Lines(const std::string &AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::size_t Count(const std::string &AText, const std::string &APart) {
  std::size_t n = 0;
  for (std::size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1))
    ++n;
  return n;
}

std::vector<std::string> Entries(const std::string &AFolder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(AFolder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A short sound file: preset 200 (MP3) converts it in a blink.
void WriteSong(const std::string &APath, double ASeconds = 0.5) {
  qvtest::TClipParams params;
  params.Container = "wav";
  params.DurationSec = ASeconds;
  params.VideoCodec.clear();
  params.Audio = {qvtest::Track("pcm_s16le", 22050, 1)};
  qvtest::WriteClip(params, APath);
}

// A folder every user may enter, read and write in (the tests also run as "nobody").
std::string OpenFolder(const TTempDir &ADir, const std::string &AName) {
  const std::string path = ADir / AName;
  ::mkdir(path.c_str(), 0777);
  ::chmod(path.c_str(), 0777);
  return path;
}

class CliScripting : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
    ::chmod(FDir.Path().c_str(), 0755);
  }
  TTempDir FDir;
};

}  // namespace

TEST_F(CliScripting, HelpAndVersionGoToStdoutWithStatusZero) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"},         {"-h"},
      {"help"},           {"convert", "--help"},
      {"convert", "-h"},  {"convert", "-p", "200", "x.wav", "--help"},
      {"info", "--help"}, {"presets", "-h"}};
  std::string help;
  for (const auto &args : asks) {
    SCOPED_TRACE(testing::PrintToString(args));
    const qvtest::TCliRun r = RunCliProcess(args);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    if (help.empty()) help = r.Out;
    EXPECT_EQ(r.Out, help);  // the whole help, whichever way it was asked for
  }
  // Every option with its aliases, "--", the default folder, the statuses, the JSON page.
  for (const char *part : {"-p, --preset=ID", "-o, --output=DIR", "-j, --jobs=N", "--overwrite",
                           "--keep-failed", "--json", "--size=W*H", "--ac=1|2", "  --  ", "(now ",
                           "cli-json.md", "  3    some", "  130  ", "  141  "})
    EXPECT_NE(help.find(part), std::string::npos) << part;

  const qvtest::TCliRun v = RunCliProcess({"--version"});
  EXPECT_EQ(v.Status, 0);
  EXPECT_EQ(v.Err, "");
  const std::vector<std::string> lines = Lines(v.Out);
  ASSERT_GE(lines.size(), 3u) << v.Out;
  EXPECT_EQ(lines[0], std::string("quorvel-cli ") + kProductVersionNumber);
  const unsigned codec = ff::codec.avcodec_version();
  EXPECT_NE(v.Out.find("libavcodec     " + std::to_string(codec >> 16) + "." +
                       std::to_string((codec >> 8) & 0xFF) + "."),
            std::string::npos)
      << v.Out;
}

// With stderr in a file, stdout holds the results and nothing else, and each failure is
// told once, on stderr.
TEST_F(CliScripting, StdoutHoldsOnlyResults) {
  const std::string song = FDir / "song.wav", out = FDir / "out";
  WriteSong(song, 3.0);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {
        "convert", "-p200", "--overwrite", "-o", out, FDir / "missing.wav", song};
    if (json) args.push_back("--json");
    const qvtest::TCliRun r = RunCliProcess(args);
    EXPECT_EQ(r.Status, 3) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
      EXPECT_EQ(line.find('\033'), std::string::npos) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      if (json) {
        EXPECT_NO_THROW((void)qvtest::ParseJson(line)) << line;
      } else {
        const bool result = line.rfind("finished: ", 0) == 0 || line.rfind("skipped: ", 0) == 0 ||
                            line.find(" file(s): ") != std::string::npos;
        EXPECT_TRUE(result) << line;
      }
    }
    EXPECT_EQ(r.Err.find('\033'), std::string::npos) << r.Err;  // no progress into a file
    EXPECT_EQ(Count(r.Err, "源文件不存在或已被移走"), 1u) << r.Err;
    if (!json) EXPECT_EQ(Count(r.Out, "源文件不存在或已被移走"), 0u) << r.Out;
  }
}

// What a script can tell from the status alone.
TEST_F(CliScripting, ExitStatusesTellBatchesApart) {
  const std::string out = OpenFolder(FDir, "out");
  const std::string good = FDir / "good.wav", empty = OpenFolder(FDir, "empty");
  const std::string textOnly = OpenFolder(FDir, "text");
  WriteSong(good);
  WriteFileBytes(FDir / "damaged.wav", std::string(4000, 'x'));
  WriteFileBytes(textOnly + "/readme.txt", "no media here\n");
  const struct {
    std::vector<std::string> Sources;
    int Status;
    int Files;  // in the JSON summary
  } cases[] = {
      {{good}, 0, 1},
      {{good, FDir / "missing.wav"}, 3, 2},
      {{good, FDir / "damaged.wav"}, 3, 2},
      {{FDir / "missing.wav", FDir / "damaged.wav"}, 1, 2},
      {{empty}, 1, 0},
      {{textOnly}, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Sources));
    std::vector<std::string> args = {"convert", "-p", "200", "--overwrite", "--json", "-o", out};
    args.insert(args.end(), c.Sources.begin(), c.Sources.end());
    const qvtest::TCliRun r = RunCliProcess(args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_FALSE(lines.empty()) << r.Err;
    const qvtest::TJson summary = qvtest::ParseJson(lines.back());
    EXPECT_EQ(summary["event"].S, "summary");
    EXPECT_EQ(summary["files"].N, c.Files);
  }
  // An empty folder says so, in text as well.
  const qvtest::TCliRun r = RunCliProcess({"convert", "-p", "200", "-o", out, empty});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out.rfind("0 file(s): 0 finished", 0), 0u) << r.Out;
  EXPECT_NE(r.Err.find("没有发现可以用的视频或音频文件"), std::string::npos) << r.Err;
  EXPECT_EQ(RunCliProcess({"convert", "-p", "200"}).Status, 2);
  EXPECT_EQ(RunCliProcess({"convert", "-p", "200", "--bogus", good}).Status, 2);
  EXPECT_EQ(RunCliProcess({"frobnicate"}).Status, 2);
}

// Errors a person meets, in words, with the rights of a normal user (the test drops root's
// when it has them: root reads and writes where people cannot).
TEST_F(CliScripting, ErrorsSayWhatIsWrong) {
  const uid_t user = qvtest::NormalUser();
  const std::string song = FDir / "song.wav", out = OpenFolder(FDir, "out");
  WriteSong(song);
  ::chmod(song.c_str(), 0644);
  const std::string secret = FDir / "secret.wav";
  WriteSong(secret);
  ::chmod(secret.c_str(), 0);
  const std::string locked = OpenFolder(FDir, "locked");
  ::chmod(locked.c_str(), 0555);
  WriteFileBytes(FDir / "afile", "x");

  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
  } cases[] = {
      {{"info", secret}, 1, secret + ": 没有权限读取源文件"},
      {{"info", FDir.Path()}, 1, FDir.Path() + ": 这是一个文件夹"},
      {{"convert", "-p", "200", "-o", out, secret}, 1, secret + ": 没有权限读取源文件"},
      {{"convert", "-p", "200", "-o", locked, song}, 1, "无法写入输出文件夹 " + locked},
      {{"convert", "-p", "200", "-o", FDir / "afile", song},
       1,
       FDir / "afile" + ": 这是一个文件，不是文件夹"},
      {{"convert", "-p", "200", "-o", FDir / "afile/sub", song},
       1,
       "无法创建输出文件夹 " + FDir / "afile/sub" + "（Not a directory）"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const qvtest::TCliRun r = RunCliProcess(c.Args, user);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(Count(r.Err, c.Says), 1u) << r.Err;
  }
  // The refused folders got nothing, not even an attempt.
  EXPECT_TRUE(Entries(locked).empty());
  EXPECT_TRUE(Entries(out).empty());
  // The denied source is "source-denied" for scripts.
  const qvtest::TCliRun r =
      RunCliProcess({"convert", "-p", "200", "-o", out, "--json", secret, song}, user);
  EXPECT_EQ(r.Status, 3) << r.Err;
  EXPECT_NE(r.Out.find("\"reason\":\"source-denied\""), std::string::npos) << r.Out;
}

// Files repeated (by another path, through a folder) are converted once, with a notice;
// options in the GNU forms and a file that begins with "-" after "--".
TEST_F(CliScripting, RepeatedFilesAndGnuOptions) {
  const std::string in = OpenFolder(FDir, "in"), out = OpenFolder(FDir, "out");
  WriteSong(in + "/a.wav");
  WriteSong(in + "/-b.wav");
  const qvtest::TCliRun r =
      RunCliProcess({"convert", "-p200", "--jobs=2", "--output=" + out, "--json", in + "/a.wav",
                     in + "/../in/a.wav", in, "--", in + "/-b.wav"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"-b.mp3", "a.mp3"}));
  EXPECT_EQ(Count(r.Err, "重复给出，只转换一次"), 3u)
      << r.Err;  // the second path, then the folder's two
  EXPECT_EQ(qvtest::ParseJson(Lines(r.Out).back())["files"].N, 2);
}

// "| head -1": the reader goes away after the first line; the batch ends as a stop, with
// status 141 and no hidden part file left behind.
TEST_F(CliScripting, AClosedPipeEndsLikeAStop) {
  const std::string out = OpenFolder(FDir, "out");
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  params.DurationSec = 30;
  params.Width = 96;
  params.Height = 64;
  params.Audio = {qvtest::Track("mp2", 44100, 2, 64000)};
  qvtest::WriteClip(params, FDir / "long.mkv");
  const qvtest::TCliProcess p = qvtest::StartCli(
      {"convert", "-p", "2803", "-o", out, "--jobs", "1", "--json", FDir / "long.mkv"},
      FDir / "stderr");
  ASSERT_GT(p.Pid, 0);
  std::string first;
  for (char c; ::read(p.Out, &c, 1) == 1 && c != '\n';) first += c;
  ::close(p.Out);
  EXPECT_NO_THROW((void)qvtest::ParseJson(first)) << first;
  EXPECT_EQ(qvtest::WaitCli(p.Pid), 141);
  for (const std::string &name : Entries(out)) {
    EXPECT_FALSE(IsOutputPartName(name)) << name;
    // Whatever stays is a whole file (a stop may keep what it converted).
    TAVProbe probe;
    EXPECT_TRUE(probe.LoadFile(out + "/" + name)) << name;
  }
  EXPECT_NE(ReadFileBytes(FDir / "stderr").find("转换已停止"), std::string::npos);
}

// The engine's own form with an output whose container picks H.264: each encoder keeps
// its own defaults, so libx264 takes it.
TEST_F(CliScripting, EngineFormEncodesH264WithTheEncodersDefaults) {
  if (!qvtest::HasEncoder("libx264")) GTEST_SKIP() << "libx264 is not installed";
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  params.DurationSec = 2;
  params.Audio = {qvtest::Track("mp2", 44100, 2, 64000)};
  qvtest::WriteClip(params, FDir / "film.mkv");
  const std::string out = FDir / "out.mp4";
  const qvtest::TCliRun r = RunCliProcess({"convert", "-i", FDir / "film.mkv", out});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.find("broken ffmpeg default settings"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos) << "progress drawn into a file";
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out)) << probe.LastErrMsg();
  EXPECT_EQ(probe.FirstVideoStreamInfo().CodecName.rfind("h264", 0), 0u);
  EXPECT_EQ(probe.FirstVideoStreamInfo().Width, 160);
  EXPECT_EQ(probe.FirstAudioStreamInfo().CodecName.rfind("aac", 0), 0u);
  EXPECT_NEAR(probe.FileStreamInfo().Duration / 1e6, 2.0, 0.15);
  // Options given keep their meaning over the encoder's defaults: a coarse quantizer
  // makes a smaller picture stream than libx264's own quality.
  const std::string coarse = FDir / "coarse.mp4";
  const qvtest::TCliRun s =
      RunCliProcess({"convert", "-i", FDir / "film.mkv", "-qmin", "40", "-qmax", "45", coarse});
  EXPECT_EQ(s.Status, 0) << s.Err;
  TAVProbe coarseProbe;
  ASSERT_TRUE(coarseProbe.LoadFile(coarse)) << coarseProbe.LastErrMsg();
  EXPECT_LT(coarseProbe.FirstVideoStreamInfo().BitRate, probe.FirstVideoStreamInfo().BitRate);
  // A failure is told once.
  const qvtest::TCliRun bad = RunCliProcess(
      {"convert", "-i", FDir / "film.mkv", "-s", "3x3", "-vcodec", "libx264", FDir / "bad.mp4"});
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(Count(bad.Err, "Error while opening encoder"), 1u) << bad.Err;
}

// "info --json" and "presets FILTER" for scripts.
TEST_F(CliScripting, InfoAsJsonAndFilteredPresets) {
  const std::string film = qvtest::Fixture(qvtest::TFixture::Mp4);
  const qvtest::TCliRun info = RunCliProcess({"info", "--json", "--", film});
  ASSERT_EQ(info.Status, 0) << info.Err;
  const qvtest::TJson j = qvtest::ParseJson(info.Out);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(film));
  EXPECT_EQ(j["file"].S, film);
  EXPECT_EQ(j["duration_us"].N, probe.FileStreamInfo().Duration);
  ASSERT_EQ(j["streams"].A.size(), static_cast<std::size_t>(probe.StreamCount()));
  const qvtest::TJson &video = j["streams"].A[probe.FirstVideoStreamIndex()];
  EXPECT_EQ(video["type"].S, "video");
  EXPECT_EQ(video["width"].N, probe.FirstVideoStreamInfo().Width);
  const qvtest::TJson &audio = j["streams"].A[probe.FirstAudioStreamIndex()];
  EXPECT_EQ(audio["sample_rate"].N, probe.FirstAudioStreamInfo().SampleRate);
  EXPECT_EQ(audio["codec"].S, "aac");

  // A filter keeps the presets it names by id, extension or codec, and those whose name or
  // category holds it.
  const qvtest::TJson all = qvtest::ParseJson(RunCliProcess({"presets", "--json"}).Out);
  const auto lower = [](std::string AText) {
    for (char &c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
  };
  for (const std::string filter : {"2803", "mp4", ".MP3", "libx264", "aac"}) {
    SCOPED_TRACE(filter);
    const qvtest::TCliRun r = RunCliProcess({"presets", "--json", filter});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::set<int> listed;
    for (const qvtest::TJson &p : qvtest::ParseJson(r.Out).A)
      listed.insert(static_cast<int>(p["id"].N));
    const std::string f = lower(filter), dotted = f[0] == '.' ? f : "." + f;
    std::set<int> wanted;
    for (const qvtest::TJson &p : all.A)
      if (std::to_string(static_cast<int>(p["id"].N)) == f || lower(p["extension"].S) == dotted ||
          p["video_codec"].S == f || p["audio_codec"].S == f ||
          lower(p["name"].S).find(f) != std::string::npos ||
          lower(p["category"].S).find(f) != std::string::npos)
        wanted.insert(static_cast<int>(p["id"].N));
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(listed, wanted);
  }
  EXPECT_EQ(qvtest::ParseJson(RunCliProcess({"presets", "--json", "2803"}).Out).A.size(), 1u);
  const qvtest::TCliRun none = RunCliProcess({"presets", "no-such-thing"});
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Out, "");
}
#endif
