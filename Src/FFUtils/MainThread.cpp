/*
 * Routes work to the program's main thread through one replaceable caller. The direct caller runs
 * each call at once in the calling thread under a recursive lock; the queued caller keeps calls in
 * a deque until the main thread pumps them. The free functions go through the installed caller and
 * fall back to the direct one when none is set.
 */
#include "MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Static initialisation runs in the thread that starts the program.
const std::thread::id gMainThreadId = std::this_thread::get_id();

TDirectMainThreadCaller &DirectCaller() {
  // Allocated once and never deleted, so it stays usable while other static objects are being
  // destroyed.
  static TDirectMainThreadCaller *caller = new TDirectMainThreadCaller;
  return *caller;
}

std::atomic<TMainThreadCaller *> gCaller{nullptr};

// Serialises direct calls so that handlers never run twice at once.
std::recursive_mutex &DirectLock() {
  // Recursive, so a call that itself calls Synchronize or Post in the same thread does not
  // deadlock.
  static std::recursive_mutex *lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

void TDirectMainThreadCaller::Synchronize(const std::function<void()> &AProc) {
  std::lock_guard<std::recursive_mutex> guard(DirectLock());
  AProc();
}

void TDirectMainThreadCaller::Post(std::function<void()> AProc) {
  std::lock_guard<std::recursive_mutex> guard(DirectLock());
  AProc();
}

struct TQueuedMainThreadCaller::State {
  struct Item {
    std::function<void()> Proc;
    bool *Done = nullptr;  // set when the item has run (synchronous calls)
  };
  std::mutex Lock;  // guards Queue and every Done flag
  std::condition_variable Ran;
  std::condition_variable Arrived;
  std::deque<Item> Queue;
};

TQueuedMainThreadCaller::TQueuedMainThreadCaller() : FState(std::make_unique<State>()) {}
TQueuedMainThreadCaller::~TQueuedMainThreadCaller() = default;

// The main thread runs the call at once, since waiting for itself would never end. Other threads
// queue it with the address of their own flag and sleep on Ran until PumpMessages sets it; the
// flag stays alive because this frame stays blocked.
void TQueuedMainThreadCaller::Synchronize(const std::function<void()> &AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  bool done = false;
  std::unique_lock<std::mutex> lock(FState->Lock);
  FState->Queue.push_back({AProc, &done});
  FState->Arrived.notify_one();
  FState->Ran.wait(lock, [&] { return done; });
}

void TQueuedMainThreadCaller::Post(std::function<void()> AProc) {
  std::lock_guard<std::mutex> guard(FState->Lock);
  FState->Queue.push_back({std::move(AProc), nullptr});
  FState->Arrived.notify_one();
}

bool TQueuedMainThreadCaller::WaitForMessages(std::chrono::milliseconds ATimeout) {
  std::unique_lock<std::mutex> lock(FState->Lock);
  return FState->Arrived.wait_for(lock, ATimeout, [this] { return !FState->Queue.empty(); });
}

// Items run outside the lock, so a call may queue more, which this same loop then runs. An
// exception from a call leaves PumpMessages with the remaining items still queued.
void TQueuedMainThreadCaller::PumpMessages() {
  for (;;) {
    State::Item item;
    {
      std::lock_guard<std::mutex> guard(FState->Lock);
      if (FState->Queue.empty()) return;
      item = std::move(FState->Queue.front());
      FState->Queue.pop_front();
    }
    // The caller waits for its call to have run, also when the call failed.
    struct TDone {
      State &S;
      bool *Done;
      ~TDone() {
        if (Done == nullptr) return;
        std::lock_guard<std::mutex> guard(S.Lock);
        *Done = true;
        // All waiters are woken, since each one checks only its own flag.
        S.Ran.notify_all();
      }
    } done{*FState, item.Done};
    item.Proc();
  }
}

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThreadId;
}

uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void SetMainThreadCaller(TMainThreadCaller *ACaller) {
  gCaller.store(ACaller);
}

TMainThreadCaller &MainThreadCaller() {
  TMainThreadCaller *caller = gCaller.load();
  return caller != nullptr ? *caller : DirectCaller();
}

void CallInMainThread(const std::function<void()> &AProc) {
  MainThreadCaller().Synchronize(AProc);
}

void PumpMessages() {
  MainThreadCaller().PumpMessages();
}
