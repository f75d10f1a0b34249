// The clips shaped like real files (tests/support/RealWorldClips) and the damaged ones
// (tests/support/DamagedClips), each converted for the preset families where its fault
// showed: through the task queue with the window's records (in this process, so a
// sanitizer build checks it), by the ffmpeg command-line tool with the same settings, and,
// when given, by an older quorvel-cli with the same preset and choices. Every output is
// read back and judged by the same rules as the matrix tests: streams, picture size, rate
// and length, sound length and the tone of every channel. Prints one Markdown table.
//
//   bench_realworld [older quorvel-cli]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedClips.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "FFmpegQueue/FFmpegQueue.h"
#include "OptionLists.h"
#include "PresetConvert.h"
#include "RealWorldClips.h"

namespace fs = std::filesystem;

namespace {

// Expectations of one preset family: with KeepSize or KeepRate the source's size or rate is asked
// for and expected, otherwise Width, Height and Rate are the fixed values the output must have.
struct TFamily {
  const char *Name;
  int Preset;
  bool Video;
  bool KeepSize, KeepRate;
  int Width = 0, Height = 0;
  double Rate = 0;
  bool TextSubtitles = false;
};

// Keyed by the family names in TSource::Families; at() throws on a name not listed. MKV alone
// expects text subtitles, and WMV keeps the size but expects 25 fps.
const std::map<std::string, TFamily> kFamilies = {
    {"AVI", {"AVI", 2000, true, true, true}},
    {"MP4", {"MP4", 2803, true, true, true}},
    {"MKV", {"MKV", 2806, true, true, true, 0, 0, 0, true}},
    {"3GP", {"3GP", 701, true, false, false, 176, 144, 12}},
    {"WMV", {"WMV", 2810, true, true, false, 0, 0, 25}},
    {"MPG", {"MPG", 2812, true, false, false, 640, 480, 25}},
    {"MP3", {"MP3", 200, false, false, false}},
    {"M4A", {"M4A", 204, false, false, false}},
};

struct TSource {
  std::string Name;
  qvtest::TRealClip Clip;
  std::vector<std::string> Families;
  bool ExpectFailure = false;  // nothing in it can be converted
};

// A damaged clip described as what its healthy original holds.
qvtest::TRealClip DamagedDescription(qvtest::TDamagedClip AKind) {
  const qvtest::TClipParams p = qvtest::HealthyClipParams(AKind);
  qvtest::TRealClip c;
  c.Path = qvtest::DamagedClip(AKind);
  c.DurationSec = p.DurationSec;
  c.Width = p.Width;
  c.Height = p.Height;
  // e.g. 25/1 gives 25, 30000/1001 gives about 29.97.
  c.FrameRate = static_cast<double>(p.FrameRateNum) / p.FrameRateDen;
  const qvtest::TAudioTrack &a = p.Audio.front();
  c.Tones = {{0, p.DurationSec, a.Channels, a.SampleRate, a.FrequencyHz > 0 ? a.FrequencyHz : 440}};
  const qvtest::TReadBack healthy = qvtest::ReadBack(qvtest::HealthyClip(AKind));
  // e.g. 480000 samples at 48000 Hz gives 10 s; left unset when the healthy clip has no sound
  // rate.
  if (healthy.AudioRate > 0) c.SoundSec = static_cast<double>(healthy.AudioSamples) / healthy.AudioRate;
  return c;
}

std::vector<TSource> Sources() {
  using qvtest::TDamagedClip;
  std::vector<TSource> s;
  for (const auto &[cls, families] : qvtest::RealClassFamilies())
    s.push_back({qvtest::RealClassName(cls), qvtest::RealClip(cls), families});
  const std::vector<std::pair<TDamagedClip, std::vector<std::string>>> damaged = {
      {TDamagedClip::ConstantAudioTimes, {"MP4", "MKV", "M4A", "MP3", "AVI"}},
      {TDamagedClip::MpegFuturePacket, {"AVI", "MP4", "MPG", "MP3"}},
      {TDamagedClip::FlvFuturePacket, {"AVI", "MP4", "WMV", "M4A"}},
      {TDamagedClip::DamagedMp4, {"M4A", "MP3"}},
      {TDamagedClip::EmptyAudioTrack, {"MP4"}},
  };
  for (const auto &[kind, families] : damaged) {
    // These two kinds are expected to fail, so for them a failure counts as a good outcome.
    const bool nothing = kind == TDamagedClip::DamagedMp4 || kind == TDamagedClip::EmptyAudioTrack;
    s.push_back({qvtest::DamagedClipName(kind), DamagedDescription(kind), families, nothing});
  }
  return s;
}

std::string Joined(const std::vector<std::string> &AItems, const char *ASep) {
  std::string s;
  for (const std::string &i : AItems) s += (s.empty() ? "" : ASep) + i;
  return s;
}

// Runs a command; its exit status, with its error output kept in AErrFile.
int Run(const std::vector<std::string> &AArgs, const std::string &AErrFile) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
        !freopen(AErrFile.c_str(), "w", stderr))
      _exit(126);
    std::vector<char *> argv;
    for (const std::string &a : AArgs) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeps the last non-empty line with CR and LF stripped, cut to 90 bytes plus an ellipsis; lines
