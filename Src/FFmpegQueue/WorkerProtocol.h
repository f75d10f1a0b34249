// What the queue and its worker processes say to each other over their pipes: framed
// messages of plain fields. Each record's fields are listed once, in one function that
// serves both directions (WireFields), so a field added to a record is one line there.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "OptionRecords.h"
#include "QueueEvents.h"

namespace worker {

// Message kinds. To the worker: a task, pause, resume, stop, the cores other conversions
// hold. From the worker: ready (or why not), progress, a log line, the task's end.
enum TMessageKind : uint8_t {
  mkTask = 'T',
  mkPause = 'P',
  mkResume = 'R',
  mkStop = 'S',
  mkCoresBeside = 'C',
  mkReady = 'H',
  mkProgress = 'G',
  mkLog = 'L',
  mkEnd = 'E',
};

// Appends fields to a message body.
class TWireWriter {
 public:
  template <class T>
  void operator()(const T &AValue) {
    if constexpr (std::is_same_v<T, std::string>) {
      (*this)(static_cast<uint32_t>(AValue.size()));
      FData.append(AValue);
    } else if constexpr (std::is_same_v<T, bool>) {
      FData.push_back(AValue ? 1 : 0);
    } else if constexpr (std::is_enum_v<T>) {
      (*this)(static_cast<int32_t>(AValue));
    } else {
      static_assert(std::is_arithmetic_v<T>);
      char bytes[sizeof(T)];
      std::memcpy(bytes, &AValue, sizeof(T));
      FData.append(bytes, sizeof(T));
    }
  }
  [[nodiscard]] const std::string &Data() const { return FData; }

 private:
  std::string FData;
};

// Reads fields back in the same order; a short or malformed body sets !Ok() and leaves
// the remaining fields as they were.
class TWireReader {
 public:
  TWireReader(const char *AData, size_t ASize) : FData(AData), FLeft(ASize) {}
  template <class T>
  void operator()(T &AValue) {
    if constexpr (std::is_same_v<T, std::string>) {
      uint32_t size = 0;
      (*this)(size);
      if (!FOk || size > FLeft) {
        FOk = false;
        return;
      }
      AValue.assign(FData, size);
      Skip(size);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!Take(1)) return;
      AValue = FData[-1] != 0;
    } else if constexpr (std::is_enum_v<T>) {
      int32_t v = 0;
      (*this)(v);
      if (FOk) AValue = static_cast<T>(v);
    } else {
      static_assert(std::is_arithmetic_v<T>);
      if (!Take(sizeof(T))) return;
      std::memcpy(&AValue, FData - sizeof(T), sizeof(T));
    }
  }
  [[nodiscard]] bool Ok() const { return FOk; }

 private:
  bool Take(size_t ACount) {
    if (!FOk || ACount > FLeft) {
      FOk = false;
      return false;
    }
    Skip(ACount);
    return true;
  }
  void Skip(size_t ACount) {
    FData += ACount;
    FLeft -= ACount;
  }
  const char *FData;
  size_t FLeft;
  bool FOk = true;
};

// One set-up call of a task as the caller made it: AddTask / AddInputFile (Input) or
// SetOutputFile, with or without a record.
struct TSetupCall {
  bool Input = true;
  std::string FileName;
  bool HasOptions = false;
  TInputOptions InputOptions;
  TOutputOptions OutputOptions;
};

// A task as it goes to a worker: its set-up calls in order and what the queue sets per
// task at its launch.
struct TWorkerTask {
  int32_t TaskIndex = 0;  // the caller's index, sent back in every report
  int32_t MaxFiles = 20;
  int32_t CodecThreads = 0;
  int32_t EncoderThreads = 1;
  int64_t ReportInterval = 500000;  // µs
  int32_t Verbose = 1;
  bool KeepFailedOutputs = false;
  TThreadPriority Priority = tpNormal;
  bool Paused = false;       // the batch is paused: start so
  int32_t CoresBeside = 0;   // cores held by the conversions running beside it
  std::vector<TSetupCall> Calls;
};

struct TWorkerLog {
  int32_t Level = 0;
  std::string Text;
};

struct TWorkerReady {
  bool Ok = true;
  std::string Error;  // why the worker cannot convert (its libraries failed to load)
};

template <class A>
void WireFields(A &AWire, TStreamInfo &R) {
  AWire(R.TimeStamp);
  AWire(R.Year);
  AWire(R.Track);
  AWire(R.Title);
  AWire(R.Author);
  AWire(R.Copyright);
  AWire(R.Comment);
  AWire(R.Album);
  AWire(R.Genre);
}

template <class A>
void WireFields(A &AWire, TInputOptions &R) {
  AWire(R.FileName);
  AWire(R.FileFormat);
  AWire(R.TimeStart);
  AWire(R.ProgramID);
  AWire(R.ExtOptions);
  AWire(R.Tag);
}

