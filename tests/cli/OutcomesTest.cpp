// What quorvel-cli says is what is on disk: failures carry a reason code, a source that
// ends early is "partial", a killed run leaves only a hidden part file that the next
// batch into the folder removes, and two batches into one folder never share a name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "CliCommands.h"
#include "ExitStatus.h"
#include "FFmpeg/FFmpeg.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "JsonParse.h"
#include "MediaFixtures.h"
#include "TempDir.h"

extern char **environ;

namespace {

// The "end" lines of a --json run, by source.
std::map<std::string, qvtest::TJson> Ends(const std::string &AOut) {
  std::map<std::string, qvtest::TJson> ends;
  std::istringstream in(AOut);
  for (std::string l; std::getline(in, l);) {
    const qvtest::TJson j = qvtest::ParseJson(l);
    if (j["event"].S == "end") ends[j["file"].S] = j;
  }
  return ends;
}

std::vector<std::string> Entries(const std::string &AFolder) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(AFolder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

qvtest::TClipParams Clip(double ASeconds, bool AAudio = true) {
  qvtest::TClipParams params;
  params.Container = "matroska";
  params.Extension = "mkv";
  params.DurationSec = ASeconds;
  params.Width = 96;
  params.Height = 64;
  if (AAudio)
    params.Audio = {qvtest::Track("mp2", 44100, 2, 64000)};
  else
    params.Audio.clear();
  return params;
}

}  // namespace

TEST(CliOutcomes, FailuresAndEarlyEndsCarryTheirReasons) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  TTempDir dir;
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  qvtest::WriteClip(Clip(1.0, false), dir / "silent.mkv");
  // A partial download: the container announces 6 s, the bytes stop after about 2 s.
  qvtest::WriteClip(Clip(6.0), dir / "cut.mkv");
  const std::string whole = ReadFileBytes(dir / "cut.mkv");
  WriteFileBytes(dir / "cut.mkv", whole.substr(0, whole.size() * 2 / 5));
  WriteFileBytes(dir / "damaged.mkv", whole.substr(0, 200) + std::string(20000, '\x55'));

  struct TCase {
    std::string Source, Preset, State, Reason, Check;
    bool OutputKept;
  };
  const std::vector<TCase> cases = {
      {dir / "silent.mkv", "200", "failed", "source-without-audio", "not-checked", false},
      {dir / "cut.mkv", "2803", "partial", "source-ended-early", "passed", true},
      {dir / "damaged.mkv", "2803", "", "", "", false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Source);
    std::ostringstream o, e;
    const int code = cli::Run({"convert", "-p", c.Preset, "-o", out, "--json", c.Source}, o, e);
    EXPECT_EQ(code, 1) << e.str();
    const auto ends = Ends(o.str());
    ASSERT_EQ(ends.count(c.Source), 1u) << o.str();
    const qvtest::TJson &end = ends.at(c.Source);
    if (c.State.empty()) {
      // A damaged source is refused at its probe or fails in the conversion; either way
      // with a code that blames the source.
      EXPECT_TRUE(end["state"].S == "skipped" || end["state"].S == "failed") << end["state"].S;
      EXPECT_TRUE(end["reason"].S == "source-unreadable" || end["reason"].S == "source-damaged")
          << end["reason"].S;
    } else {
      EXPECT_EQ(end["state"].S, c.State);
      EXPECT_EQ(end["reason"].S, c.Reason);
      EXPECT_EQ(end["check"].S, c.Check);
    }
    EXPECT_FALSE(end["reason_text"].S.empty());
    EXPECT_NE(e.str().find(end["reason_text"].S), std::string::npos) << e.str();
    const std::string output = end["output"].S;
    EXPECT_EQ(!output.empty() && std::filesystem::exists(output), c.OutputKept) << output;
    if (c.State == "partial") {
      EXPECT_GT(end["source_end_us"].N, 1000000);
      EXPECT_LT(end["source_end_us"].N, 4000000);
    }
  }
  // Nothing half-made is left in the output folder.
  for (const std::string &name : Entries(out)) EXPECT_FALSE(IsOutputPartName(name)) << name;
}

