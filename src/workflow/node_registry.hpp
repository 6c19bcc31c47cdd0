// NodeRegistry: the map from node type name to its factory. First wins: a name, once
// registered, keeps its factory for the life of the registry. Filled before use, then
// only read: lookups and creations may run from several threads at once; registration
// needs exclusive access.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/text_hash.hpp"
#include "workflow/node.hpp"

namespace verided::workflow {

// The refusal of a second registration under one type name.
class RegisterError final : public ChainedError {
 public:
  explicit RegisterError(std::string type_name) : type_name_(std::move(type_name)) {}
  const std::string& type_name() const { return type_name_; }
  std::string message() const override;
  std::string debug() const override;

 private:
  std::string type_name_;
};

// The refusal's name where callers speak of a duplicate node type.
using DuplicateNodeType = RegisterError;

class NodeRegistry {
 public:
  NodeRegistry() = default;
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  // Files the factory under its metadata's type name, unless that name is taken.
  Result<void, RegisterError> register_factory(std::unique_ptr<NodeFactory> factory);

  // The metadata registered under exactly this name (case-sensitive), or nullptr.
  const NodeMetadata* has_type(std::string_view type_name) const;

  // The registered names, in no defined order.
  std::vector<std::string_view> list_types() const;

  // A configured instance of the named type; an unknown name is an Internal node error.
  Result<std::unique_ptr<Node>, NodeError> create(std::string_view type_name, core::ValueMap config) const;

  std::size_t size() const { return factories_.size(); }

 private:
  std::unordered_map<std::string, std::unique_ptr<NodeFactory>, core::TextHash, std::equal_to<>> factories_;
};

}  // namespace verided::workflow
