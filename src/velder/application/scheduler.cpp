/*
 * Keeps the list of interval tasks behind one poisoning lock and answers questions about it;
 * nothing here runs a body. Each method does its work inside a single `with` call and passes the
 * poison error on, so two calls in a row may see different states.
 */
#include "velder/application/scheduler.hpp"

namespace verided::velder::scheduler {

std::shared_ptr<const TaskBody> noop_body() {
  // The body captures nothing, so one instance serves all callers; the language initialises the
  // static once even under concurrent first calls.
  static const auto body = std::make_shared<const TaskBody>([]() -> async::Task<void> { co_return; });
  return body;
}

Result<void, core::PoisonError> Scheduler::add_interval_task(std::string name, std::chrono::nanoseconds interval,
                                                            std::shared_ptr<const TaskBody> body,
                                                            std::uint64_t max_concurrent) {
  return state_.with([&](State& s) {
    s.tasks.push_back(ScheduledTask{std::move(name), interval, std::move(body), max_concurrent});
  });
}

Result<std::size_t, core::PoisonError> Scheduler::task_count() {
  return state_.with([](State& s) { return s.tasks.size(); });
}

Result<std::vector<std::string>, core::PoisonError> Scheduler::task_names() {
  return state_.with([](State& s) {
    std::vector<std::string> names;
    names.reserve(s.tasks.size());
    for (const auto& task : s.tasks) names.push_back(task.name);
    return names;
  });
}

Result<bool, core::PoisonError> Scheduler::is_running() {
  return state_.with([](State& s) { return s.running; });
}

}  // namespace verided::velder::scheduler
