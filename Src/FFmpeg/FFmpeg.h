// The transcoding engine: one instance per conversion task. A task is described by
// options (input options, input file, …, output options, output file) which set
// pending settings; opening an input or output consumes them. The run builds its
// stream tables, opens codecs, and copies or transcodes packet by packet.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../FFUtils/FFOptions.h"
#include "../FFmpegLoader/AVPtr.h"
#include "../FFmpegLoader/MediaHeaders.h"
#include "AsfCover.h"
#include "EncodeWorker.h"
#include "EngineSupport.h"
#include "FrameBitmap.h"
#include "Loudness.h"
#include "PictureColour.h"

// Fixed-text errors of option parsing, set-up and the run.
class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string &AMsg) : std::runtime_error(AMsg) {}
};

inline constexpr int MAX_STREAMS = 20;

struct TAVStreamMap {
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
};

struct TAVMetaDataMap {
  int out_file = 0;
  int in_file = 0;
};

struct TAVInputFile {
  int eof_reached = 0;
  int ist_index = 0;
  int buffer_size = 0;
  int nb_streams = 0;
};

struct TAVInputStream {
  int file_index = 0;
  int index = 0;
  AVStream *st = nullptr;
  AVCodecContext *dec = nullptr;  // owned by the input's decoder list, not by this record
  int discard = 1;
  int decoding_needed = 0;
  int64_t sample_index = 0;
  int64_t start = 0;
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t pts = 0;
  int is_start = 1;
  int showed_multi_packet_warning = 0;
  int is_past_recording_time = 0;
  int decoder_flushed = 0;
  AVFilterContext *out_video_filter = nullptr;
  AVFilterContext *input_video_filter = nullptr;
  int filter_flushed = 0;            // the graph's input has been ended
  int filter_width = 0, filter_height = 0, filter_format = -1;  // what the graph takes
  AVFrame *decoded_frame = nullptr;  // owned; the last decoded picture or samples
  // Audio clock: the time (µs) the next decoded samples are due, from the samples decoded
  // so far; stamps that do not advance are repaired from it.
  int64_t audio_clock = AV_NOPTS_VALUE;
  int repaired_stamps = 0;
  int dropped_stamps = 0;  // packets whose stamps lay a day or more off the clock
  int64_t packets_read = 0;  // packets of this stream given to ProcessInputPacket
  int64_t frames_decoded = 0;
  // A copied stream: the time of its first packet (µs) and the length of what was
  // copied, from the packets' durations, so that one wrong stamp does not stretch it.
  int64_t copy_first = AV_NOPTS_VALUE;
  int64_t copy_length = 0;
};

struct TAVOutputStream {
  int file_index = 0;
  int index = 0;
  int source_index = 0;
  AVStream *st = nullptr;
  AVCodecContext *enc = nullptr;  // owned by the output set-up record, not by this record
  int encoding_needed = 0;
  int frame_number = 0;
  TAVInputStream *sync_ist = nullptr;
  int64_t sync_opts = 0;
  int video_resample = 0;
  AVFrame *pict_tmp = nullptr;
  // Owned; scaled pictures the encoder's thread has let go of, taken again before a
  // new one is allocated.
  std::vector<AVFrame *> pict_spare;
  size_t pictures_ahead = 0;  // pictures that may wait for the encoder's thread
  SwsContext *img_resample_ctx = nullptr;
  int resample_height = 0, resample_width = 0, resample_pix_fmt = 0;
  int original_height = 0, original_width = 0;
  int video_crop = 0;
  int topBand = 0, bottomBand = 0, leftBand = 0, rightBand = 0;
  int original_topBand = 0, original_bottomBand = 0, original_leftBand = 0, original_rightBand = 0;
  int audio_resample = 0;
  // HDR pictures going to an 8-bit encoder: the filters tone-map them to BT.709
  // (SetUpPictureColour).
  bool tone_map = false;
  // The colour written into the visual object headers of an MPEG-4 Part 2 stream, whose
  // encoders leave it out (Mpeg4Headers.h); none for other streams.
  std::optional<engine::TPictureColour> header_colour;
  // How the sound keeps to the input clock: the options' "async", or 1 (silence where the
  // source has none, samples dropped where it overlaps) for a container that keeps no
  // times for its sound beside pictures (EncodingParameters).
  int audio_sync_method = 0;
  SwrContext *resample = nullptr;
  int reformat_pair = -6;
  // What the resampler was built for; a decoded frame that differs rebuilds it.
  AVChannelLayout resample_in_layout{};
  int resample_in_rate = 0;
  int resample_in_format = -1;
  AVAudioFifo *fifo = nullptr;
  FILE *logfile = nullptr;
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  int show_fps = 0;
  std::vector<AVBSFContext *> bsfs;       // owned; the stream's bitstream-filter chain
  int64_t last_mux_dts = AV_NOPTS_VALUE;  // in the stream's time base
  int64_t last_mux_duration = 0;
  // The span of the packets written, in the stream's time base (first time, end of the
  // last); the output check compares it with what was given to the encoder.
  int64_t mux_first = AV_NOPTS_VALUE, mux_end = AV_NOPTS_VALUE;
  // Encoder statistics of the last packet (quality in lambda units, picture type,
  // squared errors per plane) and the error sums of the whole run.
  int last_quality = -FF_QP2LAMBDA;
  int last_pict_type = 0;
  int64_t last_error[3] = {};
  int64_t error_sum[3] = {};
  int64_t last_pkt_pts = AV_NOPTS_VALUE;  // encoder time base
  AVFrame *work_frame = nullptr;          // owned; reused audio frame fed to the encoder
  int encoder_flushed = 0;
  int64_t packets_written = 0;  // packets handed to the muxer
  int discontinuities = 0;      // pictures whose time was too far off to follow
  std::string stats_file;       // two-pass statistics the encoder keeps itself
  AVFrame *last_picture = nullptr;  // owned; the picture encoded last
  double last_picture_time = 0;     // its source time, in encoder ticks
  // Even loudness: the chain the decoded sound goes through (none when it is off or
  // the sound is silent), the time of the first sound given to it (µs, input clock)
  // and the samples that came out since, which time what comes out.
  std::shared_ptr<engine::TLoudnessFilter> loudness;
  int64_t loudness_start = AV_NOPTS_VALUE;
  int64_t loudness_samples = 0;
};

