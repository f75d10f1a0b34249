// Event records of the task queue and the thread priorities of its workers.
#pragma once

#include <cstdint>
#include <string>

#include "../FFmpeg/FrameBitmap.h"

// The frame's 24-bit picture handed to preview and hook handlers.
using TBitmap = TFrameBitmap;

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;
  int32_t FrameNumber = 0;  // frames encoded so far
  int32_t FPS = 0;
  float Quality = 0;
  float BitRate = 0;            // kbit/s
  int64_t CurrentSize = 0;      // bytes written
  int64_t CurrentDuration = 0;  // µs of output produced
  int64_t TotalDuration = 0;    // µs expected
};

// What the check of a finished output found.
enum class TOutputCheck {
  NotChecked,  // the task did not end well, or its output cannot be reopened (a stream)
  Passed,
  Failed,  // Finished is false and ExceptionMsg says why
};

// How a task that ran in a worker process ended, when the worker itself ended it.
enum class TWorkerEnd : int32_t {
  None,         // the engine ended the task (or it ran in this process)
  Died,         // the worker process died (a signal, an abort, out of memory)
  Stalled,      // no packet read and nothing written for too long: ended
  OutOfMemory,  // its memory grew far beyond the bound: ended
  StopTimeout,  // asked to stop, it did not end in time: ended
};

struct TTerminateInfo {
  int32_t TaskIndex = 0;  // -1: the whole batch has ended
  bool Finished = false;  // the task ran to its end and its output passed the check
  bool Exception = false;
  std::string ExceptionMsg;
  TOutputCheck OutputCheck = TOutputCheck::NotChecked;
  // Where the (first) output is now: the final name (a "(New_n)" one when the name was
  // taken meanwhile), or empty when no file was kept.
  std::string OutputFileName;
  // A finished task whose source stopped clearly before its announced end: the output
  // holds what was there. Times in µs from where the conversion started.
  bool SourceEndedEarly = false;
  int64_t SourceEndTime = -1;
  int64_t SourceDuration = -1;
  // Set when the task's worker process ended (or was ended) before the task did; the
  // task then failed and its unfinished output was removed.
  TWorkerEnd WorkerEnd = TWorkerEnd::None;
  int32_t WorkerSignal = 0;  // the signal that ended the worker, 0 for none
  // The task was stopped while it ran and ended cleanly: OutputFileName holds what was
  // converted up to SourceEndTime, or is empty when no picture or sound had been written
  // yet (nothing is kept then). Finished is false.
  bool Stopped = false;
};

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  const TBitmap *Bitmap = nullptr;  // valid only during the handler
  int32_t FrameNumber = 0;
  int64_t PTS = 0;  // µs
};

struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap *Bitmap = nullptr;  // valid only during the handler
  int32_t FrameNumber = 0;
  int64_t PTS = 0;        // µs
  bool Update = true;     // copy the bitmap back into the frame after the call
  bool StopHook = false;  // no further hook calls for this task
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Sets the calling thread's scheduling to APriority: idle is the idle scheduling class,
// lowest and lower are positive nice values. Raising above normal needs privileges an
// ordinary user lacks; such a request keeps the thread as it is. Returns whether the
// thread now runs at the requested level.
bool SetCurrentThreadPriority(TThreadPriority APriority);
