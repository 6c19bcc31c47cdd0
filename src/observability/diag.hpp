// Structured diagnostic events: a level, a target (the emitting component's module
// path, such as "verided_core::workflow"), a message and named fields.
//
// Events go to the installed sinks; with no sink installed an event costs one atomic
// load. Sinks may be installed and removed from any thread; `emit` is thread-safe and
// calls each sink under no lock of ours, so a sink must be thread-safe itself.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::observability {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, or nullptr.
  const std::string* field(std::string_view name) const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // The most verbose level this sink wants; events above it are not built for it.
  virtual Level max_level() const { return Level::Trace; }
  virtual void record(const Event& event) = 0;
};

// Adds a sink; it receives every later event up to its level.
void add_sink(std::shared_ptr<Sink> sink);
// Removes a sink added before (compared by identity); no-op when absent.
void remove_sink(const Sink* sink);

// Reads every sink's max_level again. The registry keeps the most verbose level any sink
// wants, read when a sink is added or removed; a sink whose wanted level changes later
// calls this, or events it now wants are never built.
void refresh_levels();

// True when at least one installed sink wants events of this level.
bool enabled(Level level);

// Delivers one event to the sinks that want it.
void emit(Event event);

// Convenience form: builds the event only when some sink wants it.
inline void emit(Level level, std::string_view target, std::string_view message,
                 std::vector<Field> fields = {}) {
  if (!enabled(level)) return;
  emit(Event{level, std::string(target), std::string(message), std::move(fields)});
}

// Writes "LEVEL target: message field=value ..." lines to standard error.
class StderrSink final : public Sink {
 public:
  explicit StderrSink(Level max = Level::Info) : max_(max) {}
  Level max_level() const override { return max_; }
  void record(const Event& event) override;

 private:
  Level max_;
};

// Keeps every event it receives; for tests. `install` adds it to the sinks and
// `uninstall` removes it again.
class CaptureSink final : public Sink, public std::enable_shared_from_this<CaptureSink> {
 public:
  static std::shared_ptr<CaptureSink> install(Level max = Level::Trace);
  ~CaptureSink() override = default;

  Level max_level() const override { return max_; }
  void record(const Event& event) override;

  std::vector<Event> events() const;
  // Events with the given target (exact match).
  std::vector<Event> events_for(std::string_view target) const;
  void clear();
  void uninstall();

 private:
  explicit CaptureSink(Level max) : max_(max) {}
  Level max_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace verided::observability