// Everything the engine keeps about one output stream between its creation and the run.
struct TOutputStreamSetup {
  AVCodecContext *enc = nullptr;   // owned
  const AVCodec *codec = nullptr;  // encoder chosen by name, or none
  bool stream_copy = false;
  bool cover = false;  // a song's cover picture, copied from the source's attached picture
  std::vector<std::string> bsf_names;
  // The step of bsf_names that writes a copied stream's colour into its headers (see
  // SetUpCopiedColour); unlike the options' steps, one that fails to open is left out.
  std::string colour_bsf;
};

// I/O for a file name the libraries cannot open by themselves (e.g. a caller's stream
// object behind a "stream:" name). It lives as long as the container that uses it.
class TCustomIO {
 public:
  virtual ~TCustomIO() = default;
  [[nodiscard]] virtual AVIOContext *Context() const = 0;
};
// Gives the I/O for a name (AWrite: for an output), or null when the name is not its own.
using TCustomIOOpener =
    std::function<std::shared_ptr<TCustomIO>(const std::string &AFileName, bool AWrite)>;

struct TOutputFileSetup {
  AVFormatContext *ctx = nullptr;  // owned (only by the first slot in join mode)
  std::vector<TOutputStreamSetup> streams;
  std::shared_ptr<TCustomIO> io;  // set when ctx->pb is the opener's; freed after ctx
  // A file output is created only when the conversion starts, under part_name (hidden,
  // in the same folder), and gets final_name only after a good end.
  std::string final_name;
  std::string part_name;     // empty: written under final_name (protocol names)
  bool uses_part = false;    // a plain file: written under a part name
  bool final_existed = false;  // something had the final name at set-up
  bool created = false;      // the file was created by the run
  int part_lock = -1;        // descriptor holding the part file's lock while it exists
  struct timespec source_mtime {};  // the first source's modification time (0: unknown)
  engine::TAsfPicture asf_cover;    // a WMA file's cover, added once it is written
};

// One file output of the last conversion as its end left it.
struct TOutputFileEnd {
  std::string RequestedName;  // the name given at set-up
  std::string FinalName;      // where the output is now; empty when it was removed
  std::string PartName;       // the unfinished name it was written under; empty if none
  bool FinalExisted = false;
  int PartLock = -1;
  struct timespec SourceMtime {};  // given to the output when it is kept (0: unknown)
  int VideoStreams = 0, AudioStreams = 0, SubtitleStreams = 0;  // as set up
  // Why one of its streams was written clearly shorter than what was converted of it
  // (an encoder that kept pictures back); empty when every stream is whole.
  std::string StreamShortfall;
  engine::TAsfPicture AsfCover;  // put into the file before its check (InsertAsfCover)
};

// The unfinished name of an output while it is written: hidden, in the output's folder,
// distinct per process and output. "/a/clip.mp4" -> "/a/.clip.quorvel-part-<pid>-<n>.mp4".
[[nodiscard]] std::string OutputPartName(const std::string &AFinalName);
// Whether a file name (without folder) has the form OutputPartName gives.
[[nodiscard]] bool IsOutputPartName(const std::string &AName);
// Removes the part files in AFolder that no live conversion holds (left by a process
// that was killed); returns how many were removed.
int CleanAbandonedOutputParts(const std::string &AFolder);

struct TInputFileSetup {
  AVFormatContext *ctx = nullptr;          // owned
  int64_t start_cut = AV_NOPTS_VALUE;      // µs of the file's own time a seek aimed at
  std::vector<AVCodecContext *> decoders;  // owned, one per stream
  std::shared_ptr<TCustomIO> io;           // set when ctx->pb is the opener's; freed after ctx
};

class TCustomFFmpeg;

// Arguments: sender, file index, frame number, fps, quality, bit rate (kbit/s),
// current size (bytes), current duration (µs), total duration (µs).
using TProgressEvent =
    std::function<void(TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t, int64_t)>;
using TNotifyEvent = std::function<void(TCustomFFmpeg *)>;
// Sender, bitmap, frame number, time stamp (µs), var update, var stop hook.
using TCustomHookEvent =
    std::function<void(TCustomFFmpeg *, TFrameBitmap &, int, int64_t, bool &, bool &)>;
// Sender, bitmap, frame number, time stamp (µs).
using TPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg *, const TFrameBitmap &, int, int64_t)>;

enum TPostHook : unsigned { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
using TPostHooks = unsigned;

// The worker of a conversion started in thread mode. It is created suspended; the
// caller starts it with Resume.
class TConvertThread {
 public:
  explicit TConvertThread(TCustomFFmpeg *AEngine) : FEngine(AEngine) {}
  ~TConvertThread();
  void Resume();
  void Join();
  [[nodiscard]] bool Started() const { return FStarted; }
  // True when called from the worker itself (e.g. inside the terminate notification).
  [[nodiscard]] bool IsCurrent() const { return FId == std::this_thread::get_id(); }

