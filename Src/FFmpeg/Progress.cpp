// Progress reports: the one-line status of the running conversion and the final
// summary of bytes written per kind.
#include <cmath>

#include "../FFmpegLoader/FFmpegLoader.h"
#include "FFmpeg.h"

using namespace engine;

// Builds the status line and the progress figures from the output streams. The first video stream
// that shows fps supplies the frame count, fps and q, plus the QP histogram and PSNR when these
// are on; every later video stream adds only its q. Size, time and bitrate follow, and the result
// goes to OnProgress or to the log.
void TCustomFFmpeg::ReportProgress(bool ALastReport, int AFileIndex) {
  if (Fnb_output_files == 0 || Fost_table.empty()) return;
  // The encoders' threads write the file and the figures read here.
  std::unique_lock<std::mutex> mux(FMuxLock);
  // The size is that of the first output file only, whatever AFileIndex is.
  AVFormatContext *oc = Foutput_files[0]->ctx;
  int64_t totalSize = 0;
  if (oc->pb) {
    // What is still in the write buffer counts too: the size on disk lags behind it.
    totalSize = std::max(ff::format.avio_size(oc->pb), ff::format.avio_seek(oc->pb, 0, SEEK_CUR));
  }
  std::string line;
  // A sentinel above any real time: the loop keeps the smallest positive muxed end time, which is
  // how far the slowest stream has got.
  double t = 1e10;
  int frameNumber = -1, fps = -1;
  float quality = -1.0f;
  bool firstVideo = true;
  for (const TAVOutputStream &ost : Fost_table) {
    // In join mode the figures come from the table entry at ost.index, not from ost itself.
    const TAVOutputStream &owner = FJoinMode ? Fost_table[ost.index] : ost;
    if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The encoder's lambda turned back into a quantiser; -1 for a stream that is copied rather
      // than encoded.
      const float q = ost.encoding_needed ? owner.last_quality / float(FF_QP2LAMBDA) : -1.0f;
      if (!firstVideo) line += Format("q=%2.1f ", q);
      if (firstVideo && ost.show_fps) {
        const double elapsed = (ff::util.av_gettime_relative() - Ftimer_start) / 1000000.0;
        frameNumber = ost.frame_number;
        // No frame encoded yet: nothing is reported, and the lock is released as mux goes out of
        // scope.
        if (frameNumber < 1) return;
        // Rounded to the nearest whole number, e.g. 250 frames in 10 s give 25; during the first
        // second fps is 0.
        fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
        quality = q;
        line += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
        if (ALastReport) line += "L";
        if (Fqp_hist) {
          const long qp = std::lround(quality);
          if (qp >= 0 && qp < static_cast<long>(Fqp_histogram.size())) ++Fqp_histogram[qp];
          // Prints 32 hex digits, each log2(count+1) of one QP bin, e.g. a bin counted 15 times
          // shows as 4.
          for (int j = 0; j < 32; ++j)
            line += Format("%X", static_cast<int>(std::lround(std::log2(Fqp_histogram[j] + 1))));
        }
        if (ost.encoding_needed && (ost.enc->flags & AV_CODEC_FLAG_PSNR)) {
          double errSum = 0, scaleSum = 0;
          line += "PSNR=";
          for (int j = 0; j < 3; ++j) {
            double error = ALastReport ? double(owner.error_sum[j]) : double(owner.last_error[j]);
            // Luma error is set against width × height × 255²; each chroma plane is scaled to a
            // quarter of that. On the last report it is multiplied by the frame count, since
            // error_sum holds every frame's error. Example: 1920×1080 gives about 1.35e11, so an
            // error of 1.35e7 is 40 dB.
            double scale = double(ost.enc->width) * ost.enc->height * 255.0 * 255.0;
            if (ALastReport) scale *= frameNumber;
            if (j) scale /= 4;
            errSum += error;
            scaleSum += scale;
            line += Format("%c:%2.2f ", "YUV"[j], -10.0 * std::log10(error / scale));
          }
          line += Format("*:%2.2f ", -10.0 * std::log10(errSum / scaleSum));
        }
        firstVideo = false;
      }
    }
    if (owner.last_mux_dts != AV_NOPTS_VALUE) {
      // The end of the last muxed packet, (dts + duration) in seconds through the stream's time
      // base.
      const double st = (owner.last_mux_dts + owner.last_mux_duration) *
                        (double(ost.st->time_base.num) / ost.st->time_base.den);
      if (st > 0 && st < t) t = st;
    }
  }
  // Nothing muxed yet (an encoder still looking ahead): no time reached.
  if (t >= 1e10) t = 0;
  // A floor of 0.01 s keeps the bitrate division below finite.
  t = std::max(t, 0.01);
  // Unlocked before the callback and the logging, so neither runs while the muxing threads are
  // held up.
  mux.unlock();
  if (!OnProgress && Fverbose <= 0 && !ALastReport) return;
  // In kbit/s: 1,000,000 bytes over 8 s give 1000.
  const double bitrate = totalSize * 8 / t / 1000.0;
  line += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, t, bitrate);
  if (Fnb_frames_dup || Fnb_frames_drop) {
    line += Format(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
    // With a callback in place, the dup/drop line is logged once, the first time any frames are
    // duplicated or dropped.
    if (FShowDupOrDrop && Fverbose >= 0 && OnProgress) {
      FShowDupOrDrop = false;
      EngineLog(llVerbose, line);
    }
  }
  // After a measuring pass, the conversion fills the rest of the way; the last of two
  // passes of a size target reports the second half.
  int64_t current = static_cast<int64_t>(t * 1000000);
  // The measuring pass takes the first FLoudnessShare of the way. With share 0.25, a total of 100
  // s and 40 s reached, the result is 25 + 0.75 × 40 = 55 s.
  if (FLoudnessShare > 0 && FTotalOutputDuration > 0)
    current = static_cast<int64_t>(FLoudnessShare * FTotalOutputDuration +
                                   (1 - FLoudnessShare) * current);
  // Maps the time onto its part of the whole: with FProgressFrom 0.5, FProgressShare 0.5, a total
  // of 100 s and 40 s reached, the result is 50 + 20 = 70 s.
  if (FProgressShare < 1 && FTotalOutputDuration > 0)
    current = static_cast<int64_t>(FProgressFrom * FTotalOutputDuration + FProgressShare * current);
  if (OnProgress)
    OnProgress(this, AFileIndex, frameNumber, fps, quality, static_cast<float>(bitrate), totalSize,
               current, FTotalOutputDuration);
  else if (Fverbose >= 0)
    EngineLog(llVerbose, line);
  if (ALastReport && Fverbose >= 0) {
    // Locked again to read the byte counters. The overhead is the file size beyond the raw stream
    // bytes, e.g. 1020 kB written for 1000 kB of streams gives 2%.
    mux.lock();
    const double raw = double(Fvideo_size + Faudio_size + Fextra_size);
    EngineLogF(llVerbose,
               "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
               Fvideo_size / 1024.0, Faudio_size / 1024.0, Fextra_size / 1024.0,
               raw > 0 ? 100.0 * (totalSize - raw) / raw : 0.0);
  }
}

