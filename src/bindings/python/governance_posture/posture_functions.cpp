/*
 * Connects the governance posture switch to Python: three thin functions read, force and clear the
 * process-wide override, and three getters wrap them as method records with their doc texts. The
 * state itself lives in `governance::posture`, so a change made through one function is seen by
 * the next read anywhere in the process.
 */
#include "bindings/python/governance_posture/posture_functions.hpp"

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "governance/posture/posture.hpp"

namespace verided::py::governance_posture {

namespace {

bool governance_required() { return governance::posture::is_governance_required(); }

// Passing false stores a forced-off override rather than removing one, which is why clearing is a
// function of its own.
void set_governance(BoolArg value) { governance::posture::set_override(value.value); }
void clear_governance_override() { governance::posture::clear_override(); }

}  // namespace

// The getter and the function it wraps need different names: with equal names and parameter lists,
// the address taken here would be ambiguous.
PyMethodDef* is_governance_required() {
  return function_def<&governance_required>(
      "is_governance_required",
      "Read whether the opt-in `governance_required` posture is currently ACTIVE\n"
      "(override, then env var, then the OFF default). Exposed to Python as\n"
      "`verided.is_governance_required()`.");
}

// `value` is the Python name of the one parameter of `set_governance`.
PyMethodDef* set_governance_required() {
  return function_def<&set_governance>(
      "set_governance_required",
      "Force the process-global `governance_required` posture on (True) or off (False).\n"
      "\n"
      "The override supersedes the `VERIDED_GOVERNANCE_REQUIRED` environment variable:\n"
      "while it is set, every component of the process that asks for the posture (the LLM\n"
      "client and the AI nodes among them) gets the override's answer and the variable is\n"
      "not consulted. Writing False is not a reset: it masks a variable that asks for\n"
      "governance. Only `clear_governance_required_override()` returns to the variable.",
      {"value"});
}

PyMethodDef* clear_governance_required_override() {
  return function_def<&clear_governance_override>(
      "clear_governance_required_override",
      "Clear the process-global override, restoring `VERIDED_GOVERNANCE_REQUIRED`\n"
      "resolution. Exposed to Python as\n"
      "`verided.clear_governance_required_override()`.\n"
      "\n"
      "This is not the same as forcing the posture off: a forced-off override would mask\n"
      "an operator's `VERIDED_GOVERNANCE_REQUIRED=1` for every later construction in the\n"
      "process.");
}

}  // namespace verided::py::governance_posture
