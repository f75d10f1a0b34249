// The video decoding thread: decoding, the optional filter graph, frame skipping, the
// frame hook and handing pictures to the display.
#include <cmath>

#include "Playback.h"
#include "Player.h"

namespace {
// The text goes in as the argument to "%s", so a percent sign in it is printed as it stands and
// not read as a format directive.
void Log(int ALevel, const std::string &AText) {
  ff::util.av_log(nullptr, ALevel, "%s", AText.c_str());
}
}  // namespace

// Takes video packets in queue order, decodes them and hands each picture to FilterAndQueue. A
// flush entry resets the decoder and skip counters and may start dropping for an exact seek. The
// thread returns when the queue is aborted or FilterAndQueue reports that no picture slot was
// free.
void TPlayback::VideoThread() {
  AVCodecContext *ctx = FCodecs[kVideo].get();
  const AVRational tb = FStreams[kVideo]->time_base;
  const AVRational rate = ff::format.av_guess_frame_rate(FFormatCtx, FStreams[kVideo], nullptr);
  // One picture's length from the guessed rate: 25/1 gives 1/25 = 0.04 s. It is 0 when the rate is
  // unknown.
  const double frameSec = rate.num > 0 && rate.den > 0 ? av_q2d(AVRational{rate.den, rate.num}) : 0;
  ff::PacketPtr pkt(ff::codec.av_packet_alloc());
  ff::FramePtr frame(ff::util.av_frame_alloc());
  // After an exact seek: pictures that end before this time (s) are dropped; the last
  // one dropped is kept aside in case the stream ends before the target.
  double dropUntil = NAN;
  ff::FramePtr dropped(ff::util.av_frame_alloc());
  int serial = 0;
  for (;;) {
    // Blocks until an entry arrives and writes that entry's serial. The serial changes at each
    // flush, which lets later checks tell pictures from before a seek.
    TPacketQueue::TGetResult got = FQueues[kVideo].Get(pkt.get(), true, &serial);
    if (got == TPacketQueue::grAborted) break;
    if (got == TPacketQueue::grFlush) {
      ff::codec.avcodec_flush_buffers(ctx);
      FSkipRatio = 1;
      FSkipCount = 0;
      FVideoDrained = false;
      // Drops only if the exact seek belongs to this flush. The target is in AV_TIME_BASE units,
      // so 12,500,000 becomes 12.5 s.
      dropUntil = FExactSerial[kVideo] == serial
                      ? static_cast<double>(FExactTarget[kVideo]) / AV_TIME_BASE
                      : NAN;
      ff::util.av_frame_unref(dropped.get());
      continue;
    }
    // A packet without data is sent as nullptr, which tells the decoder to drain. Receiving then
    // ends with AVERROR_EOF.
    int ret = ff::codec.avcodec_send_packet(ctx, pkt->data ? pkt.get() : nullptr);
    // EOF and EAGAIN still go on to receiving, so pictures already waiting in the decoder are
    // taken out.
    if (ret < 0 && ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) continue;  // damaged packet
    for (;;) {
      ret = ff::codec.avcodec_receive_frame(ctx, frame.get());
      if (ret == AVERROR_EOF) {
        // The stream ended before the target: its last picture is the one to show.
        if (!std::isnan(dropUntil) && dropped->buf[0] && serial == FQueues[kVideo].Serial()) {
          dropUntil = NAN;
          FSeekPending = false;
          if (!FilterAndQueue(dropped.get(), serial)) return;
        }
        ff::util.av_frame_unref(dropped.get());
        // A drained decoder accepts no further packets until it is flushed.
        ff::codec.avcodec_flush_buffers(ctx);  // drained: ready for packets after a seek
        if (serial == FQueues[kVideo].Serial()) FVideoDrained = true;
        break;
      }
      // EAGAIN and other errors end this loop, and the next packet is fetched.
      if (ret < 0) break;
      if (serial != FQueues[kVideo].Serial()) {
        ff::util.av_frame_unref(frame.get());  // from before a seek
        continue;
      }
      // With DecoderReorderPts at 0, the packet's decode time stamp is used; otherwise the
      // decoder's best-effort time.
      if (FParams.DecoderReorderPts == 0)
        frame->pts = frame->pkt_dts;
      else
        frame->pts = frame->best_effort_timestamp;
      if (!std::isnan(dropUntil) && frame->pts != AV_NOPTS_VALUE) {
        const double pts = frame->pts * av_q2d(tb);
        // Example with a target of 12.5 s and 0.04 s pictures: the picture at 12.46 ends at 12.50
        // ≤ 12.501 and is dropped. The one at 12.50 ends at 12.54 and is shown.
        double duration = frame->pkt_duration > 0 ? frame->pkt_duration * av_q2d(tb) : frameSec;
        // Shown from its time until the next picture's: dropped when that is over
        // before the target (a millisecond's leeway for rounded time stamps).
        if (pts + duration <= dropUntil + 0.001) {
          ff::util.av_frame_unref(dropped.get());
          // Keeps this picture as the latest one dropped and leaves frame empty for the next
          // receive.
          ff::util.av_frame_move_ref(dropped.get(), frame.get());
          continue;
        }
      }
      dropUntil = NAN;
      ff::util.av_frame_unref(dropped.get());
      FSeekPending = false;
      bool ok = FilterAndQueue(frame.get(), serial);
      ff::util.av_frame_unref(frame.get());
      if (!ok) return;
    }
  }
}