// A second's silent title card into the MPEG presets: the program stream packs its tiny
// pictures several to a time stamp, so the stamps near the end fall short of its length;
// the output check reads its packets before it calls it short.
TEST(CliOutcomes, AShortStillFilmIntoAnMpegProgramStreamPassesItsCheck) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  TTempDir dir;
  qvtest::TClipParams card = Clip(1.0, false);
  card.VideoCodec = "libx264";
  card.Width = 320;
  card.Height = 240;
  card.KeyFrameInterval = 250;
  card.Still = true;
  qvtest::WriteClip(card, dir / "card.mkv");
  for (const char *preset : {"106", "2812"}) {
    SCOPED_TRACE(preset);
    std::ostringstream o, e;
    const std::string out = dir / preset;
    EXPECT_EQ(cli::Run({"convert", "-p", preset, "-o", out, "--json", dir / "card.mkv"}, o, e), 0)
        << e.str();
    const auto ends = Ends(o.str());
    ASSERT_EQ(ends.count(dir / "card.mkv"), 1u) << o.str();
    EXPECT_EQ(ends.at(dir / "card.mkv")["state"].S, "finished");
    EXPECT_EQ(ends.at(dir / "card.mkv")["check"].S, "passed");
  }
}

#ifdef QUORVEL_CLI_PATH
namespace {

pid_t SpawnCli(const std::vector<std::string> &AArgs, int *AStdout) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words = {QUORVEL_CLI_PATH};
  words.insert(words.end(), AArgs.begin(), AArgs.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  *AStdout = fds[0];
  return child;
}

// Waits until nobody holds the file's lock (a conversion writing it).
bool WaitUntilUnlocked(const std::string &APath) {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    ::usleep(10000);
  }
  return false;
}

// The processes whose parent is APid.
std::vector<pid_t> ChildrenOf(pid_t APid) {
  std::vector<pid_t> children;
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == APid) children.push_back(std::stoi(name));
  }
  return children;
}

std::string ReadAllFrom(int AFd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(AFd, buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(AFd);
  return text;
}

}  // namespace

TEST(CliOutcomes, AKilledRunLeavesOnlyAPartFileThatTheNextBatchCleans) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  TTempDir dir;
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  qvtest::WriteClip(Clip(30.0), dir / "long.mkv");
  qvtest::WriteClip(Clip(0.5), dir / "short.mkv");
  int fd = -1;
  const pid_t child =
      SpawnCli({"convert", "-p", "2803", "-o", out, "--jobs", "1", "--json", dir / "long.mkv"}, &fd);
  ASSERT_GT(child, 0);
  FILE *from = ::fdopen(fd, "r");
  char buf[4096];
  bool killed = false;
  while (std::fgets(buf, sizeof buf, from))
    if (!killed && std::string(buf).find("\"event\":\"progress\"") != std::string::npos) {
      ::kill(child, SIGKILL);
      killed = true;
    }
  std::fclose(from);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> left = Entries(out);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsOutputPartName(left[0])) << left[0];
  // The conversion's worker process notices that its parent has gone and ends as well,
  // which frees the part file for the next batch.
  EXPECT_TRUE(WaitUntilUnlocked(out + "/" + left[0])) << "the worker outlived its parent";

  std::ostringstream o, e;
  EXPECT_EQ(cli::Run({"convert", "-p", "2803", "-o", out, dir / "short.mkv"}, o, e), 0) << e.str();
  EXPECT_EQ(Entries(out), std::vector<std::string>{"short.mp4"});
}

