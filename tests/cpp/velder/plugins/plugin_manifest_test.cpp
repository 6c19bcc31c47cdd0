// The plugin manifest reader (object and positional forms, field errors with positions,
// validation against the host ABI), its writer and the plugin error texts.
#include <gtest/gtest.h>

#include <string>

#include "velder/plugins/plugin_manifest.hpp"

using namespace verided::velder;
using Kind = PluginError::Kind;

namespace {

// Holds just the keys a manifest cannot leave out. Other tests edit this text in place: they look
// for "abi_version":1 exactly as written and insert before the last character, so it must keep
// that spelling and end with the closing brace.
constexpr std::string_view kMinimal =
    R"({"name":"p","version":"1.0.0","description":"","abi_version":1,"inputs":[],"outputs":[]})";

// If the manifest is accepted after all, the test is marked as failed and an empty string comes
// back, because there is no error to read from a successful result.
std::string error_text(std::string_view json) {
  auto r = PluginManifest::deserialize(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? std::string() : r.error().to_string();
}

// With a start position of 0, rfind can match only at the very beginning, so this is a prefix test
// without a scan of the whole string.
bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Limits that were left out are read as empty optionals but written as explicit nulls, and the
// capabilities are written out with everything off.
TEST(PluginManifest, MinimalManifestTakesDefaultsAndWritesEveryKey) {
  auto m = PluginManifest::deserialize(kMinimal);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_FALSE(m->memory_limit_bytes.has_value());
  EXPECT_FALSE(m->fuel_limit.has_value());
  EXPECT_EQ(m->wasi_capabilities, WasiCapabilities{});
  EXPECT_EQ(m->to_json(),
            R"({"name":"p","version":"1.0.0","description":"","abi_version":1,"inputs":[],)"
            R"("outputs":[],"memory_limit_bytes":null,"fuel_limit":null,"wasi_capabilities":)"
            R"({"filesystem":false,"network":false,"env_vars":[],"clock":false}})");
}

// The values are ones a careless writer or reader would change: quotes, a newline, a tab and a
// non-ASCII character in strings, a memory limit of 0 that must not turn into "absent", and the
// largest 64-bit unsigned number, which a double cannot hold exactly.
TEST(PluginManifest, RoundTripKeepsEveryField) {
  PluginManifest m;
  m.name = "resize \"img\"";
  m.version = "2.1.0";
  m.description = "line\nbreak \xc3\xa9";
  m.inputs = {{"src", "String", true, "source\tpath"}, {"w", "Integer", false, std::nullopt}};
  m.outputs = {{"out", "Object", false, std::nullopt}};
  m.memory_limit_bytes = 0;
  m.fuel_limit = 18446744073709551615ull;
  m.wasi_capabilities = {true, false, {"HOME", "P\"ATH"}, true};
  auto back = PluginManifest::deserialize(m.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
}

TEST(PluginManifest, ReadingFailuresNameTheFieldAndPosition) {
  struct Case {
    std::string json;
    std::string text;
  };
  // Most texts are prefixes that stop before the position, which the loop checks separately. Keys
  // are case-sensitive: "Name" is skipped as unknown, so `name` is reported as missing. An array
  // is read as the positional form, so one element is a length error and not a type error.
  const std::vector<Case> cases{
      {"{}", "plugin manifest error: invalid manifest JSON: missing field `name` at line 1 column 2"},
      {R"({"name":"p"})", "plugin manifest error: invalid manifest JSON: missing field `version`"},
      {R"({"name":"p","name":"p"})", "plugin manifest error: invalid manifest JSON: duplicate field `name`"},
      {R"(["p"])",
       "plugin manifest error: invalid manifest JSON: invalid length 1, expected struct "
       "PluginManifest with 9 elements"},
      {R"({"name":"p","version":"1","description":"","abi_version":1,"inputs":[{"name":"a"}],"outputs":[]})",
       "plugin manifest error: invalid manifest JSON: missing field `param_type`"},
      {R"({"Name":"p"})", "plugin manifest error: invalid manifest JSON: missing field `name`"},
  };
  for (const auto& c : cases) {
    const auto text = error_text(c.json);
    EXPECT_TRUE(starts_with(text, c.text)) << text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
  // A negative number, a fraction and 2 to the power 32, which is one more than an unsigned 32-bit
  // integer can hold.
  for (std::string bad : {"-1", "1.5", "4294967296"}) {
    std::string json(kMinimal);
    // The 15 characters replaced are the key with its quotes, the colon and the digit 1.
    json.replace(json.find("\"abi_version\":1"), 15, "\"abi_version\":" + bad);
    EXPECT_TRUE(starts_with(error_text(json), "plugin manifest error: invalid manifest JSON: ")) << bad;
  }
  std::string trailing(kMinimal);
  EXPECT_TRUE(starts_with(error_text(trailing + " x"), "plugin manifest error: invalid manifest JSON: "));
  std::string with_null_caps(kMinimal);
  // The insertion lands just before the closing brace. Null is refused here, although the two
  // limits accept it as "not set": capabilities are either left out or given as an object.
  with_null_caps.insert(with_null_caps.size() - 1, ",\"wasi_capabilities\":null");
  EXPECT_TRUE(starts_with(error_text(with_null_caps), "plugin manifest error: invalid manifest JSON: "));
}

// The outer object counts as a level too, so 126 brackets make 127 levels and pass, while 127
// brackets make 128 and fail. The key is unknown and its value is thrown away, yet the limit still
// applies while skipping it.
TEST(PluginManifest, NestingIsLimitedEvenInSkippedValues) {
  auto nested = [](int depth) {
    std::string json(kMinimal);
    json.insert(json.size() - 1, ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']'));
    return json;
  };
  EXPECT_TRUE(PluginManifest::deserialize(nested(126)).has_value());
  EXPECT_NE(error_text(nested(127)).find("recursion limit exceeded"), std::string::npos);
}

// With both strings empty the name is reported, so it is checked before the version. Only
// emptiness counts: a name of one space is accepted. The ABI version has to equal the host's, so 0
// is a mismatch just as 2 is.
TEST(PluginManifest, ValidationAfterReading) {
  auto with = [](std::string name, std::string version, std::string abi) {
    return R"({"name":")" + name + R"(","version":")" + version +
           R"(","description":"","abi_version":)" + abi + R"(,"inputs":[],"outputs":[]})";
  };
  EXPECT_EQ(error_text(with("", "", "1")), "plugin manifest error: manifest 'name' must not be empty");
  EXPECT_EQ(error_text(with("p", "", "1")), "plugin manifest error: manifest 'version' must not be empty");
  EXPECT_TRUE(PluginManifest::deserialize(with(" ", "1", "1")).has_value());
  EXPECT_EQ(error_text(with("p", "1", "2")),
            "plugin ABI mismatch: plugin ABI version 2 does not match host version 1");
  auto zero = PluginManifest::deserialize(with("p", "1", "0"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, Kind::AbiMismatch);
}

TEST(PluginManifest, OptionalFormsAndUnknownKeys) {
  // Mixes the forms in one manifest: the input is an object without `required`, which then
  // defaults to false, and the output is an array read in field order, with `true` as its third
  // element.
  auto m = PluginManifest::deserialize(
      R"({"author":{"deep":[1,{"x":null}]},"name":"p","version":"1","description":"d",)"
      R"("abi_version":1,"inputs":[{"name":"a","param_type":"String","description":null}],)"
      R"("outputs":[["b","Object",true]],"memory_limit_bytes":null,"wasi_capabilities":{}})");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_FALSE(m->inputs[0].required);
  EXPECT_FALSE(m->inputs[0].description.has_value());
  EXPECT_TRUE(m->outputs[0].required);
  EXPECT_FALSE(m->memory_limit_bytes.has_value());
  EXPECT_EQ(m->wasi_capabilities, WasiCapabilities{});
  // Unknown keys are not kept, so reading and writing a manifest again drops them.
  EXPECT_EQ(m->to_json().find("author"), std::string::npos);

  // Six elements are enough, since the three fields after them are optional; the one-element array
  // in the failure cases stops short of the required ones.
  auto positional = PluginManifest::deserialize(R"(["p","1.0.0","d",1,[],[]])");
  ASSERT_TRUE(positional.has_value()) << positional.error().to_string();
  EXPECT_EQ(positional->name, "p");
}

TEST(PluginManifest, ErrorTextsArePrefixAndMessage) {
  const std::vector<std::pair<Kind, std::string>> prefixes{
      {Kind::Load, "plugin load failed: "},
      {Kind::Instantiation, "plugin instantiation failed: "},
      {Kind::Execution, "plugin execution failed: "},
      {Kind::Serialization, "plugin serialization error: "},
      {Kind::Manifest, "plugin manifest error: "},
      {Kind::Memory, "plugin memory limit exceeded: "},
      {Kind::Timeout, "plugin fuel exhausted (timeout): "},
      {Kind::MissingExport, "missing required WASM export: "},
      {Kind::AbiMismatch, "plugin ABI mismatch: "},
      {Kind::Io, "plugin I/O error: "},
  };
  for (const auto& [kind, prefix] : prefixes) {
    EXPECT_EQ((PluginError{kind, "m"}).to_string(), prefix + "m");
  }
  // An empty message still leaves the whole prefix, including the colon and the space at its end.
  EXPECT_EQ((PluginError{Kind::Timeout, ""}).to_string(), "plugin fuel exhausted (timeout): ");
}
