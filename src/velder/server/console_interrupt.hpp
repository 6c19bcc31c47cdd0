// ConsoleInterrupt: a console-interrupt (SIGINT) watch for a blocking server start. While
// any watch lives, SIGINT no longer reaches the process's previous disposition (the Python
// interpreter's KeyboardInterrupt handler, for instance); one watcher thread calls every
// live watch's `on_interrupt` once per interrupt instead. When the last watch goes, the
// disposition that was in place before the first one is restored exactly and the watcher
// is joined; watches may overlap and end in any order.
//
// Thread safety: install and destroy from any thread; `on_interrupt` runs on the watcher
// thread and must be thread-safe.
#pragma once

#include <cstdint>
#include <functional>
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

  struct Watcher;

 private:
  explicit ConsoleInterrupt(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

}  // namespace verided::velder::server
