// Even loudness: the EBU R128 figures of a stretch of sound, measured with the
// libraries' ebur128 filter, and the filter chain (loudnorm) that brings a stream to
// the target with those figures. The engine measures the part to be converted first
// (MeasureLoudness) and then sends the decoded sound through a TLoudnessFilter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "../FFmpegLoader/MediaHeaders.h"

namespace engine {

inline constexpr double kLoudnessTarget = -16.0;  // LUFS, integrated
inline constexpr double kTruePeakCeiling = -1.5;  // dBTP, in the written file
// The meter says -70 LUFS when no 400 ms block passed its absolute gate: silence, or
// next to it. Such sound is left as it is: lifting it would only lift the noise.
inline constexpr double kSilentAtOrBelow = -69.5;

struct TLoudness {
  bool Valid = false;        // the measurement ran to the end of the stretch
  double Integrated = -70;   // LUFS
  double Range = 0;          // LU
  double TruePeak = -99;     // dBTP
  double SampleSeconds = 0;  // how much sound was measured
  std::string Error;         // why it is not valid
};

[[nodiscard]] inline bool IsSilent(const TLoudness &A) {
  return A.Integrated <= kSilentAtOrBelow;
}

// The loudnorm arguments for sound measured as AMeasured: linear (one gain for the
// whole stretch) when that gain keeps the true peak under the ceiling, else the
// filter's own limiter and gain rides.
[[nodiscard]] std::string LoudnormArguments(const TLoudness &AMeasured);

// Measures stream AStream of the file APath from AFromUs to AToUs of the file's own
// clock (AV_NOPTS_VALUE: from its start; INT64_MAX: to its end), mixed to ALayout
// (null: as it is) as it will be written: a mono voice played on two speakers is 3 LU
// louder. ADecoder: the decoder to use (null: the codec's default). AGoOn is asked
// after each decoded block with the time measured so far (µs); false ends the
// measurement, not valid. AFormat: the container, when the name does not tell it.
[[nodiscard]] TLoudness MeasureLoudness(const std::string &APath, int AStream, int64_t AFromUs,
                                        int64_t AToUs, const AVChannelLayout *ALayout,
                                        const AVCodec *ADecoder = nullptr,
                                        const AVInputFormat *AFormat = nullptr,
                                        const std::function<bool(int64_t)> &AGoOn = {},
                                        AVIOInterruptCB AInterrupt = {});

// The chain decoded sound goes through before the encoder: layout of the output,
// loudnorm with the measured figures, then back to the output's rate (the filter works
// at 192 kHz whenever it rides the gain). Built for the format of the first frame and
// again when the decoder's format changes (Matches).
class TLoudnessFilter {
 public:
  TLoudnessFilter(const TLoudness &AMeasured, const AVChannelLayout &ALayout, int ARate);
  ~TLoudnessFilter();
  TLoudnessFilter(const TLoudnessFilter &) = delete;
  TLoudnessFilter &operator=(const TLoudnessFilter &) = delete;

  // Whether frames like AFrame go into the chain as it is built (true before the first).
  [[nodiscard]] bool Matches(const AVFrame *AFrame) const;
  // Gives a frame (the caller keeps it); raises on a chain that cannot be built.
  void Push(const AVFrame *AFrame);
  // Ends the input: what the filter holds back comes out. A later Push starts anew.
  void Close();
  // The next frame out of the chain into AOut; false when none waits.
  bool Pull(AVFrame *AOut);
  // What the filter turned out to do for the first run, for the log.
  [[nodiscard]] const std::string &Arguments() const { return FArguments; }

 private:
  void Build(const AVFrame *AFrame);
  void Release();

  std::string FArguments;
  AVChannelLayout FLayout{};
  int FRate = 0;
  AVFilterGraph *FGraph = nullptr;
  AVFilterContext *FSrc = nullptr, *FSink = nullptr;
  AVChannelLayout FInLayout{};
  int FInRate = 0, FInFormat = -1;
  bool FClosed = false;
};

}  // namespace engine
