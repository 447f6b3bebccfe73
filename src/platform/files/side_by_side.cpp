#include "platform/files/side_by_side.h"

#include <fcntl.h>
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

void Make(SystemCall& call) {
  if (!call.make) return;
  int result = 0;
  switch (call.kind) {
    case SystemCall::Kind::Unlink: result = ::unlinkat(call.dirFd, call.name, 0); break;
    case SystemCall::Kind::Close: result = ::close(call.fd); break;
  }
  call.err = result == 0 ? 0 : errno;
}

// The pool: threads started at its first use, each taking the next call of
// the batch in hand until none is left. The batch is handed over and taken
// back under the lock; each call is made by one thread alone, and its
// result read only after the thread has said it is done.
struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable done;
  std::vector<SystemCall>* batch = nullptr;
  unsigned long generation = 0;
  std::size_t busy = 0;  // threads still at the batch in hand
  std::atomic<std::size_t> next{0};
  bool stopping = false;
  std::vector<std::thread> threads;

  void TakeCalls(std::vector<SystemCall>& calls) {
    for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < calls.size();) Make(calls[at]);
  }

  void Serve() {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      work.wait(held, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      std::vector<SystemCall>& calls = *batch;
      held.unlock();
      TakeCalls(calls);
      held.lock();
      if (--busy == 0) done.notify_one();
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

  void Run(std::vector<SystemCall>& calls) {
    {
      const std::lock_guard<std::mutex> held(lock);
      batch = &calls;
      next.store(0, std::memory_order_relaxed);
      busy = threads.size();
      ++generation;
    }
    work.notify_all();
    TakeCalls(calls);
    std::unique_lock<std::mutex> held(lock);
    done.wait(held, [&] { return busy == 0; });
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

void MakeSideBySide(std::vector<SystemCall>& calls) {
  static Pool pool;
  if (calls.size() < kFewCalls || !pool.Started()) {
    for (SystemCall& call : calls) Make(call);
    return;
  }
  pool.Run(calls);
}

}  // namespace platform
