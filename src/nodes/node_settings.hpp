// The one reader of a node type's declared settings (workflow/node_settings.hpp): when a node
// is made it refuses any configuration key the type does not declare (with "did you mean"),
// and reads every declared key that is given; when the node runs it reads the settings its
// inputs carry. Each kind goes through the shared readers of node_config: absent or null
// takes the default, the right kind is read, any other value is refused naming the key and
// both kinds; a word is folded and matched against the known words. Nodes take typed values
// from the result and compare nothing by hand. Pure functions and immutable values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"
#include "workflow/node_settings.hpp"

namespace verided::nodes::settings {

using workflow::NodeSettings;
using workflow::SettingDef;
using workflow::SettingKind;
using workflow::SettingRead;

// The values a node read, one per declared setting that was given or has a default, each
// already of its kind (a word as the known word it read as; an object of declared members as
// the members read, each given one or its default). A port of any kind, an array, and a
// free-form object read at run time are judged but not kept: the node takes them from its
// inputs. Asking for a key that has no value, or in another kind than declared, is a
// programming error: it aborts.
class Values {
 public:
  bool has(std::string_view key) const;
  const core::Value& value(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  bool flag(std::string_view key) const;
  const core::SharedText& text(std::string_view key) const;
  // The word's position in the declared words.
  std::size_t word(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const core::ValueMap& object(std::string_view key) const;
  const core::Array& array(std::string_view key) const;
  // An object of declared members, read as its declaration reads it.
  const Values& members(std::string_view key) const;
  // The same for a setting that may have no value: none (or no texts) when it has none.
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::vector<std::string> texts_or_none(std::string_view key) const;

  void set(std::string_view key, core::Value value, std::size_t word_position = 0,
           std::shared_ptr<const Values> members = nullptr);
  // Takes `from`'s value of `key` (which it has) with its word position and members.
  void carry(const Values& from, std::string_view key);

 private:
  struct Extra {
    std::string key;
    std::size_t word_position = 0;
    std::shared_ptr<const Values> members;
  };
  const Extra* extra(std::string_view key) const;

  core::ValueMap values_;
  std::vector<Extra> extras_;
};

// The text of a setting a run needs though its declaration leaves it optional (needed by
// one operation only): MissingInput naming the key when it has no value.
Result<std::string, workflow::NodeError> required_text(const Values& values, std::string_view key);

// Refuses a configuration key the declaration does not hold (UnknownParameters naming the type,
// the keys, every declared key and the nearest one), unless the declaration is open or the
// configuration sets `allow_unknown_config_keys` to exactly true (any other value of that key
// is refused).
Result<void, workflow::NodeError> check_keys(std::string_view type_name, const NodeSettings& settings,
                                             const core::ValueMap& config);

// When a node is made: the key check, then every declared setting the configuration gives, in
// declaration order (the first refusal is returned), then a required setting read only at
// construction that has no value is MissingInput. The result holds the settings read at
// construction (or both), each given value or its default.
Result<Values, workflow::NodeError> read_when_made(std::string_view type_name, const NodeSettings& settings,
                                                   const core::ValueMap& config);

// When a node runs: every setting read at run time (or both) from its inputs, in declaration
// order. An absent or null one takes `made`'s value when it has one, else its default; a
// required one without a value is MissingInput (a port of any kind has one when present,
// null included).
Result<Values, workflow::NodeError> read_when_run(const NodeSettings& settings, const core::ValueMap& inputs,
                                                  const Values* made = nullptr);

// `metadata` with its inputs and `config` list made from the declaration (without
// descriptions), which it then carries as `settings`.
workflow::NodeMetadata declared(workflow::NodeMetadata metadata, NodeSettings settings);

// The registered metadata of a declared built-in type.
workflow::NodeMetadata declared_metadata(std::string_view type_name, std::string_view description,
                                         std::string_view category, std::vector<std::string> tags,
                                         NodeSettings settings, std::vector<workflow::ParamDef> outputs,
                                         std::string_view version = "0.1.0");

}  // namespace verided::nodes::settings