// Builds a fresh graph: a buffer source described by this frame, then the chain in FFilterText,
// then a buffer sink. It stores the frame's size and format so that FilterAndQueue rebuilds the
// graph when they change.
bool TPlayback::ConfigureFilters(const AVFrame *AFrame) {
  FGraph.reset(ff::filter.avfilter_graph_alloc());
  FFilterIn = FFilterOut = nullptr;
  if (!FGraph) return false;
  AVRational tb = FStreams[kVideo]->time_base;
  // An unknown aspect ratio (0) is passed as square pixels.
  AVRational sar = AFrame->sample_aspect_ratio.num ? AFrame->sample_aspect_ratio : AVRational{1, 1};
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                AFrame->width, AFrame->height, AFrame->format, tb.num, tb.den, sar.num, sar.den);
  if (ff::filter.avfilter_graph_create_filter(&FFilterIn, ff::filter.avfilter_get_by_name("buffer"),
                                              "player_input", args, nullptr, FGraph.get()) < 0 ||
      ff::filter.avfilter_graph_create_filter(&FFilterOut,
                                              ff::filter.avfilter_get_by_name("buffersink"),
                                              "player_output", nullptr, nullptr, FGraph.get()) < 0)
    return false;
  AVFilterInOut *outputs = ff::filter.avfilter_inout_alloc();
  AVFilterInOut *inputs = ff::filter.avfilter_inout_alloc();
  // The parsed chain's open input is linked to the source, labelled "in", and its open output to
  // the sink, labelled "out".
  outputs->name = ff::util.av_strdup("in");
  outputs->filter_ctx = FFilterIn;
  inputs->name = ff::util.av_strdup("out");
  inputs->filter_ctx = FFilterOut;
  int ret = ff::filter.avfilter_graph_parse_ptr(FGraph.get(), FFilterText.c_str(), &inputs,
                                                &outputs, nullptr);
  // Whatever the parse left in the lists is freed, whether it succeeded or failed.
  ff::filter.avfilter_inout_free(&inputs);
  ff::filter.avfilter_inout_free(&outputs);
  if (ret >= 0) ret = ff::filter.avfilter_graph_config(FGraph.get(), nullptr);
  if (ret < 0) {
    Log(AV_LOG_ERROR, "Cannot configure video filters: " + FFilterText + "\n");
    FGraph.reset();
    return false;
  }
  FGraphW = AFrame->width;
  FGraphH = AFrame->height;
  FGraphFormat = AFrame->format;
  return true;
}

