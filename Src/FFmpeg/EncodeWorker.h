// One encoder fed from its own thread. The conversion thread decodes, filters and
// scales the next pictures while the encoder works on the last ones, so one conversion
// keeps two cores busy, and a conversion that ends alone in a batch is not left with
// one core while the others idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "../FFmpegLoader/AVPtr.h"

namespace engine {

// The cores the running conversions of this process have taken: each its codec
// threads (at least one). An encoder's own thread only pays while some core is left
// over; with every core taken it only adds hand-overs between threads.
void ClaimCores(int ACores);
void ReleaseCores(int ACores);
[[nodiscard]] bool CoresLeftOver();
// Tests: the cores the machine has (0: the real count).
void SetMachineCoresForTest(int ACores);

// How many pictures of this size may wait for an encoder's thread: up to 8, fewer for
// large pictures (about 24 MiB in all), at least 2.
[[nodiscard]] size_t PicturesAhead(int AWidth, int AHeight, int APixelFormat);

class TEncodeWorker {
 public:
  // AEncode gives one frame to the encoder and writes what comes out; it runs in the
  // worker's thread only, and may throw. ASkip tells that the conversion is being
  // stopped: frames that wait are dropped instead of encoded. At most ADepth frames
  // wait; a sleeping worker is woken when ABatch wait (or at Drain), so that small
  // frames (sound) cross between the threads in batches and not one by one.
  TEncodeWorker(std::function<void(AVFrame *)> AEncode, std::function<bool()> ASkip, size_t ADepth,
                size_t ABatch);
  TEncodeWorker(const TEncodeWorker &) = delete;
  TEncodeWorker &operator=(const TEncodeWorker &) = delete;
  ~TEncodeWorker();

  // Hands a frame over; waits while ADepth frames wait already. Raises the worker's
  // failure (FFmpegException with its message), once it has failed.
  void Push(ff::FramePtr AFrame);
  // Waits until every frame handed over is encoded; raises the worker's failure.
  void Drain();
  // Drops the frames that wait and ends the thread after the frame it is encoding.
  void Stop();

 private:
  void Work();
  void RaiseFailure();  // called with FLock held

  const std::function<void(AVFrame *)> FEncode;
  const std::function<bool()> FSkip;
  const size_t FDepth, FBatch;
  std::mutex FLock;                   // guards everything below
  std::condition_variable FWorkCond;  // the worker waits on it
  std::condition_variable FRoomCond;  // Push and Drain wait on it
  std::deque<ff::FramePtr> FQueue;
  bool FBusy = false;      // a frame is being encoded
  bool FDraining = false;  // Drain waits: every frame counts as a batch
  bool FWorkerWaits = false;
  bool FProducerWaits = false;
  bool FStopping = false;
  bool FFailed = false;
  std::string FFailure;
  std::thread FThread;  // last: it starts when everything above exists
};

}  // namespace engine
