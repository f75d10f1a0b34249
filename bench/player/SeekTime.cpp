// How long a seek of the paused preview takes on a 1920 × 1080 H.264 clip with key frames
// 10 s apart: from the call until the picture at the target is ready to be drawn, for
// exact seeks (decoded from the key frame before the target) and for the key-frame seeks
// that follow a dragged seek bar. The FFmpeg command-line tool does the exact job for
// comparison: seek to the same time and decode the one picture there.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FFUtils/MainThread.h"
#include "FFmpegLoader/FFmpegLoader.h"
#include "MediaFixtures.h"
#include "Player.h"

namespace {

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

// Seconds until the player shows the picture at ATargetUs (within one picture of 40 ms),
// or a negative value when it does not within 20 s.
double TimedSeek(TFFPlayer &APlayer, int64_t ATargetUs, TSeekFlags AFlags, int64_t AExpectUs) {
  auto t0 = TClock::now();
  APlayer.Seek(ATargetUs, AFlags);
  for (;;) {
    int64_t pts = -1;
    APlayer.CurrentFrame(&pts);
    if (pts == AExpectUs) return Since(t0);
    if (Since(t0) > 20) return -1;
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double FfmpegSeek(const std::string &AClip, double ASeconds) {
  const std::string at = std::to_string(ASeconds);
  auto t0 = TClock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-v", "error", "-ss", at.c_str(), "-i", AClip.c_str(), "-frames:v",
           "1", "-an", "-f", "null", "-", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Since(t0);
}

}  // namespace

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!FFLoader().Load(kPlayerLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  ff::util.av_log_set_level(AV_LOG_QUIET);
  if (!qvtest::HasEncoder("libx264")) {
    std::fprintf(stderr, "no H.264 encoder\n");
    return 1;
  }
  qvtest::TClipParams params;
  params.VideoCodec = "libx264";
  params.Width = 1920;
  params.Height = 1080;
  params.DurationSec = 12;
  params.VideoBitRate = 6000000;
  params.KeyFrameInterval = 250;  // 10 s at 25 fps
  params.Audio = {qvtest::Track("aac", 48000, 2, 128000)};
  const std::string clip = qvtest::MakeClip(params);

  TFFPlayer player;
  if (!player.Open(clip, nullptr, true)) {
    std::fprintf(stderr, "open: %s\n", player.LastErrMsg().c_str());
    return 1;
  }
  TimedSeek(player, 0, 0, 0);

  const double targets[] = {1.0, 3.0, 5.0, 7.0, 9.96, 10.0, 11.0};
  std::printf("clip: libx264 1920x1080 25 fps, key frames at 0 s and 10 s, %s\n", clip.c_str());
  std::printf("%8s %12s %12s %12s %8s\n", "target", "exact (s)", "key (s)", "ffmpeg (s)", "ratio");
  std::vector<double> exact, key, tool;
  for (double t : targets) {
    const auto us = static_cast<int64_t>(t * 1e6 + 0.5);
    const int64_t picture = us / 40000 * 40000;
    const int64_t keyFrame = t <= 5.0 ? 0 : 10000000;
    // Away first, so that every seek starts from another place.
    TimedSeek(player, t < 6 ? 11500000 : 500000, 0, t < 6 ? 11480000 : 480000);
    const double e = TimedSeek(player, us, 0, picture);
    TimedSeek(player, t < 6 ? 11500000 : 500000, 0, t < 6 ? 11480000 : 480000);
    const double k = TimedSeek(player, us, sfKeyFrame, keyFrame);
    const double f = FfmpegSeek(clip, t);
    exact.push_back(e);
    key.push_back(k);
    tool.push_back(f);
    std::printf("%8.2f %12.3f %12.3f %12.3f %8.2f\n", t, e, k, f, e / f);
  }
  player.Stop(true);
  auto worst = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("worst: exact %.3f s, key frame %.3f s, ffmpeg %.3f s\n", worst(exact), worst(key),
              worst(tool));
  return 0;
}