// Without filter text, or when the graph cannot be built, the frame passes unfiltered. Otherwise
// it goes through the graph and every frame the sink yields is passed on. The result is false only
// when QueuePicture fails.
bool TPlayback::FilterAndQueue(AVFrame *AFrame, int ASerial) {
  AVRational tb = FStreams[kVideo]->time_base;
  AVRational rate = ff::format.av_guess_frame_rate(FFormatCtx, FStreams[kVideo], nullptr);
  double duration = rate.num && rate.den ? static_cast<double>(rate.den) / rate.num : 0;
  auto pass = [&](AVFrame *f, AVRational ftb) {
    // Frame skipping: a picture goes on only once the count has reached the ratio.
    FSkipCount += 1;
    double ratio = FSkipRatio;
    if (FSkipCount < ratio) return true;
    // Subtracting at least 1 keeps the count from growing when the ratio is below 1. Example: at
    // ratio 2 the first picture is skipped (count 1) and the second passes, leaving 0. At ratio
    // 0.95 every picture passes.
    FSkipCount -= std::max(ratio, 1.0);
    double pts = f->pts == AV_NOPTS_VALUE ? NAN : f->pts * av_q2d(ftb);
    if (FParams.Hook && FOwner.FHook) CallHook(f, pts);
    return QueuePicture(f, pts, duration, f->pkt_pos, ASerial);
  };
  if (FFilterText.empty()) return pass(AFrame, tb);
  if (!FGraph || FGraphW != AFrame->width || FGraphH != AFrame->height ||
      FGraphFormat != AFrame->format) {
    if (!ConfigureFilters(AFrame)) return pass(AFrame, tb);  // shown unfiltered
  }
  // KEEP_REF leaves the caller's reference in place. A frame the graph refuses is dropped, but
  // decoding goes on.
  if (ff::filter.av_buffersrc_add_frame_flags(FFilterIn, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    return true;
  ff::FramePtr out(ff::util.av_frame_alloc());
  AVRational otb = ff::filter.av_buffersink_get_time_base(FFilterOut);
  // One input can yield none or several outputs, so the sink is read until it has nothing more.
  while (ff::filter.av_buffersink_get_frame(FFilterOut, out.get()) >= 0) {
    bool ok = pass(out.get(), otb);
    ff::util.av_frame_unref(out.get());
    if (!ok) return false;
  }
  return true;
}

// Converts the picture to RGB24 in FHookBitmap and calls the hook with microseconds from the
// file's start. APts 12.5 with FStartTimeUs 500000 gives 12,000,000; an unknown time gives -1. If
// the bitmap keeps its size, it is converted back into the frame so the hook's drawing is shown.
void TPlayback::CallHook(AVFrame *AFrame, double APts) {
  if (!FParams.Hook) return;
  FHookBitmap.Resize(AFrame->width, AFrame->height);
  // The cached context is reused while size and formats stay the same.
  FToRGB = ff::scale.sws_getCachedContext(
      FToRGB, AFrame->width, AFrame->height, static_cast<AVPixelFormat>(AFrame->format),
      AFrame->width, AFrame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FToRGB) {
    Log(AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
    return;
  }
  uint8_t *dst[4] = {FHookBitmap.Pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {FHookBitmap.Stride, 0, 0, 0};
  ff::scale.sws_scale(FToRGB, AFrame->data, AFrame->linesize, 0, AFrame->height, dst, dstStride);
  int64_t ptsUs = std::isnan(APts) ? -1 : static_cast<int64_t>(APts * 1e6) - FStartTimeUs;
  try {
    FParams.Hook(FHookBitmap, ptsUs);
  } catch (const std::exception &e) {
    Log(AV_LOG_ERROR, std::string("Error occurs OnHook: ") + e.what() + "\n");
    return;
  } catch (...) {
    Log(AV_LOG_ERROR, "Error occurs OnHook: unknown error\n");
    return;
  }
  // A hook that resized the bitmap has its drawing discarded.
  if (FHookBitmap.Width != AFrame->width || FHookBitmap.Height != AFrame->height) return;
  // Copies shared buffers first, so writing back does not alter other references to the same data.
  if (ff::util.av_frame_make_writable(AFrame) < 0) return;
  FFromRGB = ff::scale.sws_getCachedContext(
      FFromRGB, AFrame->width, AFrame->height, AV_PIX_FMT_RGB24, AFrame->width, AFrame->height,
      static_cast<AVPixelFormat>(AFrame->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FFromRGB) {
    Log(AV_LOG_ERROR, "Cannot initialize the fromRGB conversion context\n");
    return;
  }
  const uint8_t *src[4] = {FHookBitmap.Pixels.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {FHookBitmap.Stride, 0, 0, 0};
  ff::scale.sws_scale(FFromRGB, src, srcStride, 0, AFrame->height, AFrame->data, AFrame->linesize);
}

bool TPlayback::QueuePicture(AVFrame *AFrame, double APts, double ADuration, int64_t APos,
                             int ASerial) {
  if (FPictures.Pending() >= TPictureQueue::kPlaces) {
    // The display is behind: skip fewer pictures from now on.
    FSkipRatio = std::max(0.95, FSkipRatio * 0.95);
  }
  TPicture *slot = FPictures.PeekWritable();
  // No writable slot means false, which ends VideoThread.
  if (!slot) return false;
  // The reference moves into the slot, so the caller's later unref finds AFrame empty.
  ff::util.av_frame_move_ref(slot->Frame, AFrame);
  slot->Pts = APts;
  slot->Duration = ADuration;
  slot->Pos = APos;
  slot->Serial = ASerial;
  FPictures.Push();
  SetPictureReady();
  // With StartPaused, playback pauses once the second picture is queued.
  if (++FQueuedPictures == 2 && FParams.StartPaused) FOwner.SetState(psPause);
  return true;
}
