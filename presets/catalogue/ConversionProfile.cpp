/*
 * Puts every output setting back to the value a newly built profile holds. The preset id, the
 * source path and the cut length are left alone, so they survive it.
 */
#include "ConversionProfile.h"

void TConversionProfile::Reset() {
  Video_OutPutFileName.clear();
  Video_FileExt.clear();
  Video_AudioChannels.clear();
  Video_AudioSampleRate.clear();
  Video_FrameSize.clear();
  Video_FrameRate.clear();
  Video_NormType.clear();
  Video_VideoFilters.clear();
  // 256 is the unchanged-volume value, not an empty text. The bit rates below go back to -1, their
  // initial value, not to kNoBitrate.
  Video_AudioVolume = "256";
  Video_FrameAspectRatio.clear();
  Video_VideoCodec.clear();
  Video_AudioCodec.clear();
  Video_FileFormat.clear();
  Video_TargetType.clear();
  Video_VideoTag.clear();
  Video_VideoBitrate = -1;
  Video_AudioBitrate = -1;
  Video_DisableVideo = false;
  Video_TimeStart = -1;
  Video_Quality.clear();
  Video_Profile.clear();
  Video_FastStart = false;
  Video_OwnEncoderSettings = false;
  Video_StreamHandling.clear();
  Video_DisableSubtitle = false;
  Video_Loudnorm = false;
  Video_TargetSizeMB = 0;
}
