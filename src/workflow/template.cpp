/*
 * Finds "{{name}}" placeholders in node configuration values and replaces them with parameter
 * values. Listing walks the configurations and gathers names, while instantiating rebuilds each
 * configuration through substitute, which recurses into arrays and objects. A string that is
 * nothing but one placeholder takes the parameter's value with its type; other strings go through
 * interpolate, which accepts string parameters only. The first placeholder that cannot be resolved
 * ends the instantiation with an error.
 */
#include "workflow/template.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"

namespace verided::workflow {

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Object keys are not scanned, matching substitute, which copies keys unchanged. Repeats are kept
// here and removed by parameters().
void collect(const core::Value& value, std::vector<std::string>& out) {
  if (const auto* s = value.if_string()) {
    auto names = extract_placeholders(s->view());
    out.insert(out.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  } else if (const auto* a = value.if_array()) {
    for (const auto& element : *a) collect(element, out);
  } else if (const auto* o = value.if_object()) {
    for (const auto& [key, member] : *o) collect(member, out);
  }
}

// The value of a placeholder that must interpolate into text.
Result<std::string_view, TemplateError> string_parameter(const core::ValueMap& params, std::string_view name) {
  // An absent parameter and one of the wrong type are different errors: a parameter holding the
  // number 5 is present but cannot be put into text. The returned view points into params, so the
  // map must outlive it.
  const core::Value* v = params.find(name);
  if (v == nullptr) return unexpected(TemplateError::missing_parameter(std::string(name)));
  const core::SharedText* s = v->if_string();
  if (s == nullptr) return unexpected(TemplateError::parameter_type_mismatch(std::string(name)));
  return s->view();
}

// One pass over the original text: a parameter's value is copied in verbatim and never
// scanned again, so a value holding "{{other}}" cannot pull in another parameter. Only a
// placeholder written exactly as "{{name}}" is replaced; one with blanks inside the braces
// must still name a string parameter but stays as written.
Result<core::Value, TemplateError> interpolate(std::string_view text, const core::ValueMap& params) {
  // With x = "1" and y = "2", "a{{x}}b{{ y }}" becomes "a1b{{ y }}".
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(kClose, open + kOpen.size());
    // pos has not moved past the unclosed "{{", so the final append copies it and the rest of the
    // text as written.
    if (close == std::string_view::npos) break;
    const std::string_view raw = text.substr(open + kOpen.size(), close - open - kOpen.size());
    const std::string_view name = trim_unicode_whitespace(raw);
    out.append(text.substr(pos, open - pos));
    // Advancing pos before the branches lets them copy the whole placeholder, braces included, as
    // the range from open to pos.
    pos = close + kClose.size();
    if (name.empty()) {
      out.append(text.substr(open, pos - open));
      continue;
    }
    auto value = string_parameter(params, name);
    if (!value) return unexpected(std::move(value.error()));
    // Equal sizes mean that trimming removed nothing, so the placeholder was written without
    // blanks.
    if (raw.size() == name.size()) {
      out.append(*value);
    } else {
      out.append(text.substr(open, pos - open));
    }
  }
  out.append(text.substr(pos));
  return core::Value::from_string(std::move(out));
}

Result<core::Value, TemplateError> substitute(const core::Value& value, const core::ValueMap& params) {
  if (const auto* s = value.if_string()) {
    const std::string_view text = s->view();
    const std::string_view trimmed = trim_unicode_whitespace(text);
    // More than four characters means that there is something between the braces. Blanks around
    // and inside them are allowed here: " {{ n }} " with n = 5 yields the integer 5, with no
    // surrounding blanks.
    if (trimmed.size() > 4 && trimmed.starts_with(kOpen) && trimmed.ends_with(kClose)) {
      const std::string_view inner = trimmed.substr(2, trimmed.size() - 4);
      const std::string_view name = trim_unicode_whitespace(inner);
      // "{{a}} and {{b}}" also starts and ends with the markers, but its inner part "a}} and {{b"
      // holds another "{{", so it is left to interpolate.
      if (inner.find(kOpen) == std::string_view::npos && !name.empty()) {
        const core::Value* v = params.find(name);
        if (v == nullptr) return unexpected(TemplateError::missing_parameter(std::string(name)));
        return *v;
      }
    }
    if (text.find(kOpen) == std::string_view::npos) return value;
    return interpolate(text, params);
  }
  if (const auto* a = value.if_array()) {
    core::Array out;
    out.reserve(a->size());
    for (const auto& element : *a) {
      auto v = substitute(element, params);
      // The first failing element ends the walk, and the partly built array is dropped.
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return core::Value(std::move(out));
  }
  if (const auto* o = value.if_object()) {
    core::ValueMap::Entries entries;
    entries.reserve(o->size());
    for (const auto& [key, member] : *o) {
      auto v = substitute(member, params);
      if (!v) return v;
      entries.emplace_back(key, std::move(*v));
    }
    return core::Value(core::ValueMap::from_entries(std::move(entries)));
  }
  return value;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) { return core::utf8::trim_white_space(text); }

// Pairs the markers from left to right as interpolate does: "{{b}} {{ b }} {{}}" yields b twice
// and nothing for the empty pair.
std::vector<std::string> extract_placeholders(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) break;
    const std::string_view name = trim_unicode_whitespace(text.substr(open + 2, close - open - 2));
    if (!name.empty()) names.emplace_back(name);
    pos = close + kClose.size();
  }
  return names;
}