// Appends one line per encoded video frame to the stats file. The file is opened on the first
// call, even for a non-video stream, and a failure to open it throws.
void TCustomFFmpeg::WriteVideoStats(TAVOutputStream &AOst, int AFrameSize) {
  if (!Fvstats_file) {
    Fvstats_file = std::fopen(Fvstats_filename.c_str(), "w");
    if (!Fvstats_file) throw FFmpegException("fopen fail: " + Fvstats_filename);
  }
  const AVCodecContext *enc = AOst.enc;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::fprintf(Fvstats_file, "frame= %5d q= %2.1f ", AOst.frame_number,
               AOst.last_quality / float(FF_QP2LAMBDA));
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(Fvstats_file, "PSNR= %6.2f ",
                 -10.0 * std::log10(AOst.last_error[0] /
                                    (double(enc->width) * enc->height * 255.0 * 255.0)));
  std::fprintf(Fvstats_file, "f_size= %6d ", AFrameSize);
  const double tb = double(enc->time_base.num) / enc->time_base.den;
  // The encoder's timestamp in seconds, floored at 0.01 so the average bitrate below stays finite.
  const double t = std::max(AOst.sync_opts * tb, 0.01);
  // This frame's own bitrate: at a time base of 1/25, a 5000-byte frame gives 5000 × 8 × 25 / 1000
  // = 1000 kbit/s.
  const double bitrate = AFrameSize * 8 / tb / 1000.0;
  // The average over all video bytes written so far.
  const double avg = Fvideo_size * 8 / t / 1000.0;
  std::fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               Fvideo_size / 1024.0, t, bitrate, avg);
  std::fprintf(Fvstats_file, "type= %c\n",
               ff::util.av_get_picture_type_char(static_cast<AVPictureType>(AOst.last_pict_type)));
}
