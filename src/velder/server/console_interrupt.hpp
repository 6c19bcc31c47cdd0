// ConsoleInterrupt: a console-interrupt (SIGINT) watch for a blocking server start. While
// an instance lives, SIGINT no longer reaches the process's previous disposition (the
// Python interpreter's KeyboardInterrupt handler, for instance); a watcher thread calls
// `on_interrupt` once per interrupt instead. Destroying the instance restores exactly the
// disposition that was in place before and joins the watcher.
//
// Thread safety: install and destroy from one thread; `on_interrupt` runs on the watcher
// thread and must be thread-safe. Only one instance should be alive at a time per process
// (the signal handler writes to the newest instance's pipe).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace verided::velder::server {

class ConsoleInterrupt {
 public:
  // Installs the handler and starts the watcher; the error text names the failed step.
  static Result<ConsoleInterrupt, std::string> install(std::function<void()> on_interrupt);

  ConsoleInterrupt(ConsoleInterrupt&&) noexcept;
  ConsoleInterrupt& operator=(ConsoleInterrupt&&) noexcept;
  ~ConsoleInterrupt();

  struct State;

 private:
  explicit ConsoleInterrupt(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace verided::velder::server
