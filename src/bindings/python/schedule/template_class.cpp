// WorkflowTemplate: a parameterised workflow definition. Every derivation returns a new
// object holding a full copy; the receiver never changes.
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/accessors.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/schedule/sched_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace {

using verided::workflow::WorkflowTemplate;

// Takes the JSON of a bare workflow definition, not of a template; `template_from_json` reads the
// latter. The template is created only after parsing succeeds, and its name, description and
// defaults keep their initial values until the `with_` methods derive a new one.
std::expected<WorkflowTemplate, ErrorValue> make_template(std::string_view definition_json) {
  auto definition = verided::workflow::WorkflowDefinition::from_json(definition_json);
  if (!definition) return std::unexpected(value_error("invalid workflow definition: " + definition.error().to_string()));
  WorkflowTemplate t;
  t.definition = std::move(*definition);
  return t;
}

// The result has to be kept, as in `t = t.with_name("a")`; calling it for its side effect does
// nothing. Calls can be chained, because each copy carries over what the earlier ones set.
WorkflowTemplate with_name(const WorkflowTemplate& t, std::string name) {
  WorkflowTemplate copy = t;
  copy.name = std::move(name);
  return copy;
}

// Same copy-then-replace pattern as `with_name`, so the name, the defaults and the definition
// carry over unchanged.
WorkflowTemplate with_description(const WorkflowTemplate& t, std::string description) {
  WorkflowTemplate copy = t;
  copy.description = std::move(description);
  return copy;
}

// The old defaults are replaced as a whole, never merged.
WorkflowTemplate with_defaults(const WorkflowTemplate& t, core::ValueMap defaults) {
  // With defaults {"a": 1, "b": 2}, a call with {"b": 3} leaves only "b" in the copy. To keep "a",
  // the caller must pass it again.
  WorkflowTemplate copy = t;
  copy.defaults = std::move(defaults);
  return copy;
}

std::vector<std::string> parameters(const WorkflowTemplate& t) { return t.parameters(); }

// Yields the JSON of a plain workflow definition, which is no longer a template. The template is
// read only, so one object can be instantiated many times with different parameters. A failure
// becomes a value error and no partial definition is returned.
std::expected<std::string, ErrorValue> instantiate(const WorkflowTemplate& t, core::ValueMap params) {
  auto definition = t.instantiate(params);
  if (!definition) return std::unexpected(value_error("template instantiation failed: " + definition.error().message()));
  // The definition writer has a form for every field, so no serialisation failure can
  // arise here.
  return definition->to_json();
}

// Writes the whole template, not just its definition, so the text is meant for `from_json` and not
// for the constructor.
std::string template_to_json(const WorkflowTemplate& t) { return t.to_json(); }

// The counterpart of `template_to_json`. A text that cannot be read gives a value error and no
// object.
std::expected<WorkflowTemplate, ErrorValue> template_from_json(std::string_view json_str) {
  auto read = WorkflowTemplate::from_json(json_str);
  if (!read) return std::unexpected(value_error("deserialization failed: " + read.error().to_string()));
  return std::move(*read);
}

// Lists the parameter names by the same call that `parameters()` uses, so the two agree.
std::string template_repr(const WorkflowTemplate& t) {
  return "WorkflowTemplate(name=" + core::text_forms::string_debug(t.name) + ", params=" + core::text_forms::string_list_debug(t.parameters()) +
         ")";
}

}  // namespace

// `name` and `description` are bound as plain fields, not frozen ones, next to the copying `with_`
// methods. The definition and the defaults have no accessor of their own here.
ClassDef<WorkflowTemplate> PyClass<WorkflowTemplate>::define() {
  return ClassDef<WorkflowTemplate>(
             "WorkflowTemplate",
             "A parameterized workflow definition with ``{{variable}}`` placeholders.\n"
             "\n"
             "Templates wrap a WorkflowDefinition and allow substituting placeholder\n"
             "values in node configs with concrete parameters.\n"
             "\n"
             "Args:\n"
             "    definition_json: JSON string of the workflow definition.\n"
             "\n"
             "Example:\n"
             "    >>> t = WorkflowTemplate('{\"version\": \"1.0\", \"nodes\": [], \"connections\": [], '\n"
             "    ...                      '\"enable_cycles\": false}')\n"
             "    >>> t = t.with_name(\"my-template\")\n"
             "    >>> t.parameters()\n"
             "    []")
      .constructor<&make_template>({"definition_json"})
      .method<&with_name>("with_name", "Set the template name.", {"name"})
      .method<&with_description>("with_description", "Set the template description.", {"description"})
      .method<&with_defaults>("with_defaults", "Set default parameter values.", {"defaults"})
      .method<&parameters>("parameters", "Extract all parameter names found in ``{{...}}`` placeholders.")
      .method<&instantiate>("instantiate",
                            "Instantiate the template with concrete parameter values.\n"
                            "\n"
                            "Returns a JSON string of the resulting workflow definition.",
                            {"params"})
      .field<&WorkflowTemplate::name>("name", "The template name.")
      .field<&WorkflowTemplate::description>("description", "The template description.")
      .method<&template_to_json>("to_json", "Serialize the template to JSON.")
      .static_method<&template_from_json>("from_json", "Deserialize a template from JSON.", {"json_str"})
      .repr<&template_repr>();
}

}  // namespace verided::py