// The worker process of one source dies in the middle of its conversion: that source
// fails with a reason of its own, nothing half-made is left, and the others convert.
TEST(CliOutcomes, AWorkerKilledMidConversionFailsItsSourceOnly) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  TTempDir dir;
  qvtest::WriteClip(Clip(0.5), dir / "a.mkv");
  qvtest::WriteClip(Clip(30.0), dir / "b.mkv");
  qvtest::WriteClip(Clip(0.5), dir / "c.mkv");
  for (const int signal : {SIGSEGV, SIGKILL, SIGABRT}) {
    SCOPED_TRACE(signal);
    const std::string out = dir / ("out" + std::to_string(signal));
    ::mkdir(out.c_str(), 0755);
    int fd = -1;
    const pid_t child = SpawnCli({"convert", "-p", "2803", "-o", out, "--jobs", "1", "--json",
                                  dir / "a.mkv", dir / "b.mkv", dir / "c.mkv"},
                                 &fd);
    ASSERT_GT(child, 0);
    FILE *from = ::fdopen(fd, "r");
    std::string text;
    char buf[4096];
    bool killed = false;
    while (std::fgets(buf, sizeof buf, from)) {
      const std::string line = buf;
      text += line;
      if (killed || line.find("\"event\":\"progress\"") == std::string::npos ||
          line.find("b.mkv") == std::string::npos)
        continue;
      for (const pid_t worker : ChildrenOf(child)) ::kill(worker, signal);
      killed = true;
    }
    std::fclose(from);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(killed) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == cli::kExitSome) << text;
    auto ends = Ends(text);
    EXPECT_EQ(ends[dir / "b.mkv"]["state"].S, "failed") << text;
    EXPECT_EQ(ends[dir / "b.mkv"]["reason"].S, "worker-died") << text;
    EXPECT_NE(ends[dir / "b.mkv"]["reason_text"].S.find("转换进程意外终止"), std::string::npos);
    EXPECT_EQ(ends[dir / "a.mkv"]["state"].S, "finished") << text;
    EXPECT_EQ(ends[dir / "c.mkv"]["state"].S, "finished") << text;
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.mp4", "c.mp4"}));
  }
}

TEST(CliOutcomes, TwoBatchesIntoOneFolderNeverShareAnOutputName) {
  ASSERT_TRUE(FFLoader().Load(kQueueLibraries));
  TTempDir dir;
  const std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  ::mkdir((dir / "a").c_str(), 0755);
  ::mkdir((dir / "b").c_str(), 0755);
  qvtest::WriteClip(Clip(3.0), dir / "a/clip.mkv");
  qvtest::WriteClip(Clip(2.0), dir / "b/clip.mkv");
  int fdA = -1, fdB = -1;
  const pid_t a = SpawnCli({"convert", "-p", "2803", "-o", out, "--json", dir / "a/clip.mkv"}, &fdA);
  const pid_t b = SpawnCli({"convert", "-p", "2803", "-o", out, "--json", dir / "b/clip.mkv"}, &fdB);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const std::string textA = ReadAllFrom(fdA), textB = ReadAllFrom(fdB);
  int status = 0;
  ASSERT_EQ(::waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << textA;
  ASSERT_EQ(::waitpid(b, &status, 0), b);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << textB;
  const std::string outA = Ends(textA)[dir / "a/clip.mkv"]["output"].S;
  const std::string outB = Ends(textB)[dir / "b/clip.mkv"]["output"].S;
  EXPECT_NE(outA, outB);
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"clip(New_1).mp4", "clip.mp4"}));
  // Each output is its own source's conversion, whole.
  for (const auto &[name, seconds] : {std::pair{outA, 3.0}, std::pair{outB, 2.0}}) {
    AVFormatContext *ic = nullptr;
    ASSERT_EQ(ff::format.avformat_open_input(&ic, name.c_str(), nullptr, nullptr), 0) << name;
    ASSERT_GE(ff::format.avformat_find_stream_info(ic, nullptr), 0);
    EXPECT_NEAR(ic->duration / 1e6, seconds, 0.3) << name;
    ff::format.avformat_close_input(&ic);
  }
}
#endif
