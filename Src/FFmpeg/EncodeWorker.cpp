/*
 * Runs an encoder on its own thread, fed through a bounded queue, and keeps a process-wide count
 * of claimed cores. Push adds frames under FLock and sleeps on FRoomCond while FDepth frames wait.
 * Work takes one frame at a time and runs FEncode with the lock released, keeping the first
 * failure so that Push and Drain raise it. Drain sets FDraining so the worker takes frames below a
 * full batch. Stop clears the queue, wakes both sides and joins the thread; the destructor calls
 * it.
 */
#include "EncodeWorker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "FFmpeg.h"

namespace engine {

namespace {
std::atomic<int> gClaimedCores{0};
std::atomic<int> gMachineCores{0};
}  // namespace

void ClaimCores(int ACores) {
  gClaimedCores += ACores;
}

void ReleaseCores(int ACores) {
  gClaimedCores -= ACores;
}

bool CoresLeftOver() {
  int cores = gMachineCores.load();
  // Zero or less falls back to the hardware count, and the max with 1 covers a count of 0, so with
  // nothing claimed a core is always left over.
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return gClaimedCores.load() < std::max(cores, 1);
}

void SetMachineCoresForTest(int ACores) {
  gMachineCores = ACores;
}

size_t PicturesAhead(int AWidth, int AHeight, int APixelFormat) {
  // Example: 1920x1080 yuv420p needs 3110400 bytes, and 24 MiB over that is 8, so 8 may wait;
  // 3840x2160 gives 2, the floor.
  constexpr int64_t kBudget = 24 << 20;
  const int bytes = ff::util.av_image_get_buffer_size(static_cast<AVPixelFormat>(APixelFormat),
                                                      AWidth, AHeight, 1);
  if (bytes <= 0) return 2;
  return static_cast<size_t>(std::clamp<int64_t>(kBudget / bytes, 2, 8));
}

TEncodeWorker::TEncodeWorker(std::function<void(AVFrame *)> AEncode, std::function<bool()> ASkip,
                             size_t ADepth, size_t ABatch)
    : FEncode(std::move(AEncode)),
      FSkip(std::move(ASkip)),
      FDepth(std::max<size_t>(ADepth, 1)),
      FBatch(std::clamp<size_t>(ABatch, 1, FDepth)) {
  FThread = std::thread([this] {
    pthread_setname_np(pthread_self(), "quorvel-encode");
    Work();
  });
}

TEncodeWorker::~TEncodeWorker() {
  Stop();
}

void TEncodeWorker::RaiseFailure() {
  throw FFmpegException(FFailure);
}

void TEncodeWorker::Push(ff::FramePtr AFrame) {
  std::unique_lock<std::mutex> g(FLock);
  // The flags are tested before sleeping, so a failed or stopping worker never blocks the
  // producer.
  if (FQueue.size() >= FDepth && !FFailed && !FStopping) {
    FProducerWaits = true;
    FRoomCond.wait(g, [this] { return FQueue.size() < FDepth || FFailed || FStopping; });
    FProducerWaits = false;
  }
  if (FFailed) RaiseFailure();
  if (FStopping) return;
  FQueue.push_back(std::move(AFrame));
  if (FWorkerWaits && FQueue.size() >= FBatch) FWorkCond.notify_one();
}

void TEncodeWorker::Drain() {
  std::unique_lock<std::mutex> g(FLock);
  if (FQueue.empty() && !FBusy) {
    if (FFailed) RaiseFailure();
    return;
  }
  FDraining = true;
  FWorkCond.notify_one();
  FRoomCond.wait(g, [this] { return (FQueue.empty() && !FBusy) || FStopping; });
  FDraining = false;
  if (FFailed) RaiseFailure();
}

void TEncodeWorker::Stop() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
    FQueue.clear();
  }
  FWorkCond.notify_all();
  FRoomCond.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TEncodeWorker::Work() {
  std::unique_lock<std::mutex> g(FLock);
  for (;;) {
    if (!FStopping && FQueue.empty()) {
      // Sleeps until a batch has gathered: waking for every small frame costs more
      // than encoding it.
      FWorkerWaits = true;
      FWorkCond.wait(g, [this] {
        return FStopping || FQueue.size() >= FBatch || (FDraining && !FQueue.empty());
      });
      FWorkerWaits = false;
    }
    if (FStopping) return;
    ff::FramePtr frame = std::move(FQueue.front());
    FQueue.pop_front();
    // After a failure the frames are only taken off, so that the producer never waits.
    const bool encode = !FFailed;
    FBusy = true;
    // Waking the producer only once half the depth is free lets it refill several slots per wake;
    // with FDepth 8 it wakes when 4 or fewer wait.
    if (FProducerWaits && FQueue.size() <= FDepth / 2) FRoomCond.notify_one();
    // The lock is dropped while encoding, so Push can queue more frames meanwhile.
    g.unlock();
    bool failed = false;
    std::string failure;
    if (encode && !FSkip()) {
      try {
        FEncode(frame.get());
      } catch (const std::exception &e) {
        failed = true;
        failure = e.what();
      } catch (...) {
        failed = true;
        failure = "Unknown error";
      }
    }
    frame.reset();
    g.lock();
    // Only the first failure is kept; waking FRoomCond lets a waiting Push or Drain raise it.
    if (failed && !FFailed) {
      FFailed = true;
      FFailure = failure;
      FRoomCond.notify_all();
    }
    FBusy = false;
    if (FDraining && FQueue.empty()) FRoomCond.notify_all();
  }
}

}  // namespace engine