template <class A>
void WireFields(A &AWire, TOutputOptions &R) {
  AWire(R.FileName);
  AWire(R.FileExt);
  AWire(R.FileFormat);
  AWire(R.PacketSize);
  AWire(R.MuxRate);
  AWire(R.MuxDelay);
  AWire(R.MuxPreload);
  AWire(R.AudioCodec);
  AWire(R.AudioPreset);
  AWire(R.DisableAudio);
  AWire(R.AudioVolume);
  AWire(R.LoudnessNormalize);
  AWire(R.AudioChannels);
  AWire(R.AudioSampleRate);
  AWire(R.AudioBitrate);
  AWire(R.AudioBitRateTolerance);
  AWire(R.AudioLanguage);
  AWire(R.AudioSyncMethod);
  AWire(R.AudioTag);
  AWire(R.VideoCodec);
  AWire(R.VideoPreset);
  AWire(R.DisableVideo);
  AWire(R.FrameRate);
  AWire(R.FrameSize);
  AWire(R.FrameAspectRatio);
  AWire(R.CropTop);
  AWire(R.CropBottom);
  AWire(R.CropLeft);
  AWire(R.CropRight);
  AWire(R.GroupPictureSize);
  AWire(R.VideoBitrate);
  AWire(R.VideoMaxRate);
  AWire(R.VideoMinRate);
  AWire(R.VideoBitRateTolerance);
  AWire(R.VideoBufSize);
  AWire(R.VideoSyncMethod);
  AWire(R.VideoTag);
  AWire(R.VideoFilters);
  AWire(R.VideoLanguage);
  AWire(R.SubtitleCodec);
  AWire(R.SubtitlePreset);
  AWire(R.DisableSubtitle);
  AWire(R.SubtitleLanguage);
  AWire(R.InputSync);
  AWire(R.CopyTimestamp);
  AWire(R.TimeStart);
  AWire(R.TimeLength);
  AWire(R.TargetSize);
  WireFields(AWire, R.Info);
  AWire(R.TargetType);
  AWire(R.NormType);
  AWire(R.NormDefault);
  AWire(R.CustomHook);
  AWire(R.Join);
  AWire(R.ExtOptions);
  AWire(R.Tag);
}

template <class A>
void WireFields(A &AWire, TSetupCall &R) {
  AWire(R.Input);
  AWire(R.FileName);
  AWire(R.HasOptions);
  if (R.Input)
    WireFields(AWire, R.InputOptions);
  else
    WireFields(AWire, R.OutputOptions);
}

template <class A>
void WireFields(A &AWire, TWorkerTask &R) {
  AWire(R.TaskIndex);
  AWire(R.MaxFiles);
  AWire(R.CodecThreads);
  AWire(R.EncoderThreads);
  AWire(R.ReportInterval);
  AWire(R.Verbose);
  AWire(R.KeepFailedOutputs);
  AWire(R.Priority);
  AWire(R.Paused);
  AWire(R.CoresBeside);
  uint32_t count = static_cast<uint32_t>(R.Calls.size());
  AWire(count);
  if (count > 4096) count = 0;  // a damaged message: no such task exists
  R.Calls.resize(count);
  for (TSetupCall &c : R.Calls) WireFields(AWire, c);
}

template <class A>
void WireFields(A &AWire, TProgressInfo &R) {
  AWire(R.TaskIndex);
  AWire(R.FileIndex);
  AWire(R.FrameNumber);
  AWire(R.FPS);
  AWire(R.Quality);
  AWire(R.BitRate);
  AWire(R.CurrentSize);
  AWire(R.CurrentDuration);
  AWire(R.TotalDuration);
}

// Every field of a task's end; whoever adds one to TTerminateInfo adds it here.
template <class A>
void WireFields(A &AWire, TTerminateInfo &R) {
  AWire(R.TaskIndex);
  AWire(R.Finished);
  AWire(R.Exception);
  AWire(R.ExceptionMsg);
  AWire(R.OutputCheck);
  AWire(R.OutputFileName);
  AWire(R.SourceEndedEarly);
  AWire(R.SourceEndTime);
  AWire(R.SourceDuration);
  AWire(R.WorkerEnd);
  AWire(R.WorkerSignal);
  AWire(R.Stopped);
}

template <class A>
void WireFields(A &AWire, TWorkerLog &R) {
  AWire(R.Level);
  AWire(R.Text);
}

template <class A>
void WireFields(A &AWire, TWorkerReady &R) {
  AWire(R.Ok);
  AWire(R.Error);
}

// A record as a message body, and back (false for a short or damaged body).
template <class TRecord>
[[nodiscard]] std::string Encode(const TRecord &ARecord) {
  TWireWriter w;
  WireFields(w, const_cast<TRecord &>(ARecord));
  return w.Data();
}

template <class TRecord>
[[nodiscard]] bool Decode(const std::string &ABody, TRecord &ARecord) {
  TWireReader r(ABody.data(), ABody.size());
  WireFields(r, ARecord);
  return r.Ok();
}

// Writes one whole message (length, kind, body) to a pipe; false when the other side is
// gone. Not thread safe: callers that share a pipe hold a lock around it.
bool WriteMessage(int AFd, TMessageKind AKind, const std::string &ABody = {});

// Splits what arrives on a pipe into messages.
class TMessageReader {
 public:
  // Reads what the pipe has (one read call); false at its end or on an error.
  bool ReadSome(int AFd);
  // The next whole message, if one has arrived.
  bool Next(TMessageKind &AKind, std::string &ABody);

 private:
  std::string FBuffer;
  size_t FPos = 0;
};

}  // namespace worker
