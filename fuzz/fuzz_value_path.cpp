// Fuzzes path access into values. Any document and any path must resolve, never crash; the
// empty path names the root, and a path cut at one of its dots resolves as its first part
// and then the rest from there, whenever both parts are not empty (an empty part is a key
// of its own, the empty key, so it does not compose).
//
// Input: cut at the first NUL into a JSON document and the path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/value.hpp"
#include "core/value_path.hpp"

using namespace verided::core;

namespace {

[[noreturn]] void fail() { std::abort(); }

// Cuts tried per path: each resolves the path anew, so a path of dots alone stays cheap.
constexpr std::size_t kMaxCuts = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  auto root = json::read_value(input.substr(0, nul));
  if (!root) return 0;
  const std::string_view path = input.substr(nul + 1);
  if (&get_path(*root, "") != &*root) fail();

  const Value& whole = get_path(*root, path);
  std::size_t cuts = 0;
  for (std::size_t dot = path.find('.'); dot != std::string_view::npos && cuts < kMaxCuts;
       dot = path.find('.', dot + 1), ++cuts) {
    const std::string_view head = path.substr(0, dot);
    const std::string_view tail = path.substr(dot + 1);
    if (head.empty() || tail.empty()) continue;
    if (&get_path(get_path(*root, head), tail) != &whole) fail();
  }
  return 0;
}
