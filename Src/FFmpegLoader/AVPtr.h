// Owning pointers for library objects; the deleters call through the loaded tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FFmpegLoader.h"
#include "UnicodeProtocol/UnicodeProtocol.h"

namespace ff {

struct FrameDeleter {
  void operator()(AVFrame *p) const { util.av_frame_free(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket *p) const { codec.av_packet_free(&p); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext *p) const { codec.avcodec_free_context(&p); }
};
struct InputContextDeleter {
  // Also releases the custom I/O of a "unicode:utf8:" input.
  void operator()(AVFormatContext *p) const { CloseMediaInput(&p); }
};
struct SwrDeleter {
  void operator()(SwrContext *p) const { resample.swr_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext *p) const { scale.sws_freeContext(p); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph *p) const { filter.avfilter_graph_free(&p); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo *p) const { util.av_audio_fifo_free(p); }
};
struct BsfDeleter {
  void operator()(AVBSFContext *p) const { codec.av_bsf_free(&p); }
};
struct DictDeleter {
  void operator()(AVDictionary *p) const { util.av_dict_free(&p); }
};
struct AvFreeDeleter {
  void operator()(void *p) const { util.av_free(p); }
};

// Scratch memory handed to the libraries' SIMD code (FFT, scaler, resampler): it comes
// from the libraries' allocator, aligned as their vector instructions need. Grows on
// demand; the contents are not kept when it grows.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer &) = delete;
  AlignedBuffer &operator=(const AlignedBuffer &) = delete;
  ~AlignedBuffer() { Release(); }
  // At least ABytes; nullptr when out of memory.
  [[nodiscard]] uint8_t *Reserve(size_t ABytes) {
    if (FData && ABytes <= FSize) return FData;
    Release();
    FData = static_cast<uint8_t *>(util.av_malloc(ABytes > 0 ? ABytes : 1));
    FSize = FData ? ABytes : 0;
    return FData;
  }
  void Release() {
    // A table already unbound (libraries unloaded) leaves nothing to call.
    if (FData && util.av_free) util.av_free(FData);
    FData = nullptr;
    FSize = 0;
  }
  [[nodiscard]] uint8_t *Data() const { return FData; }
  [[nodiscard]] size_t Size() const { return FSize; }

 private:
  uint8_t *FData = nullptr;
  size_t FSize = 0;
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FormatInputPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;
using DictPtr = std::unique_ptr<AVDictionary, DictDeleter>;

}  // namespace ff