 private:
  TCustomFFmpeg *FEngine;
  std::thread FThread;
  std::mutex FLock;  // guards FThread
  std::atomic<bool> FStarted{false};
  std::atomic<std::thread::id> FId{};
};

class TCustomFFmpeg {
  friend struct TOptionTable;  // the option names and what each one sets (Options.cpp)

 public:
  explicit TCustomFFmpeg(int AMaxFiles = 20);
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg &) = delete;
  TCustomFFmpeg &operator=(const TCustomFFmpeg &) = delete;

  // --- options ---
  void SetOption(const std::string &AName, const std::string &AValue);
  // Direct setters used by the task queue.
  void SetFormat(const std::string &AValue);
  void SetStartTime(int64_t AValueUs);
  void SetRecordingTime(int64_t AValueUs);
  void SetProgramID(int AValue);
  void SetVerbose(int AValue) { Fverbose = AValue; }
  void SetAudioSampleRate(int AValue);
  void SetAudioChannels(int AValue);
  // Crops the bands off the picture's edges in this order; a band of 0 or less is none.
  void SetCropBands(int ATop, int ABottom, int ALeft, int ARight);
  // The audio or video bit rate, warning when it looks like kbit/s.
  void SetBitRate(AVMediaType AType, int64_t ABitsPerSecond);
  void SetBitRate(AVMediaType AType, const std::string &AValue);
  void SetFrameRate(const std::string &AValue) { SetOption("r", AValue); }
  void SetFrameSize(const std::string &AValue) { SetOption("s", AValue); }
  void SetFrameAspect(const std::string &AValue) { SetOption("aspect", AValue); }
  void SetAudioCodec(const std::string &AValue) { SetOption("acodec", AValue); }
  void SetVideoCodec(const std::string &AValue) { SetOption("vcodec", AValue); }
  void SetSubtitleCodec(const std::string &AValue) { SetOption("scodec", AValue); }
  void SetAudioVolume(int AValue);
  // Brings every encoded sound stream to even loudness (EBU R128, -16 LUFS, true peak
  // at most -1.5 dBTP): the part converted is measured first, in the same run.
  void SetLoudnessNormalize(bool AValue) { Faudio_loudnorm = AValue; }
  void SetAudioSyncMethod(int AValue) { Faudio_sync_method = AValue; }
  void SetVideoSyncMethod(int AValue) { Fvideo_sync_method = AValue; }
  void SetMuxMaxDelay(float AValue);
  void SetMuxPreload(float AValue);
  void SetInputSync(bool AValue) { Finput_sync = AValue; }
  void SetCopyTs(bool AValue) { Fcopy_ts = AValue; }
  void SetGenericOption(const std::string &AName, int64_t AValue);
  void SetMetadata(const std::string &AKey, const std::string &AValue);

  // Codec lookup by name: with no name succeeds with codec id 0. Reports through
  // ALastErr and its result; never raises.
  bool FindCodecByName(const std::string &AName, AVMediaType AType, bool AEncoder, int AStrict,
                       AVCodecID &ACodecID, std::string &ALastErr) const;

  // --- targets and presets ---
  void ApplyTarget(const std::string &AType, const std::string &ANorm,
                   const std::string &ADefaultNorm);
  void ApplyPreset(const std::string &AOptName, const std::string &AValue);

  // --- inputs and outputs ---
  bool OpenInputFile(const std::string &AFileName);
  int OpenOutputFile(const std::string &AFileName, bool AJoin = false);
  // Asked first for every input and output name; without an answer the libraries open it.
  TCustomIOOpener CustomIOOpener;

  // --- run control ---
  TConvertThread *StartConvert(bool AUseThread);
  // Ends the conversion like a finished one, only sooner: reading stops, the decoders
  // and encoders give what they hold, the trailer is written and the output is checked
  // and kept under its final name (Stopped()), unless nothing playable was written.
  void Stop(bool AWaitFor);
  void Pause();
  void Resume();
  void EndTask(bool AWaitFor);
  void ResetForTask();

  [[nodiscard]] int nb_input_files() const { return Fnb_input_files; }
  [[nodiscard]] int nb_output_files() const { return Fnb_output_files; }
  [[nodiscard]] bool Finished() const { return FFinished; }
  // The last conversion was stopped and ended cleanly: its output, when it wrote any
  // picture or sound, passed the check and is under its final name (OutputEnds).
  [[nodiscard]] bool Stopped() const { return FStopped; }
  [[nodiscard]] bool FatalException() const { return FFatalException; }
  [[nodiscard]] std::string FatalMessage() const;
  [[nodiscard]] std::string LastErrMsg() const { return FLastErrMsg; }
  [[nodiscard]] bool Converting() const { return FConverting; }
  [[nodiscard]] bool Paused() const;
  [[nodiscard]] int64_t TotalOutputDuration() const { return FTotalOutputDuration; }
  // The file outputs of the last conversion as its end left them (until the next set-up).
  [[nodiscard]] const std::vector<TOutputFileEnd> &OutputEnds() const { return FOutputEnds; }
  // How far the conversion read its (first) source, in µs from where it started; -1
  // when nothing was read.
  [[nodiscard]] int64_t SourceReached() const { return FSourceReached; }
  // The part of the source that was to be converted as its container announced it, in
  // µs; -1 when unknown.
  [[nodiscard]] int64_t SourceExpected() const { return FSourceExpected; }
  // The end of what the last conversion wrote, from every source, in µs from the
  // output's start (what its encoders were given, the copied packets); -1 when unknown.
  [[nodiscard]] int64_t ConvertedEnd() const { return FConvertedEnd; }
  // A good end whose source stopped clearly before its announced end.
  [[nodiscard]] bool SourceEndedEarly() const { return FSourceEndedEarly; }
  // The output check failed at an otherwise good end.
  [[nodiscard]] bool OutputCheckFailed() const { return FOutputCheckFailed; }
  // Keep an output that failed (its check or its conversion) under its final name
  // instead of removing it.
  bool KeepFailedOutputs = false;

