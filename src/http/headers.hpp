// Headers: the header fields of an HTTP request or response, in the order they
// were added, with case-insensitive look-up by name. A plain value; not safe for
// concurrent modification.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verided::http {

struct Header {
  std::string name;
  std::string value;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> fields) : fields_(fields) {}

  // Room for `n` fields in all, so that adding them allocates once.
  void reserve(std::size_t n) { fields_.reserve(n); }
  // Appends a field; earlier fields of the same name stay.
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string name, std::string value);
  // Removes every field of that name.
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Header> fields_;
};

// An HTTP token (RFC 9110): what a method or a header name must be.
bool is_token(std::string_view s);

// ASCII case-insensitive equality, as header names compare.
bool iequals(std::string_view a, std::string_view b);

}  // namespace verided::http