std::string TemplateError::message() const {
  if (kind_ == Kind::MissingParameter) return "missing parameter: " + name_;
  return fmt::format("parameter type mismatch for '{}': expected string for string interpolation", name_);
}

std::string TemplateError::debug() const {
  return fmt::format("{} {{ name: {} }}", kind_ == Kind::MissingParameter ? "MissingParameter" : "ParameterTypeMismatch",
                     core::text_forms::string_debug(name_));
}

std::vector<std::string> WorkflowTemplate::parameters() const {
  std::vector<std::string> names;
  for (const auto& node : definition.nodes) {
    for (const auto& [key, value] : node.config) collect(value, names);
  }
  // std::unique removes only neighbouring repeats, so the names must be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<WorkflowDefinition, TemplateError> WorkflowTemplate::instantiate(const core::ValueMap& params) const {
  // Works on a copy, so the template's own defaults stay as they are for the next call.
  core::ValueMap merged = defaults;
  for (const auto& [key, value] : params) merged.insert(key, value);
  // The result is filled member by member, so a new member of WorkflowDefinition that instances
  // need must be copied here too, or it is left at its default without an error.
  WorkflowDefinition out;
  out.version = definition.version;
  out.nodes.reserve(definition.nodes.size());
  for (const auto& node : definition.nodes) {
    core::ValueMap::Entries entries;
    entries.reserve(node.config.size());
    for (const auto& [key, value] : node.config) {
      auto v = substitute(value, merged);
      if (!v) return unexpected(std::move(v.error()));
      entries.emplace_back(key, std::move(*v));
    }
    // The type name and node id are copied as written; a placeholder in them is not replaced.
    out.nodes.push_back(NodeDefinition{node.type_name, node.node_id, core::ValueMap::from_entries(std::move(entries))});
  }
  out.connections = definition.connections;
  out.enable_cycles = definition.enable_cycles;
  return out;
}

// json_record in the header decides what the text must hold: the definition is required, the other
// three members may be absent.
Result<WorkflowTemplate, core::json::Error> WorkflowTemplate::from_json(std::string_view text) {
  return core::json::read<WorkflowTemplate>(text);
}

std::string WorkflowTemplate::to_json() const {
  std::string out = "{\"definition\":";
  definition.write_json(out);
  out += ",\"defaults\":";
  core::json::write(out, core::Value(defaults));
  out += ",\"name\":";
  core::json::write_string(out, name);
  out += ",\"description\":";
  core::json::write_string(out, description);
  out += '}';
  return out;
}

}  // namespace verided::workflow
