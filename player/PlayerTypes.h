// Types the preview player shares with its host: play states, settings enumerations,
// the 24-bit picture it hands out and the surface it draws into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
enum TRepeatType { rtNone, rtStop, rtLoop };
enum TShowAudio { saNone, saWave, saRDFT };
enum Tav_sync_type { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };

// Seek flags; the first four are the demuxer's own flag bits. A time seek shows the
// picture at the requested time (decoding from the key frame before it); sfKeyFrame
// shows the nearest key frame instead, which is quick enough to follow a dragged bar.
enum TSeekFlag : unsigned { sfBackward = 1, sfByte = 2, sfAny = 4, sfFrame = 8, sfKeyFrame = 16 };
using TSeekFlags = unsigned;

// Memory the scaler writes and reads with vector instructions: every block starts on a
// 64-byte boundary.
template <typename T>
struct TAlignedAllocator {
  using value_type = T;
  static constexpr std::size_t kAlignment = 64;
  TAlignedAllocator() = default;
  template <typename U>
  TAlignedAllocator(const TAlignedAllocator<U> &) {}
  T *allocate(std::size_t ACount) {
    return static_cast<T *>(::operator new(ACount * sizeof(T), std::align_val_t(kAlignment)));
  }
  void deallocate(T *APointer, std::size_t) {
    ::operator delete(APointer, std::align_val_t(kAlignment));
  }
  template <typename U>
  bool operator==(const TAlignedAllocator<U> &) const {
    return true;
  }
};

// A 24-bit picture, rows top to bottom, bytes R, G, B. Rows start on 64-byte
// boundaries (Stride may exceed Width × 3): address pixels through Row.
struct TPlayerBitmap {
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // bytes per row
  std::vector<uint8_t, TAlignedAllocator<uint8_t>> Pixels;

  void Resize(int AWidth, int AHeight) {
    Width = AWidth > 0 ? AWidth : 0;
    Height = AHeight > 0 ? AHeight : 0;
    Stride = (Width * 3 + 63) & ~63;
    Pixels.assign(static_cast<size_t>(Stride) * Height, 0);
  }
  [[nodiscard]] uint8_t *Row(int AY) { return Pixels.data() + static_cast<size_t>(AY) * Stride; }
  [[nodiscard]] const uint8_t *Row(int AY) const {
    return Pixels.data() + static_cast<size_t>(AY) * Stride;
  }
};

// The host's drawing area. Present and Clear come from the player's threads (display
// thread, or the caller's for a cleared display); an implementation copies what it
// needs and schedules its own repaint.
class IVideoSurface {
 public:
  virtual ~IVideoSurface() = default;
  // Size of the drawing area in pixels.
  virtual void ClientSize(int &AWidth, int &AHeight) = 0;
  // A picture already scaled to the drawing size (centred by the host).
  virtual void Present(const TPlayerBitmap &APicture) = 0;
  // Paint the whole area black.
  virtual void Clear() = 0;
  // The text subtitle to show over the picture from now on (UTF-8, lines split by '\n'),
  // empty for none. Comes from the display thread before the picture it belongs to;
  // bitmap subtitles arrive drawn into the pictures instead.
  virtual void SubtitleText(const std::string &AText) { (void)AText; }
};
