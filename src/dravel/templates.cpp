/*
 * Produces constraint envelopes in two ways: from fixed templates filled in field by field, and
 * from old flat texts sorted by keyword. The registry's constructor passes its built-in templates
 * through the same registration call that callers use, so one duplicate rule on name and author
 * covers both. Lookup and listing hand out pointers into the registry's map, so those pointers
 * depend on the registry staying alive. The legacy conversion does not touch the registry.
 */
#include "dravel/templates.hpp"

#include "core/case_mapping.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace templates_ops {

constexpr std::string_view kAuthor = "Halvorn Foundation";

ConstraintTemplate governance() {
  // The empty braces are the envelope, which starts at its defaults; a limit not assigned below
  // keeps its default value.
  ConstraintTemplate t{"governance", std::string(kAuthor),
                       "Strict constraints for governance workflows: blocked DDL operations, sensitive file "
                       "protection, budget tracking, session limits, and mandatory communication review.",
                       {},
                       {"governance", "strict", "compliance"}};
  t.envelope.operational.blocked_actions = {"DROP TABLE", "ALTER TABLE", "TRUNCATE", "CREATE INDEX"};
  t.envelope.data_access.blocked_patterns = {"*.key", "*.pem"};
  t.envelope.financial.max_cost_per_session = 500.0;
  t.envelope.financial.budget_tracking = true;
  t.envelope.temporal.max_session_hours = 8.0;
  t.envelope.communication.requires_review = true;
  return t;
}

ConstraintTemplate software() {
  ConstraintTemplate t{"software", std::string(kAuthor),
                       "Medium constraints for software development: blocked production deploys and live database "
                       "mutations, system path protection, per-action cost limits, cooldown periods, and restricted "
                       "communication channels.",
                       {},
                       {"software", "development", "medium"}};
  t.envelope.operational.blocked_actions = {"deploy_production", "live_db_mutation"};
  t.envelope.data_access.blocked_paths = {"/etc/", "/sys/"};
  t.envelope.financial.max_cost_per_action = 100.0;
  t.envelope.temporal.cooldown_minutes = 30;
  t.envelope.communication.allowed_channels = std::vector<std::string>{"slack", "email", "github"};
  return t;
}

ConstraintTemplate research() {
  ConstraintTemplate t{"research", std::string(kAuthor),
                       "Permissive constraints for research workflows: fewer blocked actions, PII path protection, "
                       "generous budget, no session time limit.",
                       {},
                       {"research", "permissive", "exploration"}};
  t.envelope.operational.blocked_actions = {"delete_dataset"};
  t.envelope.data_access.blocked_patterns = {"**/pii/**"};
  t.envelope.financial.max_cost_per_session = 5000.0;
  t.envelope.financial.budget_tracking = true;
  return t;
}

// Plain, case-sensitive substring search, so the caller lowers the text first. Word boundaries do
// not count: "profile" matches "file".
bool mentions(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace templates_ops

// The five keys are the ones json_record in the header requires, so a key renamed here must be
// renamed there too.
Json ConstraintTemplate::to_tree() const {
  return OrderedObject()
      .add_text("name", name)
      .add_text("author", author)
      .add_text("description", description)
      .add("envelope", envelope.to_tree())
      .add_texts("tags", tags)
      .take();
}

std::string ConstraintTemplate::to_text() const { return pretty_text(to_tree()); }

TemplateRegistry::TemplateRegistry() {
  using namespace templates_ops;
  // The result can be dropped because the map starts empty and the three names differ, so no
  // registration here can be refused.
  for (ConstraintTemplate t : {governance(), software(), research()}) (void)register_template(std::move(t));
}

DravelResult<void> TemplateRegistry::register_template(ConstraintTemplate t) {
  // The key copies both strings, so it stays intact when the template is moved into the map.
  auto key = std::make_pair(t.name, t.author);
  if (templates_.contains(key)) return unexpected(DravelError::duplicate_template(t.name, t.author));
  templates_.emplace(std::move(key), std::move(t));
  return {};
}

// Returns null for an unknown pair. Map nodes do not move on insertion, so the pointer survives
// later registrations.
const ConstraintTemplate* TemplateRegistry::get_template(const std::string& name, const std::string& author) const {
  auto it = templates_.find(std::make_pair(name, author));
  return it == templates_.end() ? nullptr : &it->second;
}

// The order is that of the map key, by name and then author, not the order of registration.
std::vector<const ConstraintTemplate*> TemplateRegistry::list_templates() const {
  std::vector<const ConstraintTemplate*> out;
  out.reserve(templates_.size());
  for (const auto& [key, t] : templates_) out.push_back(&t);
  return out;
}

ConstraintEnvelope from_legacy(const std::vector<std::string>& constraints) {
  using namespace templates_ops;
  ConstraintEnvelope e;
  for (const std::string& text : constraints) {
    const std::string lower = core::case_mapping::lower_case(text);
    // The first matching group wins, so the order of the tests matters: "Budget: $5/day" holds a
    // "/" and lands in the blocked paths, never reaching the cost test.
    if (mentions(lower, {"path", "file", "dir", "/"})) {
      // The original text is stored; the lowered copy serves only the matching.
      e.data_access.blocked_paths.push_back(text);
    } else if (mentions(lower, {"cost", "budget", "price", "$"})) {
      // No amount is read from the text: tracking is switched on and the text itself becomes a
      // blocked action.
      e.financial.budget_tracking = true;
      e.operational.blocked_actions.push_back(text);
    } else if (mentions(lower, {"channel", "email", "slack", "notify"})) {
      e.communication.blocked_channels.push_back(text);
    } else {
      e.operational.blocked_actions.push_back(text);
    }
  }
  return e;
}

}  // namespace verided::dravel
