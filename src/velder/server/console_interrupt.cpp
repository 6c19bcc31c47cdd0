#include "velder/server/console_interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace verided::velder::server {

namespace {

// The write end of the live watch's pipe; the handler may only touch async-signal-safe state.
std::atomic<int> g_interrupt_fd{-1};

extern "C" void on_sigint(int) {
  const int saved = errno;
  const int fd = g_interrupt_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

std::string errno_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct ConsoleInterrupt::State {
  int interrupt_pipe[2] = {-1, -1};
  int stop_pipe[2] = {-1, -1};
  struct sigaction previous {};
  bool installed = false;
  std::thread watcher;
  std::function<void()> on_interrupt;

  // Waits for interrupts until the stop pipe is written or closed.
  void watch() {
    pollfd fds[2] = {{interrupt_pipe[0], POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        while (::read(interrupt_pipe[0], buf, sizeof buf) > 0) {
        }
        on_interrupt();
      }
    }
  }

  ~State() {
    if (installed) {
      ::sigaction(SIGINT, &previous, nullptr);
      g_interrupt_fd.store(-1);
    }
    if (watcher.joinable()) {
      const char byte = 0;
      [[maybe_unused]] auto n = ::write(stop_pipe[1], &byte, 1);
      watcher.join();
    }
    for (int* fd : {&interrupt_pipe[0], &interrupt_pipe[1], &stop_pipe[0], &stop_pipe[1]}) close_fd(*fd);
  }
};

Result<ConsoleInterrupt, std::string> ConsoleInterrupt::install(std::function<void()> on_interrupt) {
  auto state = std::make_unique<State>();
  state->on_interrupt = std::move(on_interrupt);
  if (!make_pipe(state->interrupt_pipe) || !make_pipe(state->stop_pipe))
    return std::unexpected(errno_text("creating the interrupt pipe failed"));
  try {
    state->watcher = std::thread([s = state.get()] { s->watch(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("starting the interrupt watcher failed: ") + e.what());
  }
  struct sigaction action {};
  action.sa_handler = &on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_interrupt_fd.store(state->interrupt_pipe[1]);
  if (::sigaction(SIGINT, &action, &state->previous) != 0) {
    g_interrupt_fd.store(-1);
    return std::unexpected(errno_text("installing the SIGINT handler failed"));
  }
  state->installed = true;
  return ConsoleInterrupt(std::move(state));
}

ConsoleInterrupt::ConsoleInterrupt(std::unique_ptr<State> state) : state_(std::move(state)) {}
ConsoleInterrupt::ConsoleInterrupt(ConsoleInterrupt&&) noexcept = default;
ConsoleInterrupt& ConsoleInterrupt::operator=(ConsoleInterrupt&&) noexcept = default;
ConsoleInterrupt::~ConsoleInterrupt() = default;

}  // namespace verided::velder::server
