#include "governance/engine.hpp"

#include <mutex>
#include <utility>

#include "core/json/record.hpp"
#include "core/utf8.hpp"

namespace verided::governance {

namespace {

struct CompilerSlot {
  std::mutex mu;
  EngineCompiler compiler;
};

CompilerSlot& compiler_slot() {
  static CompilerSlot slot;
  return slot;
}

bool is_control_or_break(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

Result<OrgDefinition, core::json::Error> OrgDefinition::deserialize(std::string_view json) {
  return core::json::read<OrgDefinition>(json);
}

void install_engine_compiler(EngineCompiler compiler) {
  CompilerSlot& slot = compiler_slot();
  std::lock_guard lock(slot.mu);
  slot.compiler = std::move(compiler);
}

Result<std::shared_ptr<GovernanceEngine>, GovernanceError> GovernanceEngine::create(const OrgDefinition& organisation) {
  EngineCompiler compiler;
  {
    CompilerSlot& slot = compiler_slot();
    std::lock_guard lock(slot.mu);
    compiler = slot.compiler;
  }
  // Compiled outside the lock: a compiler may take its time, or install another.
  if (!compiler) return unexpected(GovernanceError{"no governance engine compiler is installed"});
  return compiler(organisation);
}

Result<EnvelopeSnapshot, GovernanceError> GovernanceEngine::compute_envelope(std::string_view role_address,
                                                                           std::optional<std::string_view>) {
  return unexpected(GovernanceError{"no envelopes are stored for '" + std::string(role_address) + "'"});
}

Result<bool, GovernanceError> GovernanceEngine::is_snapshot_current(std::string_view, const EnvelopeSnapshot&) {
  return false;
}

std::optional<GovernanceError> check_action_text(std::string_view action) {
  if (action.empty()) return GovernanceError{"action is empty"};
  if (action.size() > kMaxActionBytes) return GovernanceError{"action exceeds 640 bytes"};
  for (std::size_t i = 0; i < action.size();) {
    const auto seq = core::utf8::next(action, i);
    if (seq.valid && is_control_or_break(seq.scalar)) return GovernanceError{"action contains a control character"};
    i += seq.length;
  }
  return std::nullopt;
}

}  // namespace verided::governance
