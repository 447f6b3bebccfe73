#include "platform/files/side_by_side.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

void Make(Closing& file) {
  if (file.fd >= 0) file.err = ::close(file.fd) == 0 ? 0 : errno;
}

// The pool: threads started at its first use, each taking the next call of
// the batch in hand until none is left. The run's own thread takes calls
// too and waits only for the calls and for the threads inside the batch,
// never for one still asleep (on a busy machine one may wake milliseconds
// late): the batch is withdrawn under the lock before its calls go back to
// the caller, so that a thread waking late finds none. Each call is made
// by one thread alone, and its result read after its count says so.
struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable finished;
  std::vector<Closing>* batch = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  unsigned long generation = 0;
  std::size_t holding = 0;  // threads inside the batch in hand
  bool stopping = false;
  std::vector<std::thread> threads;

  void TakeCalls(std::vector<Closing>& calls) {
    for (std::size_t at; (at = next.fetch_add(1)) < calls.size();) {
      Make(calls[at]);
      if (done.fetch_add(1) + 1 == calls.size()) {
        const std::lock_guard<std::mutex> held(lock);
        finished.notify_all();
      }
    }
  }

  void Serve() {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      work.wait(held, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      if (batch == nullptr) continue;  // done without this thread
      std::vector<Closing>& calls = *batch;
      ++holding;
      held.unlock();
      TakeCalls(calls);
      held.lock();
      if (--holding == 0) finished.notify_all();
    }
  }

  // False when no thread could be started: the caller makes the calls.
  // The threads take no signal: a stop signal is the run's own thread's to
  // take, between two steps.
  bool Started() {
    if (!threads.empty()) return true;
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      for (std::size_t n = 1; n < kSideBySideThreads; ++n) threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Too few threads or too little memory: the ones started serve.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !threads.empty();
  }

  void Run(std::vector<Closing>& calls) {
    {
      const std::lock_guard<std::mutex> held(lock);
      batch = &calls;
      next.store(0);
      done.store(0);
      ++generation;
    }
    work.notify_all();
    TakeCalls(calls);
    std::unique_lock<std::mutex> held(lock);
    finished.wait(held, [&] { return done.load() == calls.size() && holding == 0; });
    batch = nullptr;
  }

  ~Pool() {
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
};

// One call has nothing to overlap with.
constexpr std::size_t kFewCalls = 2;

}  // namespace

void CloseSideBySide(std::vector<Closing>& calls) {
  static Pool pool;
  if (calls.size() < kFewCalls || !pool.Started()) {
    for (Closing& file : calls) Make(file);
    return;
  }
  pool.Run(calls);
}

}  // namespace platform
