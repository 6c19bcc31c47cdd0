// Fuzzes the reader of WebAssembly plugin manifests. Any text must be read or refused
// with a manifest error (an ABI mismatch for another ABI version), never crash; a manifest
// that reads has a name, a version and the host's ABI version, and written as JSON it reads
// back to the same manifest and is written the same again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velder/plugins/plugin_manifest.hpp"

using namespace verided::velder;

namespace {

[[noreturn]] void fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = PluginManifest::deserialize(text);
  if (!first) {
    const PluginError::Kind kind = first.error().kind;
    if (kind != PluginError::Kind::Manifest && kind != PluginError::Kind::AbiMismatch) fail();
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