  TProgressEvent OnProgress;
  TNotifyEvent OnTerminate;
  // Called in the conversion thread for every decoded picture; see PrepareDecodedPicture.
  TCustomHookEvent OnCustomHook;
  // Called in the conversion thread at most once per PreviewInterval with phBitmap set.
  TPreviewBitmapEvent OnPreviewBitmap;
  // Safe from any thread while a conversion runs; dropping phPreview closes the window.
  void SetPostHooks(TPostHooks AHooks);
  [[nodiscard]] TPostHooks PostHooks() const;
  // Loads a frame-hook module ("file arg …") into this engine's chain; 0 or a negative code.
  int AddFrameHook(const std::vector<std::string> &AArgs);
  int64_t ReportInterval = 500000;
  int64_t PreviewInterval = 100000;
  // Threads of each decoder and encoder this conversion opens; 0 leaves the choice to the
  // libraries (every core). Conversions that run beside others take fewer, so that the
  // machine's cores go to whole conversions rather than to handing work between threads.
  int CodecThreads = 0;
  // Each encoder of sound and pictures may get a thread of its own, fed a few frames
  // ahead, so that decoding, filtering and encoding run side by side. By default it is
  // used while the running conversions leave a core over (a conversion alone, the last
  // of a batch); with every core taken each encodes in its conversion thread. The files
  // written are the same either way.
  enum TEncoderThreads { etOff, etWhenCoresLeftOver, etAlways };
  TEncoderThreads EncoderThreads = etWhenCoresLeftOver;

  // The worker's body. Public for TConvertThread only.
  void Run();
  // Sets the first output's encoded video stream (as set up, before the run) to
  // encode at ABitRate with the encoder's rate control instead of a constant quality
  // ("crf", "qp", a fixed quantiser are dropped); APass 1 or 2 makes it one pass of a
  // two-pass encode with its statistics under APassLogPrefix (0: one pass). False when
  // that output has no encoded video stream.
  bool AimVideoAtBitRate(int64_t ABitRate, int APass, const std::string &APassLogPrefix);
  // Progress reports of the next run cover AShare of the whole from AFrom on (the second
  // of two passes reports from half way).
  void SetProgressSpan(double AFrom, double AShare) {
    FProgressFrom = AFrom;
    FProgressShare = AShare;
  }

