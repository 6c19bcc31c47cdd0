// Fuzzes the reader of WebAssembly plugin manifests. Any text must be read or refused
// with a manifest error, never crash; an ABI mismatch only for a text that declares an ABI
// version other than the host's, by key or by place, wherever the generic JSON reader reads
// the text (it refuses some that the manifest reader takes, such as a number beyond double
// range in a member the manifest skips); a manifest that reads has a name, a version and
// the host's ABI version, and written as JSON it reads back to the same manifest and is
// written the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "velder/plugins/plugin_manifest.hpp"

using namespace verided::velder;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// The position of "abi_version" in a manifest written as an array (fields in order).
constexpr std::size_t kAbiVersionPosition = 3;

// Whether the text, read by the generic JSON reader as a manifest object or array, declares
// a number other than the host's as its ABI version; none when that reader refuses the text.
std::optional<bool> declares_other_abi(std::string_view text) {
  auto doc = verided::core::json::parse(text);
  if (!doc) return std::nullopt;
  const verided::core::json::Json* abi = doc->find("abi_version");
  if (const auto* fields = doc->if_array(); fields != nullptr && fields->size() > kAbiVersionPosition)
    abi = &(*fields)[kAbiVersionPosition];
  if (abi == nullptr || !abi->is_number()) return false;
  if (const auto* u = abi->if_uint()) return *u != kHostAbiVersion;
  if (const auto* i = abi->if_int()) return *i != static_cast<std::int64_t>(kHostAbiVersion);
  return abi->as_float() != static_cast<double>(kHostAbiVersion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = PluginManifest::deserialize(text);
  if (!first) {
    const PluginError::Kind kind = first.error().kind;
    if (kind != PluginError::Kind::Manifest && kind != PluginError::Kind::AbiMismatch) fail();
    if (kind == PluginError::Kind::AbiMismatch && declares_other_abi(text) == false) fail();
    return 0;
  }
  if (first->name.empty() || first->version.empty() || first->abi_version != kHostAbiVersion)
    fail();
  const std::string written = first->to_json();
  auto second = PluginManifest::deserialize(written);
  if (!second || !(*second == *first)) fail();
  if (second->to_json() != written) fail();
  return 0;
}
