// WorkflowTemplate: a workflow definition whose node configuration strings hold placeholders
// "{{name}}", with default values for them, a name and a description. Instantiating it with
// parameter values yields an ordinary definition.
//
// Templates are immutable values; every operation returns a new value and any number of
// threads may list and instantiate the same template at once.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workflow/definition.hpp"
#include "core/error.hpp"
#include "core/json/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::workflow {

// Why an instantiation failed, naming the placeholder.
class TemplateError final : public ChainedError {
 public:
  enum class Kind { MissingParameter, ParameterTypeMismatch };

  static TemplateError missing_parameter(std::string name) { return {Kind::MissingParameter, std::move(name)}; }
  static TemplateError parameter_type_mismatch(std::string name) {
    return {Kind::ParameterTypeMismatch, std::move(name)};
  }

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }

  // "missing parameter: x" / "parameter type mismatch for 'x': expected string for string
  // interpolation".
  std::string message() const override;
  std::string debug() const override;

  friend bool operator==(const TemplateError& a, const TemplateError& b) {
    return a.kind_ == b.kind_ && a.name_ == b.name_;
  }

 private:
  TemplateError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

struct WorkflowTemplate {
  WorkflowDefinition definition;
  core::ValueMap defaults;
  std::string name;
  std::string description;

  static constexpr auto json_record() {
    using T = WorkflowTemplate;
    return core::json::record<T>("WorkflowTemplate", core::json::required("definition", &T::definition),
                           core::json::optional("defaults", &T::defaults), core::json::optional("name", &T::name),
                           core::json::optional("description", &T::description));
  }

  // The distinct placeholder names of the node configurations, in ascending byte order.
  std::vector<std::string> parameters() const;

  // The definition with every placeholder of the node configurations resolved from the
  // defaults overlaid with `params`; no cycle groups are carried over.
  Result<WorkflowDefinition, TemplateError> instantiate(const core::ValueMap& params) const;

  static Result<WorkflowTemplate, core::json::Error> from_json(std::string_view text);
  // Always all four members: definition, defaults, name, description.
  std::string to_json() const;

  friend bool operator==(const WorkflowTemplate&, const WorkflowTemplate&) = default;
};

// The placeholder names of one text in order of appearance, repeats included: the text
// between each "{{" and the next "}}", trimmed of Unicode white space, when not empty.
std::vector<std::string> extract_placeholders(std::string_view text);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace verided::workflow
