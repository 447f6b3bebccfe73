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

#include "platform/fault_seam.h"

#if NETSHIP_HAVE_LIBURING
#include <liburing.h>
#endif

namespace platform {

namespace {

void Make(Closing& file) {
  if (file.fd < 0) return;
  file.err = ::close(file.fd) == 0 ? 0 : errno;
  file.fd = -1;
}

#if NETSHIP_HAVE_LIBURING

// The kernel's ring of asynchronous I/O: a batch of closes is one system
// call, each close of a deleted file handed to the kernel's own workers
// (IOSQE_ASYNC), so that their waits overlap as on the threads below,
// without a thread of ours or a call per file. Set up at its first use; none where the kernel
// refuses it (an old one, or a service's filter of system calls).
class Ring {
 public:
  static constexpr unsigned kEntries = 1024;

  Ring() {
    if (::io_uring_queue_init(kEntries, &ring_, 0) != 0) return;
    io_uring_probe* probe = ::io_uring_get_probe_ring(&ring_);
    usable_ = probe != nullptr && ::io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    if (probe != nullptr) ::io_uring_free_probe(probe);
    if (!usable_) ::io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  // Left to the process's end: the kernel lets the ring go then.

  bool usable() const { return usable_; }

  // False where the ring failed the batch: what it closed is marked done
  // (fd -1), the rest is left for another way.
  bool Close(std::vector<Closing>& files) {
    for (std::size_t from = 0; from < files.size();) {
      unsigned queued = 0;
      std::size_t at = from;
      for (; at < files.size() && queued < kEntries; ++at) {
        if (files[at].fd < 0) continue;
        io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
        if (sqe == nullptr) break;
        ::io_uring_prep_close(sqe, files[at].fd);
        // One that frees blocks goes to a worker of the kernel's; the
        // others cost less made in the call itself.
        if (files[at].frees) sqe->flags |= IOSQE_ASYNC;
        ::io_uring_sqe_set_data64(sqe, at);
        ++queued;
      }
      if (queued > 0 && !SubmitAndReap(files, queued)) return false;
      from = at;
    }
    return true;
  }

 private:
  bool SubmitAndReap(std::vector<Closing>& files, unsigned queued) {
    int submitted = ::io_uring_submit_and_wait(&ring_, queued);
    while (submitted == -EINTR) submitted = ::io_uring_submit_and_wait(&ring_, queued);
    if (submitted < 0) {
      // Nothing taken: every close of the batch is still to be made.
      usable_ = false;
      return false;
    }
    for (unsigned reaped = 0; reaped < queued;) {
      io_uring_cqe* cqe = nullptr;
      const int got = ::io_uring_wait_cqe(&ring_, &cqe);
      if (got == -EINTR) continue;
      if (got < 0) {
        usable_ = false;
        return false;
      }
      Closing& file = files[static_cast<std::size_t>(::io_uring_cqe_get_data64(cqe))];
      file.err = cqe->res < 0 ? -cqe->res : 0;
      file.fd = -1;
      ::io_uring_cqe_seen(&ring_, cqe);
      ++reaped;
    }
    return true;
  }

  io_uring ring_{};
  bool usable_ = false;
};

#endif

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

void CloseSideBySide(std::vector<Closing>& files) {
  const SideBySide way = SideBySideAsSet();
  if (files.size() < kFewCalls || way == SideBySide::InTurn) {
    for (Closing& file : files) Make(file);
    return;
  }
#if NETSHIP_HAVE_LIBURING
  static Ring ring;
  if (way == SideBySide::Best && ring.usable()) {
    // What the ring closed is marked so; a failed ring leaves the rest.
    if (ring.Close(files)) return;
  }
#endif
  static Pool pool;
  if (!pool.Started()) {
    for (Closing& file : files) Make(file);
    return;
  }
  pool.Run(files);
}

}  // namespace platform
