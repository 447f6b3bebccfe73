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

  // Hands over the first batch of closes, at most kEntries; false where
  // the ring refused it, nothing taken.
  bool Begin(std::vector<Closing>& files) {
    pending_ = 0;
    for (std::size_t at = 0; at < files.size() && pending_ < kEntries; ++at) {
      if (files[at].fd < 0) continue;
      io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
      if (sqe == nullptr) break;
      ::io_uring_prep_close(sqe, files[at].fd);
      // One that frees blocks goes to a worker of the kernel's; the
      // others cost less made in the call itself.
      if (files[at].frees) sqe->flags |= IOSQE_ASYNC;
      ::io_uring_sqe_set_data64(sqe, at);
      ++pending_;
    }
    if (pending_ == 0) return true;
    int submitted = ::io_uring_submit(&ring_);
    while (submitted == -EINTR) submitted = ::io_uring_submit(&ring_);
    if (submitted < 0) {
      // Nothing taken: every close of the batch is still to be made.
      usable_ = false;
      pending_ = 0;
      return false;
    }
    return true;
  }

  // Waits for what Begin handed over, then makes any further closes in
  // batches; false where the ring failed: what it closed is marked done
  // (fd -1), the rest is left for another way.
  bool Finish(std::vector<Closing>& files) {
    if (!Reap(files)) return false;
    for (;;) {
      if (!Begin(files)) return false;
      if (pending_ == 0) return true;
      if (!Reap(files)) return false;
    }
  }

 private:
  // Every close handed over, waited for in one call where they are not
  // all done yet.
  bool Reap(std::vector<Closing>& files) {
    while (pending_ > 0) {
      io_uring_cqe* cqe = nullptr;
      const int got = ::io_uring_wait_cqe_nr(&ring_, &cqe, pending_);
      if (got == -EINTR) continue;
      if (got < 0) {
        usable_ = false;
        pending_ = 0;
        return false;
      }
      unsigned head = 0;
      unsigned seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        Closing& file = files[static_cast<std::size_t>(::io_uring_cqe_get_data64(cqe))];
        file.err = cqe->res < 0 ? -cqe->res : 0;
        file.fd = -1;
        ++seen;
      }
      ::io_uring_cq_advance(&ring_, seen);
      pending_ -= seen;
    }
    return true;
  }

  io_uring ring_{};
  bool usable_ = false;
  unsigned pending_ = 0;  // handed over, not yet reaped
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

  void Begin(std::vector<Closing>& calls) {
    {
      const std::lock_guard<std::mutex> held(lock);
      batch = &calls;
      next.store(0);
      done.store(0);
      ++generation;
    }
    work.notify_all();
  }

  void Finish(std::vector<Closing>& calls) {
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

namespace {

enum class Closer { Here, Ring, Pool };

// The batch under way, and how it is being closed.
struct UnderWay {
  std::vector<Closing>* files = nullptr;
  Closer closer = Closer::Here;
};
UnderWay underWay;

#if NETSHIP_HAVE_LIBURING
Ring& TheRing() {
  static Ring ring;
  return ring;
}
#endif

Pool& ThePool() {
  static Pool pool;
  return pool;
}

void CloseHere(std::vector<Closing>& files) {
  for (Closing& file : files) Make(file);
}

}  // namespace

void BeginClosing(std::vector<Closing>& files) {
  // One batch at a time: one still under way is done first.
  if (underWay.files != nullptr) FinishClosing(*underWay.files);
  underWay = {&files, Closer::Here};
  const SideBySide way = SideBySideAsSet();
  if (files.size() < kFewCalls || way == SideBySide::InTurn) return;
#if NETSHIP_HAVE_LIBURING
  if (way == SideBySide::Best && TheRing().usable() && TheRing().Begin(files)) {
    underWay.closer = Closer::Ring;
    return;
  }
#endif
  if (!ThePool().Started()) return;
  ThePool().Begin(files);
  underWay.closer = Closer::Pool;
}

void FinishClosing(std::vector<Closing>& files) {
  const Closer closer = underWay.files == &files ? underWay.closer : Closer::Here;
  if (underWay.files == &files) underWay = UnderWay{};
  switch (closer) {
    case Closer::Ring:
#if NETSHIP_HAVE_LIBURING
      // What the ring closed is marked so; a failed ring leaves the rest.
      if (TheRing().Finish(files)) return;
#endif
      if (ThePool().Started()) {
        ThePool().Begin(files);
        ThePool().Finish(files);
        return;
      }
      break;
    case Closer::Pool: ThePool().Finish(files); return;
    case Closer::Here: break;
  }
  CloseHere(files);
}

void CloseSideBySide(std::vector<Closing>& files) {
  BeginClosing(files);
  FinishClosing(files);
}

}  // namespace platform
