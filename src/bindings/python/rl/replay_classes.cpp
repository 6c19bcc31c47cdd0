/*
 * Gives Python a transition type and a replay buffer that stores such transitions. States and
 * actions are converted to native values when a transition is built and back to Python objects
 * when they are read, so the buffer itself works on native data. Native refusals become exceptions
 * through rl_error, and running out of memory while pushing or sampling becomes a MemoryError.
 */
#include "bindings/python/rl/replay_classes.hpp"

#include <fmt/format.h>

#include <new>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/rl/env_convert.hpp"

namespace verided::py::rl {

namespace vr = ::verided::rl;

namespace {

// Converts state, action and next_state in that order and stops at the first that fails, so no
// half-built transition appears. The three are converted independently: state may be 3 while
// next_state is [0.5, 1.0], and no agreement between their kinds is checked here.
Made<vr::Transition> make_transition(PyRef state, PyRef action, double reward, PyRef next_state, BoolArg done) {
  auto s = value_from_python(state.get());
  if (!s) return std::unexpected(std::move(s.error()));
  auto a = value_from_python(action.get());
  if (!a) return std::unexpected(std::move(a.error()));
  auto n = value_from_python(next_state.get());
  if (!n) return std::unexpected(std::move(n.error()));
  return vr::Transition{std::move(*s), std::move(*a), reward, std::move(*n), done};
}
// Builds a new Python object at each read. A box state comes back as a fresh list, even if a tuple
// was given, and editing that list leaves the transition as it was.
Made<PyRef> transition_state(const vr::Transition& t) { return value_to_python(t.state); }
Made<PyRef> transition_action(const vr::Transition& t) { return value_to_python(t.action); }
double transition_reward(const vr::Transition& t) { return t.reward; }
Made<PyRef> transition_next_state(const vr::Transition& t) { return value_to_python(t.next_state); }
bool transition_done(const vr::Transition& t) { return t.done; }

// The native factory decides whether the capacity is acceptable; its refusal is raised from the
// Python constructor.
Made<vr::ReplayBuffer> make_buffer(CountArg<std::uint64_t> capacity, std::optional<std::uint64_t> seed) {
  auto b = vr::ReplayBuffer::create(capacity, seed);
  if (!b) return std::unexpected(rl_error(b.error()));
  return std::move(*b);
}

// Shared by push and sample, so both report exhausted memory with the same type and text.
ErrorValue buffer_memory_error() {
  return ErrorValue{ErrorType{&PyExc_MemoryError}, "cannot grow the replay buffer's storage"};
}

Made<void> buffer_push(vr::ReplayBuffer& self, const vr::Transition& transition) {
  try {
    self.push(transition);
  } catch (const std::bad_alloc&) {
    return std::unexpected(buffer_memory_error());
  }
  return {};
}
Made<std::vector<vr::Transition>> buffer_sample(vr::ReplayBuffer& self, CountArg<std::uint64_t> batch_size) {
  // The result has to outlive the try block and so needs a starting value. This placeholder error
  // never reaches Python: sampling overwrites it, and the handler returns on its own.
  Result<std::vector<vr::Transition>, vr::RlError> batch = unexpected(vr::RlError::buffer("not drawn"));
  try {
    batch = self.sample(batch_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(buffer_memory_error());
  }
  if (!batch) return std::unexpected(rl_error(batch.error()));
  return std::move(*batch);
}
bool buffer_is_empty(const vr::ReplayBuffer& self) { return self.is_empty(); }
bool buffer_is_full(const vr::ReplayBuffer& self) { return self.is_full(); }
std::uint64_t buffer_capacity(const vr::ReplayBuffer& self) { return self.capacity(); }
void buffer_clear(vr::ReplayBuffer& self) { self.clear(); }
std::size_t buffer_len(const vr::ReplayBuffer& self) { return self.size(); }
std::string buffer_repr(const vr::ReplayBuffer& self) {
  return fmt::format("ReplayBuffer(len={}, capacity={})", self.size(), self.capacity());
}

}  // namespace

}  // namespace verided::py::rl

namespace verided::py {

using namespace rl;

ClassDef<vr::Transition> PyClass<vr::Transition>::define() {
  return ClassDef<vr::Transition>("verided.rl.Transition", "A single transition stored in a replay buffer.")
      .constructor<&make_transition>({"state", "action", "reward", "next_state", "done"})
      .getter<&transition_state>("state")
      .getter<&transition_action>("action")
      .getter<&transition_reward>("reward")
      .getter<&transition_next_state>("next_state")
      .getter<&transition_done>("done");
}

// Since len() is defined and no truth method is, Python treats an empty buffer as false; callers
// that test for a missing buffer should compare with None.
ClassDef<vr::ReplayBuffer> PyClass<vr::ReplayBuffer>::define() {
  return ClassDef<vr::ReplayBuffer>("verided.rl.ReplayBuffer", "Fixed-capacity uniform-sample replay buffer.")
      .constructor<&make_buffer>({"capacity", arg("seed", none)})
      .method<&buffer_push>("push", "Push a transition, evicting the oldest one when full.", {"transition"})
      .method<&buffer_sample>("sample", "Sample `batch_size` transitions uniformly at random.", {"batch_size"})
      .method<&buffer_is_empty>("is_empty", "")
      .method<&buffer_is_full>("is_full", "")
      .method<&buffer_capacity>("capacity", "")
      .method<&buffer_clear>("clear", "")
      .len<&buffer_len>()
      .repr<&buffer_repr>();
}

}  // namespace verided::py
