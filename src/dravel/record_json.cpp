/*
 * Turns record values into JSON trees, text, digests and files. A record is assembled through the
 * chained add calls of OrderedObject and released by take(). From that tree, pretty_text gives the
 * form that is stored, while canonical_hash_hex hashes a sorted copy, so the order of the adds
 * shapes the file but not the digest. The file routines report failures as error values, and the
 * listing has a lenient mode that swallows them.
 */
#include "dravel/record_json.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/json/writer.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/unique_fd.hpp"
#include "dravel/identifier.hpp"
#include "vrix/canonical.hpp"

namespace verided::dravel {

// Appends without looking for an existing key, so a caller must add each key once. Returns the
// builder itself so that calls can be chained.
OrderedObject& OrderedObject::add(std::string_view key, Json value) {
  object_.as_object().members_unchecked().emplace_back(std::string(key), std::move(value));
  return *this;
}

OrderedObject& OrderedObject::add_text(std::string_view key, std::string_view text) {
  return add(key, Json(std::string(text)));
}

// An absent text still writes its key, with null, so the set of keys in a record does not depend
// on which values are present.
OrderedObject& OrderedObject::add_optional_text(std::string_view key, const std::optional<std::string>& text) {
  return add(key, text ? Json(*text) : Json());
}

OrderedObject& OrderedObject::add_texts(std::string_view key, const std::vector<std::string>& texts) {
  return add(key, text_array(texts));
}

// Absent and empty stay distinct: no list gives null, an empty list gives [], and the two hash
// differently.
OrderedObject& OrderedObject::add_optional_texts(std::string_view key,
                                                 const std::optional<std::vector<std::string>>& texts) {
  return add(key, texts ? text_array(*texts) : Json());
}

OrderedObject& OrderedObject::add_float(std::string_view key, std::optional<double> value) {
  return add(key, float_value(value));
}

OrderedObject& OrderedObject::add_time(std::string_view key, core::UtcNanos at) {
  return add(key, Json(time_text(at)));
}

OrderedObject& OrderedObject::add_optional_time(std::string_view key, const std::optional<core::UtcNanos>& at) {
  return add(key, at ? Json(time_text(*at)) : Json());
}

// Moves the tree out by value, so the result outlives a temporary builder; the builder is not
// meant to be used afterwards.
Json OrderedObject::take() { return std::move(object_); }

Json text_array(const std::vector<std::string>& texts) {
  Json::Array array;
  array.reserve(texts.size());
  for (const std::string& t : texts) array.emplace_back(t);
  return Json(std::move(array));
}

// JSON has no spelling for NaN or the infinities, so they share null with an absent value and
// cannot be told apart when read back.
Json float_value(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return Json();
  return Json(*value);
}

std::string time_text(core::UtcNanos at) { return core::iso8601_z(core::UtcTime::from(at)); }

std::string pretty_text(const Json& tree) { return core::json::to_pretty_text(tree); }

// Rebuilds the tree recursively. Arrays keep their element order, since it carries meaning; only
// object members move. For example {"b":1,"a":[{"d":1,"c":2}]} becomes
// {"a":[{"c":2,"d":1}],"b":1}.
Json sorted_tree(const Json& tree) {
  if (const auto* array = tree.if_array()) {
    Json::Array copy;
    copy.reserve(array->size());
    for (const Json& element : *array) copy.push_back(sorted_tree(element));
    return Json(std::move(copy));
  }
  if (const auto* object = tree.if_object()) {
    std::vector<Json::Member> members;
    members.reserve(object->size());
    for (const auto& [key, value] : object->members()) members.emplace_back(key, sorted_tree(value));
    return Json(core::json::JsonObject::from_members(std::move(members)));
  }
  return tree;
}

std::string canonical_hash_hex(const Json& tree) {
  // The record trees are a few levels deep, far below the canonical writer's depth limit.
  auto text = vrix::canonical::canonicalize(sorted_tree(tree));
  return core::sha256_hex(text ? *text : std::string());
}

DravelResult<std::string> read_file_bytes(const std::filesystem::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno must be taken before another system call can overwrite it.
  if (!fd) return unexpected(DravelError::io(std::error_code(errno, std::generic_category())));
  std::string bytes;
  char block[1 << 14];
  while (true) {
    // A read may return fewer bytes than asked for, so only a result of 0 means the end of the
    // file. A 40000-byte file needs at least three reads with data, then the one that returns 0.
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    // A signal interrupted the read before it delivered data; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(DravelError::io(std::error_code(errno, std::generic_category())));
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return bytes;
}

DravelResult<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  // A bare name such as "a.json" is refused, while "./a.json" has a parent and passes.
  if (!path.has_parent_path()) return unexpected(DravelError::io(std::string("path has no parent directory")));
  auto written =
      core::write_file_atomic(path.string(), bytes, {.exclusive = false, .temp_name = core::AtomicTempName::Hidden});
  if (!written) return unexpected(DravelError::io(written.error().detail));
  return {};
}

DravelResult<Json> read_json_value_file(const std::filesystem::path& path) {
  VERIDED_TRY(bytes, read_file_bytes(path));
  return parse_record<Json>(*bytes);
}

DravelResult<std::vector<std::filesystem::path>> list_json_files(const std::filesystem::path& dir, bool lenient) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // A missing directory counts as empty even in strict mode. A path that names something other
    // than a directory leaves ec clear and also gives an empty list.
    if (ec && !lenient && ec != std::errc::no_such_file_or_directory) return unexpected(DravelError::io(ec));
    return files;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (lenient) return files;
    return unexpected(DravelError::io(ec));
  }
  // increment reports through ec instead of throwing, and a failed step turns the iterator into
  // the end iterator.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (has_json_extension(name)) files.push_back(it->path());
  }
  // The loop can end through its own condition after a failed step, so the error has to be tested
  // here too. A lenient listing that broke off returns the paths gathered so far.
  if (ec && !lenient) return unexpected(DravelError::io(ec));
  return files;
}

// Takes the ids by value because it sorts them in place. The ids b, a, b are hashed as a, b, b
// with a line feed between neighbours and none at the end; an empty list hashes the empty string.
std::string id_set_digest(std::vector<std::string> ids) {
  std::stable_sort(ids.begin(), ids.end());
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) joined += '\n';
    joined += ids[i];
  }
  return core::sha256_hex(joined);
}

std::string planned_revocations_hash(std::vector<std::string> ids) { return id_set_digest(std::move(ids)); }

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Bytes of multi-byte UTF-8 characters never equal these five characters and pass through
// unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#x27;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '#' || c == '`' || c == '|') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace verided::dravel