  // ===== settings (pending until consumed) =====
  // Format and file
  std::string Flast_asked_format;
  int Fpgmyuv_compatibility_hack = 0;
  bool Floop_input = false;
  int Floop_output = -1;
  int Fopt_programid = 0;
  std::vector<std::pair<std::string, std::string>> Fmetadata;
  int64_t Frecording_timestamp = 0;
  int64_t Flimit_filesize = 0;
  // Timing
  int64_t Fstart_time = 0;
  int64_t Frecording_time = INT64_MAX;
  int64_t Finput_ts_offset = 0;
  std::array<double, MAX_STREAMS> Fpending_ts_scale{};  // for the input opened next
  int64_t FTotalOutputDuration = -1;
  // Video
  int Fframe_width = 0, Fframe_height = 0;
  float Fframe_aspect_ratio = 0;
  // The clockwise turn (0, 90, 180 or 270) the last input's main picture needs to stand
  // as it is shown (a phone's portrait film is stored lying), and whether the size and
  // shape above still are the source's own rather than the options'.
  int Fframe_rotation = 0;
  bool Fframe_size_from_source = false, Fframe_aspect_from_source = false;
  // Pictures are turned upright for this output (not in join mode, whose inputs share one
  // encoder and size).
  bool FRotatePictures = false;
  int Fframe_pix_fmt = -1;
  bool Fframe_pix_fmt_from_source = false;  // not chosen by the options
  int Fframe_topBand = 0, Fframe_bottomBand = 0, Fframe_leftBand = 0, Fframe_rightBand = 0;
  AVRational Fframe_rate{0, 0};
  float Fvideo_qscale = 0;
  std::vector<uint16_t> Fintra_matrix, Finter_matrix;  // empty = none
  std::string Fvideo_rc_override_string;
  bool Fvideo_disable = false;
  int Fvideo_discard = 0;
  std::string Fvideo_codec_name;
  int Fvideo_stream_copy = 0;
  uint32_t Fvideo_codec_tag = 0;
  std::string Fvideo_language;
  bool Fsame_quality = false, Fdo_deinterlace = false;
  int Ftop_field_first = -1, Fme_threshold = 0, Fintra_dc_precision = 8;
  bool Fqp_hist = false;
  std::string Fvfilters;
  bool Fintra_only = false;
  int Fvideo_sync_method = -1, Fvideo_global_header = 0;
  bool Fforce_fps = false;
  int Fvideo_channel = 0;
  std::string Fvideo_standard;
  bool Fdo_psnr = false;
  int Fdo_pass = 0;
  double FProgressFrom = 0, FProgressShare = 1;  // SetProgressSpan
  std::string Fpass_logfilename_prefix, Fvstats_filename;
  bool Fusing_vhook = false;
  // Audio and subtitle
  int Faudio_sample_rate = 44100, Faudio_channels = 2;
  int64_t Fchannel_layout = 0;
  int Faudio_sample_fmt = -1;
  float Faudio_qscale = -99999.0f;
  bool Faudio_disable = false;
  std::string Faudio_codec_name;
  int Faudio_stream_copy = 0;
  uint32_t Faudio_codec_tag = 0;
  std::string Faudio_language;
  int Faudio_volume = 256, Faudio_sync_method = 0;
  bool Faudio_loudnorm = false;
  float Faudio_drift_threshold = 0.1f;
  bool Fsubtitle_disable = false;
  std::string Fsubtitle_codec_name;
  int Fsubtitle_stream_copy = 0;
  uint32_t Fsubtitle_codec_tag = 0;
  std::string Fsubtitle_language;
  // Muxing, loop and diagnostics
  float Fmux_preload = 0.5f, Fmux_max_delay = 0.7f;
  bool Fcopy_ts = false, Fopt_shortest = false;
  float Fdts_delta_threshold = 10.0f;
  int Fcopy_initial_nonkeyframes = 0;
  bool Frate_emu = false, Finput_sync = false, Fexit_on_error = false;
  int Fmax_frames[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  bool Fdo_pkt_dump = false, Fdo_hex_dump = false;
  int Fverbose = 1;
  int Fthread_count = 0;  // 0: the libraries use every core
  unsigned Fsws_flags = 4;
  int Fbit_buffer_size = 262144;
  // Maps
  std::vector<TAVStreamMap> Fstream_maps;
  std::vector<TAVMetaDataMap> Fmeta_data_maps;
  int Fstreamid_map[MAX_STREAMS] = {};
  std::vector<std::string> Fvideo_bitstream_filters, Faudio_bitstream_filters,
      Fsubtitle_bitstream_filters;
  // Hooks and preview (set by the frame; copy of video refuses them)
  bool FHasCustomHook = false, FHasPostHooks = false;

  TFFOptions FOptions;
  [[nodiscard]] bool OptionsAllocated() const { return FOptions.avcodec_opts[0] != nullptr; }
  // Encoder options the generic store does not know but the named encoder does (its
  // private options, e.g. from a built-in preset), per media type, given at opening.
  std::vector<std::pair<std::string, std::string>> FPrivateOptions[5];
  // Options no encoder and no generic context knew when they were given: the muxer of
  // the next output file takes those its own options know (mp4's "movflags").
  std::vector<std::pair<std::string, std::string>> FMuxerOptions;

  // ===== files =====
  const int FMaxFiles;
  std::vector<TInputFileSetup> Finput_files;
  std::vector<int64_t> Finput_files_ts_offset;
  std::vector<std::array<double, MAX_STREAMS>> Finput_files_ts_scale;
  std::vector<const AVCodec *> Finput_codecs;
  int Fnb_input_files = 0;
  std::vector<TOutputFileSetup *> Foutput_files;  // join mode repeats the first entry
  std::vector<std::unique_ptr<TOutputFileSetup>> FOwnedOutputs;
  std::vector<TOutputFileEnd> FOutputEnds;
  int Fnb_output_files = 0;
  bool FJoinMode = false;
  bool FEnableFilter = false;
  std::string FLastErrMsg;

  // ===== counters (progress) =====
  int64_t Fvideo_size = 0, Faudio_size = 0, Fextra_size = 0;
  int Fnb_frames_dup = 0, Fnb_frames_drop = 0;
  bool FShowDupOrDrop = false;

 protected:
  // --- options (Options.cpp) ---
  void ResetSettings();
  void SetCodecName(std::string &AName, int &ACopy, const std::string &AValue);
  void ParseMatrix(std::vector<uint16_t> &AMatrix, const std::string &AValue);
  void AddBitstreamFilter(const std::string &AOpt, const std::string &AValue);
  int64_t ParseTimeOrRaise(const std::string &AOpt, const std::string &AValue, bool ADuration);
  void SetGeneric(const std::string &AName, const std::string &AValue);
  void SetCropBand(const char *ASide, int ABand);
  // Keeps AName for the chosen video or audio encoder when that encoder's own options
  // take it (libx264's "crf", "preset", "profile"); false otherwise.
  bool SetEncoderOption(const std::string &AName, const std::string &AValue);
  // --- outputs (Outputs.cpp) ---
  // The steps of OpenOutputFile; each raises with the text it fails with.
  const AVOutputFormat *ChooseOutputFormat(const std::string &AFileName);
  void AddOutputStreams(TOutputFileSetup &AOut, const std::string &AFileName, bool AJoin);
  // False (with a warning) when no source's subtitle can be written into AFormat.
  bool SubtitlesFit(const AVOutputFormat *AFormat, const std::string &AFileName, bool AJoin);
  void SetOutputMetadata(TOutputFileSetup &AOut);
  // The file's name, date and part file, its folder checked; never one of the inputs.
  void PrepareOutputTarget(TOutputFileSetup &AOut, const std::string &AFileName);
  void ApplyMuxerOptions(TOutputFileSetup &AOut);
  // Every input is written into the one output AOut.
  void JoinOutput(TOutputFileSetup *AOut);
  void new_video_stream(TOutputFileSetup &AOut);
  // The steps of new_video_stream for an encoded stream.
  const AVCodec *ChooseVideoEncoder(TOutputFileSetup &AOut, TOutputStreamSetup &AStream);
  void SetVideoPictureForm(AVCodecContext *AEnc, const AVCodec *ACodec, AVStream *AStream);
  void SetVideoRateControl(AVCodecContext *AEnc);
  void new_audio_stream(TOutputFileSetup &AOut);
  void new_subtitle_stream(TOutputFileSetup &AOut);
  // The song's cover of the first source (an attached JPEG, PNG or BMP picture), or null.
  [[nodiscard]] const AVStream *SourceCover() const;
  // Adds a copied stream for the source's cover to an output that keeps covers.
  void new_cover_stream(TOutputFileSetup &AOut);
  // The first source's container tags (and an Ogg output's cover comment) on every output
  // without tags mapped by the options.
  void CarrySourceTags();
  TOutputStreamSetup &NewStream(TOutputFileSetup &AOut, AVMediaType AType,
                                std::vector<std::string> &AChain, uint32_t ATag);
  void check_audio_video_sub_inputs(bool AJoin, bool &AHasVideo, bool &AHasAudio,
                                    bool &AHasSubtitle);
  void ReleaseOutputs();
  void ReleaseInputs();
  // Creates the output files at the start of the run (part files for plain names).
  void OpenOutputFiles();
  // After the run: each part file gets its final name at a good end that passes
  // CheckOutput, and is removed otherwise.
  void FinishOutputs();
  // Removes part files still held (a set-up released without a run).
  void DiscardOutputParts();
  // Gives a part file its final name (a "(New_n)" name when the final one was taken
  // meanwhile or is an input); the name, or empty with AError.
  std::string CommitOutputPart(const TOutputFileEnd &AOutput, std::string &AError);
  // Asked at a good end for each output before it gets its final name (still under its
  // part name); false with a reason fails the conversion.
  virtual bool CheckOutput(const TOutputFileEnd &AOutput, std::string &AReason);
  // In the conversion thread, right before and after the transcode (after its encoders
  // closed, before the outputs are kept): a run made of more than one pass does its
  // other passes here. A throw from BeforeTranscode fails the run.
  virtual void BeforeTranscode() {}
  virtual void AfterTranscode() {}
  void NoteSourceReached(int AFileIndex, const AVPacket &APkt, AVRational ATimeBase);
  // --- run set-up (Mapping.cpp) ---
  void BuildInputTables();
  void BuildOutputTables();
  // The steps of BuildOutputTables: the stream maps checked (the count of output streams
  // returned), each output stream's source, and its parameters from that source.
  int CheckOutputStreamMaps();
  int MappedSource(const TAVOutputStream &AOst, const TAVStreamMap &AMap);
  int AutoMappedSource(const TAVOutputStream &AOst, const TOutputStreamSetup &ASetup);
  void SetOutputStreamParameters();
  void CopyParameters(TAVOutputStream &AOst, TAVInputStream &AIst);
  void EncodingParameters(TAVOutputStream &AOst, TAVInputStream &AIst, int ARunningNumber);
  void OpenBitstreamFilters(TAVOutputStream &AOst, const TOutputStreamSetup &ASetup);
  void OpenEncoders();
  // Builds the user's video filters ahead of the encoder and gives it their output's form.
  void PrepareVideoFilters(TAVOutputStream &AOst);
  void OpenDecoders();
  void InitInputClocks();
  void ApplyMetadataMaps();
  void CopyChapters();
  void WriteHeaders();
  void ReportStreamMapping();
  void ReopenEncoders();
  void CloseCodecs();
  void ReleaseRunTables();
  // --- packets (Packets.cpp) ---
  // Without a packet the decoder is drained, and so are the encoders it feeds unless
  // ADrainEncoders is false (join mode keeps them running across inputs).
  int ProcessInputPacket(TAVInputStream &AIst, int AIstIndex, const AVPacket *APkt,
                         bool ADrainEncoders = true);
  [[nodiscard]] int MaxFrames(int AType) const {
    return AType >= 0 && AType < 4 ? Fmax_frames[AType] : INT32_MAX;
  }
  void StreamCopy(TAVOutputStream &AOst, TAVInputStream &AIst, const AVPacket *APkt);
  void WriteOutputPacket(AVFormatContext *ACtx, AVPacket *APkt, TAVOutputStream &AOst);
  // The bitstream filters' held packets, at the end of the stream.
  void DrainBitstreamFilters(TAVOutputStream &AOst);
  // Packets out of the filter chain to the interleaving writer.
  void MuxPackets(AVFormatContext *ACtx, std::vector<ff::PacketPtr> &APackets,
                  TAVOutputStream &AOst);
  // Encodes the last picture again until the source's end (AEndUs), so that it lasts
  // as long as it was shown.
  void HoldLastPicture(TAVOutputStream &AOst, int64_t AEndUs);
  void DispatchDecoded(TAVInputStream &AIst, AVFrame *AFrame, AVSubtitle *ASub, bool AIsSubtitle);
  // The time (µs) of decoded samples whose stamp is AStampUs (or none), on the audio clock.
  int64_t AudioFrameTime(TAVInputStream &AIst, int64_t AStampUs, int64_t ADurationUs);
  void DrainEncoders(TAVInputStream &AIst);
  void do_subtitle_out(TAVOutputStream &AOst, TAVInputStream &AIst, AVSubtitle *ASub, int64_t APts);
  // --- encoding paths (AudioOut.cpp, VideoOut.cpp) ---
  [[nodiscard]] bool EncodingPathReady(AVMediaType AType) const;
  // AClockUs: the time of the frame's first sample when it is not the input stream's
  // clock (sound out of the loudness chain, which holds some back).
  void do_audio_out(TAVOutputStream &AOst, TAVInputStream &AIst, AVFrame *AFrame,
                    int64_t AClockUs = AV_NOPTS_VALUE);
  // --- even loudness (Loudness.cpp) ---
  // The first pass: measures the sound of each encoded sound stream over the part to be
  // converted and gives the stream its chain (none for silence).
  void MeasureLoudnessPass();
  // Decoded sound through the stream's loudness chain to do_audio_out.
  void NormaliseLoudness(TAVOutputStream &AOst, TAVInputStream &AIst, AVFrame *AFrame);
  // What the chain holds back, at the end of the stream (or before it is rebuilt).
  void DrainLoudnessFilter(TAVOutputStream &AOst);
  void SendLoudnessOutput(TAVOutputStream &AOst, TAVInputStream &AIst);
  // The share of the progress the measuring pass takes (0: none); the conversion's own
  // progress fills the rest.
  double FLoudnessShare = 0;
  void do_video_out(TAVOutputStream &AOst, TAVInputStream &AIst, AVFrame *AFrame);
  // The steps of do_video_out.
  int PictureCopies(TAVOutputStream &AOst, const TAVInputStream &AIst, double ASyncTime);
  void FollowInputGeometry(TAVOutputStream &AOst, const TAVInputStream &AIst,
                           const AVFrame *AFrame);
  AVFrame *WritableScaledPicture(TAVOutputStream &AOst);
  AVFrame *EncoderPicture(TAVOutputStream &AOst, AVFrame *AFrame);
  void WritePicture(TAVOutputStream &AOst, const AVFrame *ASource, AVFrame *APicture,
                    int ACopies);
  // The steps of do_audio_out.
  void PrepareResampler(TAVOutputStream &AOst, const TAVInputStream &AIst, const AVFrame *AFrame);
  // AClockUs: see do_audio_out.
  int SyncAudioToClock(TAVOutputStream &AOst, TAVInputStream &AIst, const AVFrame *AFrame,
                       int64_t AClockUs);
  bool QueueConvertedAudio(TAVOutputStream &AOst, const AVFrame *AFrame, int ASkip);
  void EncodeQueuedAudio(TAVOutputStream &AOst);
  // Samples given to the stream's resampler and FIFO that are not encoded yet.
  [[nodiscard]] int64_t QueuedAudioSamples(const TAVOutputStream &AOst) const;
  // Planes in the shared audio buffer for ARoom samples out of the stream's resampler.
  std::vector<uint8_t *> ResamplerOutputPlanes(const TAVOutputStream &AOst, int ARoom);
  // Moves what the stream's resampler still holds into its FIFO.
  void DrainResampler(TAVOutputStream &AOst);
  // Time base, script header and canvas of a subtitle encoder, from its source.
  void PrepareSubtitleEncoder(TAVOutputStream &AOst);
  void FlushEncoder(TAVOutputStream &AOst);
  void ApplyVolume(AVFrame *AFrame);
  void EncodeAudioFrame(TAVOutputStream &AOst, int ASamples, bool APadToFrameSize);
  void ReceivePackets(TAVOutputStream &AOst);
  // Gives a frame to the stream's encoder: to its own thread when it has one (a new
  // reference; the caller keeps AFrame), else here, writing what comes out.
  void SendToEncoder(TAVOutputStream &AOst, AVFrame *AFrame);
  void EncodeNow(TAVOutputStream &AOst, const AVFrame *AFrame);
  [[nodiscard]] engine::TEncodeWorker *EncodeWorkerOf(const TAVOutputStream &AOst) const;
  void StartEncodeWorkers();
  // Ends the encoders' threads; what still waits for them is dropped.
  void StopEncodeWorkers();
  // The end of every conversion that writes a trailer: each encoder not yet drained
  // gives what it holds, then the encoders' threads end, so that nothing is written
  // into an output after its trailer or after its contexts close.
  void FinishEncoders();
  // After the trailers of a good end: how far the first source was converted (what its
  // decoders gave, not the stamps of what was read) and whether each encoded stream
  // was written as long as it was given.
  void NoteConvertedEnds();
  void DispatchPicture(TAVInputStream &AIst, AVFrame *AFrame);
  // False when the picture could not be deinterlaced and goes on as it is.
  bool Deinterlace(TAVInputStream &AIst, AVFrame *AFrame);
  void DrainDeinterlacer(TAVInputStream &AIst);
  // Hooks, then the filter graph or the outputs.
  void FilterPicture(TAVInputStream &AIst, AVFrame *AFrame);
  // Pictures waiting in the stream's filter graph go to the outputs.
  void DrainVideoFilter(TAVInputStream &AIst);
  // Ends the graph's input so that filters that hold pictures back give them up.
  void FlushVideoFilter(TAVInputStream &AIst);
  void PrepareDecodedPicture(TAVInputStream &AIst, AVFrame *AFrame);
  void CustomHook(TAVInputStream &AIst, AVFrame *AFrame);
  int ConfigureVideoFilters(TAVInputStream &AIst, TAVOutputStream &AOst, const AVFrame *AFrame);
  // The encoder's colour tags (PictureColour.cpp: what the source states, filled in where
  // it says nothing; BT.709 when tone-mapped) and whether its HDR pictures are tone-mapped
  // on their way to an 8-bit encoder, which then goes through the filters.
  void SetUpPictureColour(TAVOutputStream &AOst);
  // The colour tags of a copied picture stream (CopiedColour) in its parameters, and the
  // bitstream filter that writes them into the codec's headers where that is needed.
  void SetUpCopiedColour(TAVOutputStream &AOst, const TAVInputStream &AIst);
  // Links the tone-mapping filters after ALast; false when they cannot be made.
  bool LinkToneMapFilters(TAVInputStream &AIst, TAVOutputStream &AOst, AVFilterContext *&ALast);
  void RunPostHooks(TAVOutputStream &AOst, const AVFrame *AFrame);
  void ReleaseEncodeState();
  // --- progress (Progress.cpp) ---
  void ReportProgress(bool ALastReport, int AFileIndex);
  void WriteVideoStats(TAVOutputStream &AOst, int AFrameSize);
  // --- loop (Loop.cpp) ---
  void Transcode();
  // The run's tables, codecs, outputs and headers; all undone when a step fails.
  void PrepareRun();
  // Reads the sources and converts what they hold until their end, a stop or a limit.
  void ReadAndConvert();
  // One packet read from input file AFileIndex to its stream's decoder or copy.
  void RouteInputPacket(int AFileIndex, AVPacket *APkt);
  // The file's offset and scale, and dropped or shifted stamps that are far off.
  void AdjustInputStamps(TAVInputStream &AIst, int AFileIndex, AVPacket *APkt);
  // The size of a lone source without a known length, for CheckPlausibleLength; -1 else.
  [[nodiscard]] int64_t SourceBytesForLengthBound() const;
  // Raises when what was converted is far longer than ASourceBytes can hold.
  void CheckPlausibleLength(int64_t ASourceBytes) const;
  // Decoders, filters and encoders drained, then every output's trailer.
  void DrainAndWriteTrailers();
  // Raises when a picture or sound stream of the outputs got nothing at all.
  void CheckSomethingWritten();
  // Some picture or sound reached an output.
  [[nodiscard]] bool AnyMediaWritten() const;
  // A stop that drops what waits and keeps nothing: for an engine going away or reset.
  void Abandon();
  int ChooseInputFile(int ACurrentFile);
  bool JoinStep(int &ACurrentFile);
  void ReleaseAll();
  void DoTerminate();
  void Fail(const std::string &AMsg);
  void WaitWhilePaused();
  static int InterruptCallback(void *AOpaque);
  int64_t OutputWritePosition() const;

  // ===== run state =====
  int64_t FSourceReached = -1, FSourceExpected = -1, FConvertedEnd = -1;
  std::vector<std::string> FStreamShortfalls;  // per output file, see TOutputFileEnd
  bool FSourceEndedEarly = false, FOutputCheckFailed = false;
  // Device and inode of each input file at the start of the run: an output never
  // takes the name of one of them.
  std::vector<std::pair<uint64_t, uint64_t>> FInputIdentities;
  std::vector<TAVInputFile> Ffile_table;
  std::vector<TAVInputStream> Fist_table;
  std::vector<TAVOutputStream> Fost_table;
  std::vector<bool> Fno_packet;
  int Fno_packet_count = 0;
  std::vector<TAVOutputStream *> FEncoderList;
  std::vector<TAVInputStream *> FDecoderList;
  // By output stream (Fost_table's order); empty, or null for a stream encoded in the
  // conversion thread.
  std::vector<std::unique_ptr<engine::TEncodeWorker>> FEncodeWorkers;
  // Guards what the encoders' threads and the conversion thread share: the output
  // files' contexts (writing, the write position), the streams' muxing and encoder
  // figures (last_mux_dts, last_mux_duration, packets_written, last_quality,
  // last_pict_type, last_error, error_sum) and Fvideo_size, Faudio_size.
  mutable std::mutex FMuxLock;
  int64_t Ftimer_start = 0;
  int Fjoin_set_size = 0;
  AVSubtitle FSubtitle{};
  // Encoding paths: scaler and work buffers (grown on demand), filter graphs, hooks.
  ff::AlignedBuffer Faudio_buf;     // resampler output: the libraries' allocator, aligned
  AVFilterGraph *Fgraph = nullptr;  // the user's video filters
  AVFilterGraph *Fdeinterlace_graph = nullptr;
  AVFilterContext *Fdeinterlace_src = nullptr, *Fdeinterlace_sink = nullptr;
  TAVInputStream *Fdeinterlace_ist = nullptr;  // the stream whose pictures it takes
  bool Fdeinterlace_flushed = false;
  AVFrame *FHookFrame = nullptr;  // the prepared picture
  int FHookFrameNumber = 0;
  TRGBConvertContext FHookContext, FPostContext;
  std::unique_ptr<TPreviewer> FPreviewer;
  int64_t Fpreview_last_time = 0;
  TPostHooks FPostHooks = 0;
  TFrameHookChain FFirstHook;
  std::array<int, 52> Fqp_histogram{};
  FILE *Fvstats_file = nullptr;
  std::vector<uint8_t> Fsubtitle_out;

  // ===== run control =====
  std::unique_ptr<TConvertThread> FThreadObj;
  std::atomic<TConvertThread *> FThread{nullptr};
  std::atomic<bool> FConverting{false};
  // Set by a stop: the loop ends and the end path runs as after the last packet.
  std::atomic<bool> FBroken{false};
  // Set when the engine goes away or is reset while it runs: what waits for an encoder
  // is dropped and nothing is kept.
  std::atomic<bool> FAbandoned{false};
  std::atomic<bool> FFinished{false};
  // Stopped, with the trailer written; FStoppedWithMedia: some picture or sound was.
  std::atomic<bool> FStopped{false};
  bool FStoppedWithMedia = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFatalException{false};
  mutable std::mutex FStateLock;  // guards FFatalMessage, FPaused, FRunning
  std::condition_variable FStateCond;
  std::string FFatalMessage;
  bool FPaused = false;
  bool FRunning = false;  // the worker's Run has not returned yet
};
