// Ready-made constraint envelopes: a registry of named templates (three built in, more
// registered by callers, keyed by name and author), and the conversion of old flat
// constraint texts into an envelope by keyword. The converted texts are stored as list
// entries, compared as exact texts by the enforcer, so a sentence such as "no deploys on
// Fridays" blocks nothing by itself. Plain values; a registry is not locked.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/error.hpp"

namespace verided::dravel {

struct ConstraintTemplate {
  std::string name;
  std::string author;
  std::string description;
  ConstraintEnvelope envelope;
  std::vector<std::string> tags;

  core::json::Json to_tree() const;
  std::string to_text() const;

  static constexpr auto json_record() {
    using R = ConstraintTemplate;
    namespace j = core::json;
    return j::record<R>("ConstraintTemplate", j::required("name", &R::name), j::required("author", &R::author),
                        j::required("description", &R::description), j::required("envelope", &R::envelope),
                        j::required("tags", &R::tags));
  }
};

class TemplateRegistry {
 public:
  // Holds the built-in "governance", "software" and "research" templates.
  TemplateRegistry();

  // Refuses a (name, author) already held.
  DravelResult<void> register_template(ConstraintTemplate t);
  const ConstraintTemplate* get_template(const std::string& name, const std::string& author) const;
  std::vector<const ConstraintTemplate*> list_templates() const;

 private:
  std::map<std::pair<std::string, std::string>, ConstraintTemplate> templates_;
};

// Sorts each text into a dimension by keyword (paths, costs, channels, else actions).
ConstraintEnvelope from_legacy(const std::vector<std::string>& constraints);

}  // namespace verided::dravel
