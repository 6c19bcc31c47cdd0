// PlatformNode: facts of the machine and process running the workflow: operating system,
// architecture, family, processor counts, file suffixes, and the value of one environment
// variable. Any variable may be asked for; the value goes only into the output, never into
// a log or an error.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::edge {
namespace platform_node {

using builtin::Describe;
using builtin::make_params;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using Kind = workflow::ParamType::Kind;

// Linux-only calls such as sched_getaffinity below tie the code to this system, so the name,
// family and suffixes are compile-time constants and nothing is looked up for them at run time.
constexpr std::string_view kOs = "linux";
constexpr std::string_view kFamily = "unix";
constexpr std::string_view kExeSuffix = "";
constexpr std::string_view kDllSuffix = ".so";
#if defined(__x86_64__)
// The compiler's target macros pick the name, so it describes the build, not the host: a 32-bit
// x86 build running on a 64-bit kernel still gives "x86". A target that matches no branch, 32-bit
// RISC-V among them, gives "unknown".
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#elif defined(__powerpc64__)
constexpr std::string_view kArch = "powerpc64";
#elif defined(__s390x__)
constexpr std::string_view kArch = "s390x";
#else
constexpr std::string_view kArch = "unknown";
#endif

// The enumerators must stay in the order of the "operation" words in platform_settings:
// platform_facts casts the word's index straight to this type. "cpus" is the fourth word, index 3,
// and so Cpus.
enum class Operation { Info, Os, Arch, Cpus, Env };

// Any variable may be named; its value goes only into the output.
const workflow::NodeSettings& platform_settings() {
  using settings::SettingKind;
  // env_var is not marked required because the env operation alone reads it; platform_facts
  // demands it at that point.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: info, os, arch, cpus, env",
       .required = true,
       .words = {"info", "os", "arch", "cpus", "env"}},
      {.key = "env_var", .kind = SettingKind::Text, .description = "Environment variable name for env operation"},
  }};
  return declared;
}

// The short form lists just three keys; the described one is the union over the operations. No
// single operation fills them all: info leaves out "value", and each of the others gives one key.
std::vector<workflow::ParamDef> platform_outputs(Describe describe) {
  if (describe == Describe::No)
    return make_params({{"os", Kind::String, false}, {"arch", Kind::String, false}, {"cpus", Kind::Integer, false}},
                       describe);
  return make_params({{"os", Kind::String, false, std::nullopt, "Operating system name"},
                      {"arch", Kind::String, false, std::nullopt, "CPU architecture"},
                      {"family", Kind::String, false, std::nullopt, "OS family (unix, windows)"},
                      {"cpus", Kind::Integer, false, std::nullopt, "Number of available CPUs"},
                      {"exe_suffix", Kind::String, false, std::nullopt, "Executable file suffix"},
                      {"dll_suffix", Kind::String, false, std::nullopt, "Dynamic library suffix"},
                      {"value", Kind::String, false, std::nullopt, "Environment variable value"}},
                     describe);
}

// The logical processors the machine has online, at least 1.
std::int64_t machine_processors() {
  // sysconf answers -1 when it cannot tell, and that becomes 1.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

// The processors this process may run on (its affinity mask), at least 1.
std::int64_t available_processors() {
  // Pid 0 asks about the calling thread. With eight processors online and an affinity mask of two,
  // this gives 2 where machine_processors gives 8. A failed call counts as 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// The variable's value now; empty when unset or not valid UTF-8.
std::string environment_value(const std::string& name) {
  // getenv points into the process environment, so the text is copied before it is checked and
  // returned.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return {};
  std::string text(value);
  // An unset variable, an empty one and one with invalid bytes all look the same to the caller: an
  // empty string.
  return core::utf8::is_valid(text) ? text : std::string();
}

// "cpus" is the online count here, whereas the cpus operation answers from the affinity mask, so
// the two can differ within one process.
ValueMap info() {
  ValueMap out;
  out.insert("os", Value::from_str(kOs));
  out.insert("arch", Value::from_str(kArch));
  out.insert("family", Value::from_str(kFamily));
  out.insert("cpus", Value(machine_processors()));
  out.insert("exe_suffix", Value::from_str(kExeSuffix));
  out.insert("dll_suffix", Value::from_str(kDllSuffix));
  return out;
}

ValueMap one(std::string_view key, Value value) {
  ValueMap out;
  out.insert(key, std::move(value));
  return out;
}

// Every setting comes from `now`, which is taken by value and so lives in the coroutine frame as
// long as the body runs; the construction-time values and the inputs are ignored.
async::Task<NodeResult> platform_facts(const settings::Values&, settings::Values now, ValueMap) {
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Info:
      co_return info();
    case Operation::Os:
      co_return one("os", Value::from_str(kOs));
    case Operation::Arch:
      co_return one("arch", Value::from_str(kArch));
    case Operation::Cpus:
      co_return one("cpus", Value(available_processors()));
    case Operation::Env:
      break;
  }
  // The env case breaks out to here, so the early return for a missing name sits outside the
  // switch and every path ends in a co_return.
  VERIDED_CO_TRY(name, required_text(now, "env_var"));
  co_return one("value", Value::from_string(environment_value(*name)));
}

}  // namespace platform_node

std::unique_ptr<workflow::NodeFactory> platform_factory() {
  using namespace platform_node;
  return builtin::declared_function_factory(catalogue::row("PlatformNode", "edge"), platform_settings(),
                                            &platform_outputs, &platform_facts);
}

}  // namespace verided::nodes::edge