// longer than the buffer are read in pieces.
std::string LastLine(const std::string &AFile) {
  std::FILE *f = std::fopen(AFile.c_str(), "r");
  if (!f) return "";
  std::string last, line;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) last = line;
  }
  std::fclose(f);
  return last.size() > 90 ? last.substr(0, 90) + "…" : last;
}

// The task's records written as the tool's arguments.
std::vector<std::string> ToolArguments(const TOutputOptions &AOut) {
  std::vector<std::string> a;
  auto add = [&](const char *AName, const std::string &AValue) {
    if (!AValue.empty()) a.insert(a.end(), {AName, AValue});
  };
  auto num = [](int64_t AValue) { return AValue > 0 ? std::to_string(AValue) : std::string(); };
  if (AOut.DisableVideo) {
    a.push_back("-vn");
  } else {
    add("-c:v", AOut.VideoCodec);
    add("-b:v", num(AOut.VideoBitrate));
    add("-s", AOut.FrameSize);
    add("-r", AOut.FrameRate);
    add("-aspect", AOut.FrameAspectRatio);
    add("-vtag", AOut.VideoTag);
    add("-g", num(AOut.GroupPictureSize));
    add("-maxrate", num(AOut.VideoMaxRate));
    add("-minrate", num(AOut.VideoMinRate));
    add("-bufsize", num(AOut.VideoBufSize));
    add("-vf", AOut.VideoFilters);
  }
  if (AOut.DisableAudio) {
    a.push_back("-an");
  } else {
    add("-c:a", AOut.AudioCodec);
    add("-b:a", num(AOut.AudioBitrate));
    add("-ar", num(AOut.AudioSampleRate));
    add("-ac", num(AOut.AudioChannels));
    add("-atag", AOut.AudioTag);
  }
  if (AOut.DisableSubtitle) a.push_back("-sn");
  add("-c:s", AOut.SubtitleCodec);
  add("-f", AOut.FileFormat);
  std::istringstream ext(AOut.ExtOptions);
  for (std::string w; ext >> w;) a.push_back(w);
  return a;
}

// For a source expected to fail, finishing is the bolded case. Otherwise video is expected only
// when the family has it and the source has a picture; e.g. the WMV family on a 1280x720 30 fps
// source expects 1280x720 at 25 fps.
std::string Verdict(const TSource &ASource, const TFamily &AFamily, bool AFinished,
                    const std::string &AError, const std::string &AOutput) {
  if (ASource.ExpectFailure)
    return AFinished ? "**finished** (nothing in it was convertible)" : "failed: " + AError;
  if (!AFinished) return "**failed**: " + AError;
  qvtest::TExpectedOutput e;
  e.Video = AFamily.Video && ASource.Clip.Width > 0;
  e.Width = AFamily.KeepSize ? ASource.Clip.Width : AFamily.Width;
  e.Height = AFamily.KeepSize ? ASource.Clip.Height : AFamily.Height;
  e.Rate = AFamily.KeepRate ? ASource.Clip.FrameRate : AFamily.Rate;
  e.TextSubtitle =
      AFamily.TextSubtitles && ASource.Clip.SubtitleTracks > ASource.Clip.BitmapSubtitleTracks;
  const std::vector<std::string> p = qvtest::OutputProblems(ASource.Clip, e, AOutput);
  // main compares against the exact string "ok".
  return p.empty() ? "ok" : "**" + Joined(p, "; ") + "**";
}

}  // namespace

