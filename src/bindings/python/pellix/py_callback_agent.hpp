// PyCallbackAgent: an orchestration agent whose work is one call of a Python callable with
// the input text. The callable's reference is held for the agent's life and may be dropped
// on any thread (PyRef defers the decrement without the lock). The call takes the
// interpreter lock and runs to completion inside one poll of the run, so no time-out of the
// agent layer can cut it short.
//
// Thread safety: immutable once built; runs may proceed on several threads at once, each
// taking the lock in turn.
#pragma once

#include <string>
#include <string_view>

#include "bindings/python/frame/py_ref.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"

namespace verided::py::pellix {

namespace orch = ::verided::pellix::agents::orchestration;

class PyCallbackAgent final : public orch::OrchestrationAgent {
 public:
  PyCallbackAgent(std::string name, std::string description, PyRef callback)
      : name_(std::move(name)), description_(std::move(description)), callback_(std::move(callback)) {}

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  // callback(input): a str answer (subclasses accepted) becomes a one-iteration result with
  // no tokens; an exception "Python callback failed: {type}: {message}" and any other
  // answer "callback must return str: {why}", both as tool-execution errors.
  async::Task<Result<::verided::pellix::agents::AgentResult, ::verided::pellix::agents::AgentError>> run(
      std::string input) const override;

 private:
  std::string name_;
  std::string description_;
  PyRef callback_;
};

// The call itself, under the interpreter lock (taken here); the answer or the failure.
Result<::verided::pellix::agents::AgentResult, ::verided::pellix::agents::AgentError> call_python_agent(
    PyObject* callback, const std::string& input);

}  // namespace verided::py::pellix
