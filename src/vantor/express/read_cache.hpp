// The express read cache: keys of one read by primary key and the database identity that
// opens every key. The entries live in the engine's query cache backend
// (vantor/cache/in_memory.hpp).
//
// Every key segment is percent-escaped (":" as "%3A", "%" as "%25") before it is joined
// with ":", so a tenant id or record key that contains ":" can never spell another
// tenant's or another model's key, and a model invalidation that matches ":<model>:"
// cannot straddle segments.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/cache/in_memory.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::express::read_cache {

// "db" and 16 lower-case hex digits of SHA-256 over the URL without credentials and
// fragment, the scheme lower-cased. The query string is kept, credentials removed from it,
// so two databases that differ only in their parameters never share entries;
// "db_unnormalizable" when an "@" survives.
std::string database_identity(std::string_view url);

// "%" as "%25", ":" as "%3A".
std::string escape_segment(std::string_view segment);

struct CacheKey {
  std::string identity;
  std::optional<std::string> tenant;
  std::string model;
  std::string operation;
  std::string record;

  // "vantor:v3:{identity}:[{tenant}:]{model}:{operation}:{record}", every segment escaped.
  std::string text() const;
};

// The tenant goes into the key only for a multi-tenant model, which must have one.
Result<CacheKey, VantorError> build_key(std::string_view identity, const model::ModelDefinition& model,
                                        std::string_view operation, std::string_view record,
                                        const std::optional<std::string>& tenant);

// The text of the key build_key makes, rendered without the key's own copies of its
// segments: what a read looks the cache up by.
Result<std::string, VantorError> build_key_text(std::string_view identity, const model::ModelDefinition& model,
                                                std::string_view operation, std::string_view record,
                                                const std::optional<std::string>& tenant);

// What every key text of a model without tenants starts with for one operation: the text
// up to its record segment, which key_text_under completes.
std::string untenanted_key_head(std::string_view identity, std::string_view model, std::string_view operation);
std::string key_text_under(std::string_view head, std::string_view record);
// The same text appended to `out`.
void append_key_text_under(std::string& out, std::string_view head, std::string_view record);

// Whether a key text carries exactly this identity and tenant right after its version
// segment (the proof a cached read gives of its tenant scope).
bool key_proves_tenant(std::string_view key_text, std::string_view identity, std::string_view tenant);

// The express read cache is the engine's query cache backend.
using InMemoryCacheBackend = cache::InMemoryCacheBackend;

// What a key of the model (and of the tenant, when given) contains, escaped as keys are:
// ":<tenant>:<model>:" or ":<model>:".
std::string model_pattern(std::string_view model, const std::optional<std::string>& tenant);

}  // namespace verided::vantor::express::read_cache
