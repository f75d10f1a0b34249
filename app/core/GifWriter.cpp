/*
 * Encodes one RGB picture as a GIF in three steps. RgbFrame copies the caller's rows into a
 * library frame. PalettedFrame runs that frame through a filter graph that builds a palette and
 * maps the picture onto it. EncodePaletted feeds the paletted frame to the GIF encoder. EncodeGif
 * checks its arguments and the loaded libraries first and appends the trailer byte; a failing step
 * gives an empty result. WriteGif stores the bytes.
 */
#include "GifWriter.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "FFmpegLoader/AVPtr.h"
#include "FFmpegLoader/FFmpegLoader.h"

namespace {

// The libraries whose functions the steps below call; EncodeGif checks that they are loaded before
// the first call.
constexpr TLibraries kGifLibraries{avCodec, avFilter, avUtil};

// Palette from the picture's own statistics (all 256 entries: a still picture needs no
// transparent one), then the picture mapped onto it with error diffusion. The statistics
// are read from every pixel of a picture up to 640 wide and from a point sample of larger
// ones: a 1920 × 1080 frame counted whole costs seconds for the same palette.
constexpr const char *kPaletteGraph =
    "split[pic][stats];"
    "[stats]scale=w='min(iw\\,640)':h=-1:flags=neighbor,"
    "palettegen=max_colors=256:reserve_transparent=0:stats_mode=full[pal];"
    "[pic][pal]paletteuse=dither=sierra2_4a";

// Rows are copied one at a time because the frame's linesize may be padded and AStride may be
// larger than a row. Only AWidth * 3 bytes of each source row are read.
ff::FramePtr RgbFrame(const uint8_t *ARgb, int AWidth, int AHeight, int AStride) {
  ff::FramePtr frame(ff::util.av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = AWidth;
  frame->height = AHeight;
  frame->pts = 0;
  if (ff::util.av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                ARgb + static_cast<ptrdiff_t>(y) * AStride, static_cast<size_t>(AWidth) * 3);
  return frame;
}

// The picture with its own palette (PAL8), or nullptr.
ff::FramePtr PalettedFrame(ff::FramePtr ARgb) {
  ff::FilterGraphPtr graph(ff::filter.avfilter_graph_alloc());
  if (!graph) return nullptr;
  graph->nb_threads = 1;
  char args[160];
  // The buffer source needs the frame's size and pixel format. The time base and pixel aspect are
  // fixed values, as the single frame has pts 0.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                ARgb->width, ARgb->height, static_cast<int>(AV_PIX_FMT_RGB24));
  AVFilterContext *source = nullptr, *sink = nullptr;
  if (ff::filter.avfilter_graph_create_filter(&source, ff::filter.avfilter_get_by_name("buffer"),
                                              "gif_input", args, nullptr, graph.get()) < 0 ||
      ff::filter.avfilter_graph_create_filter(&sink, ff::filter.avfilter_get_by_name("buffersink"),
                                              "gif_output", nullptr, nullptr, graph.get()) < 0)
    return nullptr;
  // These two lists join the open ends of kPaletteGraph to the buffer source and sink. Both lists
  // are freed whatever the parse returned.
  AVFilterInOut *outputs = ff::filter.avfilter_inout_alloc();
  AVFilterInOut *inputs = ff::filter.avfilter_inout_alloc();
  // If either allocation failed, the parse is skipped and ret stays an error.
  int ret = outputs && inputs ? 0 : AVERROR(ENOMEM);
  if (ret >= 0) {
    outputs->name = ff::util.av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = ff::util.av_strdup("out");
    inputs->filter_ctx = sink;
    ret = ff::filter.avfilter_graph_parse_ptr(graph.get(), kPaletteGraph, &inputs, &outputs,
                                              nullptr);
  }
  ff::filter.avfilter_inout_free(&inputs);
  ff::filter.avfilter_inout_free(&outputs);
  if (ret >= 0) ret = ff::filter.avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) return nullptr;
  // The palette is made when the input ends: the one picture, then the end.
  if (ff::filter.av_buffersrc_add_frame_flags(source, ARgb.get(), 0) < 0 ||
      ff::filter.av_buffersrc_close(source, 1, 0) < 0)
    return nullptr;
  ff::FramePtr out(ff::util.av_frame_alloc());
  // Only a PAL8 frame is taken, since EncodePaletted sets the encoder to PAL8.
  if (!out || ff::filter.av_buffersink_get_frame(sink, out.get()) < 0 ||
      out->format != AV_PIX_FMT_PAL8)
    return nullptr;
  return out;
}

std::vector<uint8_t> EncodePaletted(AVFrame *APicture) {
  std::vector<uint8_t> bytes;
  const AVCodec *gif = ff::codec.avcodec_find_encoder(AV_CODEC_ID_GIF);
  if (!gif) return bytes;
  AVCodecContext *context = ff::codec.avcodec_alloc_context3(gif);
  if (!context) return bytes;
  context->width = APicture->width;
  context->height = APicture->height;
  context->pix_fmt = AV_PIX_FMT_PAL8;
  context->time_base = {1, 25};
  int ret;
  {
    // Only opening and freeing the context run under CodecLock; sending and receiving do not.
    std::lock_guard<std::mutex> lock(CodecLock());
    ret = ff::codec.avcodec_open2(context, gif, nullptr);
  }
  ff::PacketPtr packet(ff::codec.av_packet_alloc());
  if (ret >= 0 && packet) ret = ff::codec.avcodec_send_frame(context, APicture);
  // Sending null right after the picture flushes the encoder, so the loop drains every packet and
  // ends on AVERROR_EOF.
  if (ret >= 0 && packet) ret = ff::codec.avcodec_send_frame(context, nullptr);
  while (ret >= 0 && packet) {
    ret = ff::codec.avcodec_receive_packet(context, packet.get());
    if (ret < 0) break;
    bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
    ff::codec.av_packet_unref(packet.get());
  }
  // Only a drain that reached AVERROR_EOF counts. Any other error from open, send or receive drops
  // the bytes, after the context is freed.
  const bool complete = ret == AVERROR_EOF;
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::codec.avcodec_free_context(&context);
  }
  if (!complete) bytes.clear();
  return bytes;
}

}  // namespace

std::vector<uint8_t> EncodeGif(const uint8_t *ARgb, int AWidth, int AHeight, int AStride) {
  // 65535 is the largest width and height a GIF's 16-bit fields hold. AStride must cover three
  // bytes per pixel.
  if (!ARgb || AWidth <= 0 || AHeight <= 0 || AWidth > 65535 || AHeight > 65535 ||
      AStride < AWidth * 3 || !AVLibLoaded(kGifLibraries))
    return {};
  ff::FramePtr rgb = RgbFrame(ARgb, AWidth, AHeight, AStride);
  if (!rgb) return {};
  ff::FramePtr paletted = PalettedFrame(std::move(rgb));
  if (!paletted) return {};
  std::vector<uint8_t> bytes = EncodePaletted(paletted.get());
  // The encoder gives the file's header, palette and picture; the trailer that ends the
  // file is the container's part.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF8", 4) != 0) return {};
  bytes.push_back(0x3B);
  return bytes;
}

bool WriteGif(const std::string &AFile, const uint8_t *ARgb, int AWidth, int AHeight, int AStride) {
  std::vector<uint8_t> data = EncodeGif(ARgb, AWidth, AHeight, AStride);
  if (data.empty()) return false;
  FILE *f = std::fopen(AFile.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose is checked too, because buffered data is flushed there and a write error may only show
  // at that point.
  return std::fclose(f) == 0 && ok;
}