int main(int argc, char **argv) {
  const std::string before = argc > 1 ? argv[1] : "";
  if (!FFLoader().Load(kQueueLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const std::string work = qvtest::FixtureDir() + "/outcomes";
  // The before column appears only when an older program is given.
  std::printf("| source | family (preset) | %sours | ffmpeg tool |\n|---|---|%s---|---|\n",
              before.empty() ? "" : "before | ", before.empty() ? "" : "---|");
  int rows = 0, oursOk = 0, toolOk = 0, beforeOk = 0, oursWorse = 0;
  for (const TSource &s : Sources()) {
    for (const std::string &name : s.Families) {
      const TFamily &f = kFamilies.at(name);
      const std::string dir = work + "/" + s.Name + "-" + f.Name;
      fs::create_directories(dir + "/ours");
      fs::create_directories(dir + "/tool");
      fs::create_directories(dir + "/before");

      // Ours, as the window queues it.
      cli::TPresetConvertArgs args;
      args.PresetId = f.Preset;
      args.Sources = {s.Clip.Path};
      if (f.KeepSize) args.Choices.Resolution = kKeepResolution;
      if (f.KeepRate) args.Choices.FrameRate = kKeepFrameRate;
      TConversionProfile profile;
      std::string error;
      // A profile that cannot be configured ends the whole table with exit 1.
      if (!cli::ConfigureBatchProfile(args, {s.Clip.Path}, dir + "/ours", profile, error)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
      }
      TFFmpegQueue queue;
      // This program runs no message loop, so events are not routed to a main thread.
      queue.TriggerEventInMainThread = false;
      const std::vector<TBatchItem> items =
          cli::QueueBatch(queue, profile, {s.Clip.Path}, dir + "/ours", true);
      if (items.size() != 1 || items[0].State != TItemState::Ready) {
        std::fprintf(stderr, "%s %s: not queued\n", s.Name.c_str(), name.c_str());
        return 1;
      }
      // Copied so the records outlive ClearTasks below.
      const TOutputOptions records = *queue.Task(0)->OutputOptions(0);  // its one task
      bool finished = false;
      std::string reason;
      // The end-of-queue report (negative index) is ignored; a task counts as finished only if it
      // finished and raised nothing.
      queue.OnTerminate = [&](TCustomFFmpegQueue *, const TTerminateInfo &AInfo) {
        if (AInfo.TaskIndex < 0) return;
        finished = AInfo.Finished && !AInfo.Exception;
        reason = AInfo.ExceptionMsg;
      };
      // finished is read as soon as Start returns, so this call must run the task to its end
      // first.
      queue.Start(0);
      queue.ClearTasks();
      const std::string ours = Verdict(s, f, finished, reason, items[0].Output);

      // The tool, with the same records.
      const std::string toolOut = dir + "/tool/" + fs::path(items[0].Output).filename().string();
      std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i",
                                      s.Clip.Path};
      for (const std::string &a : ToolArguments(records)) cmd.push_back(a);
      cmd.push_back(toolOut);
      const int toolStatus = Run(cmd, dir + "/tool.err");
      const std::string tool = Verdict(s, f, toolStatus == 0 && fs::exists(toolOut),
                                       "exit " + std::to_string(toolStatus) + ": " +
                                           LastLine(dir + "/tool.err"),
                                       toolOut);
      // Skips the first five words ("ffmpeg -nostdin -y -loglevel error") and logs the rest, from
      // -i to the output.
      std::fprintf(stderr, "%s -> %s: %s\n", s.Name.c_str(), f.Name,
                   Joined(std::vector<std::string>(cmd.begin() + 5, cmd.end()), " ").c_str());

      // The older program, with the same preset and choices.
      std::string old;
      if (!before.empty()) {
        // The older program gets the same preset and the keep choices as its own options.
        std::vector<std::string> c = {before, "convert", "-p", std::to_string(f.Preset), "-o",
                                      dir + "/before"};
        if (f.KeepSize) c.insert(c.end(), {"--size", "keep"});
        if (f.KeepRate) c.insert(c.end(), {"--fps", "keep"});
        c.push_back(s.Clip.Path);
        const int status = Run(c, dir + "/before.err");
        std::string out;
        // Its output name is not known ahead, so the last file in the folder not starting with a
        // dot is taken.
        for (const auto &e : fs::directory_iterator(dir + "/before"))
          if (e.path().filename().string()[0] != '.') out = e.path().string();
        old = Verdict(s, f, status == 0 && !out.empty(),
                      "exit " + std::to_string(status) + ": " + LastLine(dir + "/before.err"), out);
        beforeOk += old == "ok" || (s.ExpectFailure && old.rfind("failed", 0) == 0);
        old += " | ";
      }
      // An expected failure's verdict starts "failed"; the bolded "**failed**" of an unexpected
      // failure never matches here.
      const bool oursGood = ours == "ok" || (s.ExpectFailure && ours.rfind("failed", 0) == 0);
      const bool toolGood = tool == "ok" || (s.ExpectFailure && tool.rfind("failed", 0) == 0);
      ++rows;
      oursOk += oursGood;
      toolOk += toolGood;
      // Rows where the tool did well and ours did not; any such row makes the exit status 2.
      oursWorse += toolGood && !oursGood;
      std::printf("| %s | %s (%d) | %s%s | %s |\n", s.Name.c_str(), f.Name, f.Preset, old.c_str(),
                  ours.c_str(), tool.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\n%d conversions: ours good in %d, the tool in %d%s; ours worse than the tool in %d\n",
              rows, oursOk, toolOk,
              before.empty() ? "" : (", before in " + std::to_string(beforeOk)).c_str(), oursWorse);
  return oursWorse == 0 ? 0 : 2;
}
