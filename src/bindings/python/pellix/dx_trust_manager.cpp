/*
 * Gives Python a trust manager that keeps a posture and per-agent capabilities and answers with a
 * score, not a decision. Each Python object holds its own native manager by value, so two
 * instances share neither posture nor grants. The functions mostly forward to that manager; the
 * work done here is turning a refused posture into a ValueError and an evaluation into a dict. No
 * set-up call is needed, since a new object starts from the native defaults.
 */
#include "bindings/python/pellix/dx_trust_manager.hpp"

#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/case_mapping.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace dx = ::verided::pellix::agents::dx;

namespace trust_ops {
namespace {

constexpr const char kTrustDoc[] =
    "Simplified trust management for agents.\n"
    "\n"
    "Provides posture management and per-agent capability grants. Advisory only: it returns\n"
    "a score and the posture, never a verdict. The default posture is \"cautious\"; widening\n"
    "to \"balanced\" or \"trusting\" takes an explicit ``set_posture`` call.\n"
    "\n"
    "Example::\n"
    "\n"
    "    tm = DxTrustManager()\n"
    "    tm.grant_capability(\"agent-1\", \"file_read\")\n"
    "    tm.evaluate_trust(\"agent-1\")  # {'score': 0.35, 'posture': 'cautious'}";

// Value-initializes the wrapper, so the starting posture is whatever the native manager's default
// is.
PyDxTrustManager make_trust_manager() { return {}; }

// The Python message shows the refused name in its quoted form, where the agent layer's
// own text shows it bare.
std::expected<void, ErrorValue> set_posture(PyDxTrustManager& self, std::string posture) {
  if (self.manager.set_posture(posture)) return {};
  // The native error is dropped and a new text is written. The name is lower-cased before it is
  // quoted, so a refused "Bold" is reported as "bold".
  return std::unexpected(value_error(
      fmt::format("unknown trust posture: {}; expected \"cautious\", \"balanced\", or \"trusting\"",
                  core::text_forms::string_debug(core::case_mapping::lower_case(posture)))));
}

// The same `dx::name` supplies the text for the getter, the evaluation dict and the repr, so the
// three spell a posture alike.
std::string posture(const PyDxTrustManager& self) { return std::string(dx::name(self.manager.posture())); }

// Self is not const here, in `revoke` and in `set_posture`, which is what makes the frame ask for
// an exclusive borrow. The agent name needs no earlier registration in this layer, and nothing is
// reported back to the caller.
void grant(PyDxTrustManager& self, std::string agent_name, std::string capability) {
  self.manager.grant_capability(agent_name, capability);
}
void revoke(PyDxTrustManager& self, std::string agent_name, std::string capability) {
  self.manager.revoke_capability(agent_name, capability);
}
bool check(const PyDxTrustManager& self, std::string agent_name, std::string capability) {
  return self.manager.check_capability(agent_name, capability);
}
std::vector<std::string> capabilities(const PyDxTrustManager& self, std::string agent_name) {
  return self.manager.agent_capabilities(agent_name);
}

// Score and posture come from one evaluation result, so they belong to the same moment; reading
// the posture separately would lose that.
std::expected<PyRef, ErrorValue> evaluate(const PyDxTrustManager& self, std::string agent_name) {
  const dx::TrustEvaluation evaluation = self.manager.evaluate_trust(agent_name);
  PyRef dict = DictBuilder()
                   .add("score", evaluation.score)
                   .add("posture", std::string(dx::name(evaluation.posture)))
                   .finish();
  // A null dict means that building it failed with a Python error pending, and that error is
  // passed on.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The posture appears without quotes, as in `DxTrustManager(posture=cautious)`.
std::string trust_repr(const PyDxTrustManager& self) {
  return fmt::format("DxTrustManager(posture={})", dx::name(self.manager.posture()));
}

}  // namespace
}  // namespace trust_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyDxTrustManager> PyClass<pellix::PyDxTrustManager>::define() {
  using namespace pellix::trust_ops;
  // Methods with a const self are registered in the same way as the changing ones; the signature
  // alone tells them apart, so dropping a const changes how the object is borrowed.
  return ClassDef<pellix::PyDxTrustManager>("DxTrustManager", kTrustDoc)
      .constructor<&make_trust_manager>()
      .method<&set_posture>("set_posture", "Set the trust posture: \"cautious\", \"balanced\", or \"trusting\".",
                            {"posture"})
      .getter<&posture>("posture", "Get the current posture name.")
      .method<&grant>("grant_capability", "Grant a capability to an agent.", {"agent_name", "capability"})
      .method<&revoke>("revoke_capability", "Revoke a capability from an agent.", {"agent_name", "capability"})
      .method<&check>("check_capability", "Check if an agent has a capability.", {"agent_name", "capability"})
      .method<&capabilities>("agent_capabilities", "List all capabilities for an agent.", {"agent_name"})
      .method<&evaluate>("evaluate_trust",
                         "Evaluate trust for an agent.\n\nReturns a dict with ``score`` and ``posture``; no verdict "
                         "key is returned.",
                         {"agent_name"})
      .repr<&trust_repr>();
}

}  // namespace verided::py
