/*
 * Turns SIGINT into ordinary function calls on a dedicated thread. The signal handler writes one
 * byte to a pipe, the watcher thread polls that pipe and then runs the registered callbacks. The
 * first install creates the shared watcher, later ones just add a callback, and the destructor of
 * the last watch restores the old disposition and joins the thread. One static mutex guards the
 * registry and the watcher's creation and removal, but is not held while callbacks run or the
 * thread is joined.
 */
#include "velder/server/console_interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/unique_fd.hpp"

namespace verided::velder::server {

namespace {

// The write end of the watcher's pipe; the handler may only touch async-signal-safe state.
std::atomic<int> g_interrupt_fd{-1};

extern "C" void on_sigint(int) {
  // The write below may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = g_interrupt_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // The pipe is non-blocking, so a full one drops the byte instead of stalling the handler; the
    // unread bytes already there still wake the watcher.
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

// The one watcher of the process: the handler, the pipes and the thread, alive while at
// least one watch is registered.
struct ConsoleInterrupt::Watcher {
  // A non-blocking pipe, closed with its owner.
  struct Pipe {
    core::UniqueFd read_end;
    core::UniqueFd write_end;

    bool open() {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
      return true;
    }
  };

  Pipe interrupt_pipe;
  Pipe stop_pipe;
  struct sigaction previous {};
  // Set once `previous` holds a real disposition, so a failed start never restores an empty one.
  bool installed = false;
  std::thread thread;

  static std::mutex mu;
  static std::unique_ptr<Watcher> live;
  static std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> callbacks;
  static std::uint64_t next_id;

  Result<void, std::string> start() {
    if (!interrupt_pipe.open() || !stop_pipe.open())
      return std::unexpected(errno_text("creating the interrupt pipe failed"));
    try {
      // Started before the handler goes in; if a later step fails, the destructor stops and joins
      // this thread.
      thread = std::thread([this] { watch(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("starting the interrupt watcher failed: ") + e.what());
    }
    struct sigaction action {};
    action.sa_handler = &on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Published before sigaction, so the first signal handled already finds a pipe to write to.
    g_interrupt_fd.store(interrupt_pipe.write_end.get());
    if (::sigaction(SIGINT, &action, &previous) != 0) {
      g_interrupt_fd.store(-1);
      return std::unexpected(errno_text("installing the SIGINT handler failed"));
    }
    installed = true;
    return {};
  }

  // Calls every registered callback, outside the registry's lock.
  static void notify_all() {
    std::vector<std::shared_ptr<std::function<void()>>> now;
    {
      std::lock_guard lock(mu);
      // The copied pointer keeps a function alive if its watch is erased meanwhile, so with other
      // watches left a callback may still run just after its own watch ended.
      for (auto& [id, fn] : callbacks) now.push_back(fn);
    }
    for (auto& fn : now) (*fn)();
  }

  void watch() {
    pollfd fds[2] = {{interrupt_pipe.read_end.get(), POLLIN, 0}, {stop_pipe.read_end.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        // SA_RESTART does not resume poll, so a signal delivered to this thread ends up here.
        if (errno == EINTR) continue;
        return;
      }
      // Checked first, so a stop wins over an interrupt that is pending in the same wake-up.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        // Reads until the pipe is empty, which merges a burst: three bytes waiting lead to one
        // round of callbacks.
        while (::read(interrupt_pipe.read_end.get(), buf, sizeof buf) > 0) {
        }
        notify_all();
      }
    }
  }

  // Gives SIGINT back to the previous disposition. Called under the registry's lock, so a
  // watcher started next saves the right previous disposition.
  void uninstall() {
    if (!installed) return;
    ::sigaction(SIGINT, &previous, nullptr);
    g_interrupt_fd.store(-1);
    installed = false;
  }

  ~Watcher() {
    uninstall();
    if (thread.joinable()) {
      const char byte = 0;
      // The byte's value is not looked at; readability alone ends the loop.
      [[maybe_unused]] auto n = ::write(stop_pipe.write_end.get(), &byte, 1);
      thread.join();
    }
  }
};

std::mutex ConsoleInterrupt::Watcher::mu;
std::unique_ptr<ConsoleInterrupt::Watcher> ConsoleInterrupt::Watcher::live;
std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> ConsoleInterrupt::Watcher::callbacks;
// Starts at 1 because 0 marks a moved-from watch.
std::uint64_t ConsoleInterrupt::Watcher::next_id = 1;

Result<ConsoleInterrupt, std::string> ConsoleInterrupt::install(std::function<void()> on_interrupt) {
  std::lock_guard lock(Watcher::mu);
  if (!Watcher::live) {
    auto watcher = std::make_unique<Watcher>();
    // On failure `live` stays null, so the next install tries again from scratch.
    if (auto started = watcher->start(); !started) return std::unexpected(std::move(started.error()));
    Watcher::live = std::move(watcher);
  }
  const std::uint64_t id = Watcher::next_id++;
  Watcher::callbacks.emplace(id, std::make_shared<std::function<void()>>(std::move(on_interrupt)));
  return ConsoleInterrupt(id);
}

ConsoleInterrupt::ConsoleInterrupt(ConsoleInterrupt&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

ConsoleInterrupt& ConsoleInterrupt::operator=(ConsoleInterrupt&& other) noexcept {
  if (this != &other) {
    // Takes over the old id and unregisters it at the end of this block, after `id_` has its new
    // value.
    ConsoleInterrupt dropped(std::move(*this));
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ConsoleInterrupt::~ConsoleInterrupt() {
  if (id_ == 0) return;
  std::unique_ptr<Watcher> last;
  {
    std::lock_guard lock(Watcher::mu);
    Watcher::callbacks.erase(id_);
    if (Watcher::callbacks.empty() && Watcher::live) {
      Watcher::live->uninstall();
      last = std::move(Watcher::live);
    }
  }
  // Joined outside the lock: the watcher may be waiting for it in notify_all.
  last.reset();
}

}  // namespace verided::velder::server
