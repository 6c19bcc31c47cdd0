// The node library's catalogue: one row per registration, in registration order, with
// the metadata columns every entry shares (type name, category, description, tags) and
// how its factory makes a node. Node families build their registered metadata from their
// row, so the catalogue is the one place these texts live. Immutable data; safe from any
// thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "workflow/node.hpp"

namespace verided::nodes::catalogue {

// What an entry's factory does with the configuration.
enum class CreateForm {
  WithConfig,            // the constructor reads (and may refuse) the configuration
  WithoutConfig,         // the configuration is dropped unread; creation cannot fail
  BackendWithConfig,     // the registration's shared backend, and the configuration
  BackendWithoutConfig,  // the shared backend alone; creation cannot fail
  SettingsAtCreation,    // the factory reads its settings itself
};

struct Row {
  int number;  // 1-based, in registration order
  int step;    // the registration step that files it
  std::string_view type_name;
  std::string_view category;
  std::string_view description;
  std::string_view tags;  // comma-separated
  CreateForm form;
};

inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAuthor = "Verided Authors";

// The 121 rows.
std::span<const Row> rows();

// The row of a type in a category (two categories each have a `TokenGenerationNode`).
// Every caller names a row that exists; anything else is a programming error and aborts.
const Row& row(std::string_view type_name, std::string_view category);

// The row's tags, in order.
std::vector<std::string> tags(const Row& row);

// The registered metadata of a row's type, with the type's declared lists.
workflow::NodeMetadata metadata(const Row& row, std::vector<workflow::ParamDef> inputs,
                                std::vector<workflow::ParamDef> outputs);

// A catalogue entry: its metadata and the operation that makes a configured node. The
// create operation must be safe to call from several threads at once.
class Factory final : public workflow::NodeFactory {
 public:
  using Create = std::function<Result<std::unique_ptr<workflow::Node>, workflow::NodeError>(core::ValueMap)>;
  Factory(workflow::NodeMetadata metadata, Create create)
      : workflow::NodeFactory(std::move(metadata)), create_(std::move(create)) {}

  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    return create_(std::move(config));
  }

 private:
  Create create_;
};

}  // namespace verided::nodes::catalogue
