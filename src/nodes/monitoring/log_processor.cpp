// LogProcessorNode: parses raw log lines (JSON objects, the nginx and Apache access-log
// line, syslog) into entries, counts the entries at error and warning level, keeps those
// that pass every filter and collects chosen fields of the kept ones.
//
// Patterns, fixed and user-supplied alike, run on the shared regex helper, so matching is
// linear in the line whatever a filter's pattern holds. The two fixed patterns compile once
// per process; a filter's pattern once per execution.
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/access_log_scan.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::monitoring {

namespace {

using builtin::Describe;
using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kLogTypeName = "LogProcessorNode";
constexpr std::string_view kLogLines = "log_lines";

// Registered without `fields_to_extract` and `extracted_fields`: those are the last of each list.
std::vector<workflow::ParamDef> log_inputs(Describe d) {
  return builtin::make_params(
      {{kLogLines, ParamType::array_of(K::String), true, std::nullopt, "Array of raw log line strings"},
       {"format", K::String, false, std::nullopt, "Log format: json, nginx, apache, syslog, custom (default: json)"},
       {"filters", ParamType::array_of(K::Object), false, std::nullopt, "Filter conditions: [{field, operator, value}]"},
       {"fields_to_extract", ParamType::array_of(K::String), false, std::nullopt,
        "Field names to extract from parsed entries"}},
      d);
}

std::vector<workflow::ParamDef> log_outputs(Describe d) {
  return builtin::make_params(
      {{"parsed_entries", ParamType::array_of(K::Object), false, std::nullopt, "Parsed and filtered log entries"},
       {"error_count", K::Integer, false, std::nullopt, "Number of entries at error level"},
       {"warning_count", K::Integer, false, std::nullopt, "Number of entries at warning level"},
       {"matched_count", K::Integer, false, std::nullopt, "Number of entries matching filters"},
       {"extracted_fields", K::Object, false, std::nullopt, "Aggregated extracted field values"}},
      d);
}

// ---- formats and their patterns ----

constexpr std::string_view kSyslogPattern = R"re(^(\w+\s+\d+\s+[\d:]+)\s+(\S+)\s+(\S+?)(?:\[(\d+)\])?\s*:\s*(.*))re";

enum class LogFormat { Json, Syslog, AccessLog, Raw };

LogFormat format_of(const ValueMap& inputs) {
  const std::optional<std::string> word = opt_string(inputs, "format");
  if (!word || *word == "json") return LogFormat::Json;
  if (*word == "syslog") return LogFormat::Syslog;
  if (*word == "nginx" || *word == "apache") return LogFormat::AccessLog;
  return LogFormat::Raw;
}

struct LogPatterns {
  Result<regex::Regex, regex::CompileError> syslog;
  Result<regex::Regex, regex::CompileError> access_log;
};

const LogPatterns& log_patterns() {
  static const LogPatterns patterns{regex::Regex::compile(kSyslogPattern), regex::Regex::compile(kAccessLogPattern)};
  return patterns;
}

// The pattern the format parses with, nullptr for the formats without one; a fixed pattern
// that fails to compile is a fault of this build, reported rather than hidden.
Result<const regex::Regex*, NodeError> pattern_of(LogFormat format) {
  const Result<regex::Regex, regex::CompileError>* pattern = nullptr;
  if (format == LogFormat::Syslog) pattern = &log_patterns().syslog;
  if (format == LogFormat::AccessLog) pattern = &log_patterns().access_log;
  if (pattern == nullptr) return nullptr;
  if (!*pattern) return std::unexpected(NodeError::internal("log pattern: " + pattern->error().to_string()));
  return &**pattern;
}

// The keys of the entries this node builds, made once: every entry shares their texts.
struct EntryKeys {
  SharedText body_bytes_sent{"body_bytes_sent"}, hostname{"hostname"}, level{"level"}, message{"message"},
      method{"method"}, path{"path"}, pid{"pid"}, process{"process"}, protocol{"protocol"}, raw{"raw"},
      remote_addr{"remote_addr"}, remote_user{"remote_user"}, status{"status"}, timestamp{"timestamp"};
  SharedText severity{"severity"}, log_level{"log_level"};
  SharedText info{"info"}, warning{"warning"}, error{"error"};
};

const EntryKeys& entry_keys() {
  static const EntryKeys k;
  return k;
}

// ---- parsing one line ----

// A whole text of decimal digits within the signed 64-bit range.
std::optional<std::int64_t> decimal(std::string_view digits) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return n;
}

// Scalars keep their kind (a whole number beyond the signed range becomes a Float); nested
// arrays and objects become their compact JSON text.
Value json_member(const core::json::Json& member) {
  using JK = core::json::Json::Kind;
  switch (member.kind()) {
    case JK::Null: return Value();
    case JK::Bool: return Value(member.as_bool());
    case JK::Int: return Value(member.as_int());
    case JK::UInt: return Value(static_cast<double>(member.as_uint()));
    case JK::Float: return Value(member.as_float());
    case JK::String: return Value(member.as_string());
    case JK::Array:
    case JK::Object: break;
  }
  return Value::from_string(core::json::to_text(member));
}

std::optional<ValueMap> parse_json_line(std::string_view line) {
  auto doc = core::json::parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  ValueMap entry;
  for (const auto& [key, member] : doc->as_object()) entry.insert(SharedText(key), json_member(member));
  return entry;
}

SharedText group_text(const regex::Match& m, std::string_view line, std::size_t group) {
  return SharedText(m.group(line, group));
}

// The fields of a pattern-parsed entry, in ascending key order. One list serves every line
// of an execution: the level and the filters read it in place, and only an entry that is
// kept becomes a map of its own, so a dropped line costs no map.
using EntryFields = std::vector<ValueMap::Entry>;

// `find` over a field list, as ValueMap's over the map the list becomes.
class FieldList {
 public:
  explicit FieldList(const EntryFields& fields) : fields_(fields) {}
  // Keys made by this node share their handles with the entry's, which compares quickest.
  const Value* find(const SharedText& key) const {
    for (const auto& [name, value] : fields_)
      if (name == key) return &value;
    return nullptr;
  }

 private:
  const EntryFields& fields_;
};

bool parse_syslog_line(const regex::Regex& pattern, std::string_view line, EntryFields& fields) {
  fields.clear();
  auto found = pattern.find(line);
  if (!found || !*found) return false;
  const regex::Match& m = **found;
  const EntryKeys& k = entry_keys();
  fields.emplace_back(k.hostname, group_text(m, line, 2));
  fields.emplace_back(k.level, k.info);
  fields.emplace_back(k.message, group_text(m, line, 5));
  if (m.groups[4])
    if (auto pid = decimal(m.group(line, 4))) fields.emplace_back(k.pid, Value(*pid));
  fields.emplace_back(k.process, group_text(m, line, 3));
  fields.emplace_back(k.timestamp, group_text(m, line, 1));
  return true;
}

const SharedText& status_level(std::int64_t status) {
  if (status >= 500) return entry_keys().error;
  if (status >= 400) return entry_keys().warning;
  return entry_keys().info;
}

// Texts that repeat from line to line (methods, protocols, users, paths) share one buffer
// instead of each entry allocating its own: a few recently made texts per field are kept
// for the length of one execution and reused when the bytes are equal. A text short enough
// to live in its handle allocates nothing and is made afresh.
class RecentTexts {
 public:
  SharedText get(std::string_view text) {
    if (text.size() <= core::detail::SharedBuffer::kInlineCapacity) return SharedText(text);
    for (const SharedText& seen : recent_)
      if (seen.view() == text && !seen.view().empty()) return seen;
    SharedText& slot = recent_[next_++ % recent_.size()];
    slot = SharedText(text);
    return slot;
  }

 private:
  std::array<SharedText, 4> recent_;
  std::size_t next_ = 0;
};

struct AccessTextCache {
  RecentTexts method, path, protocol, remote_user;
};

// The pattern's groups in the line: scanned in one pass when the line is ASCII (the bulk
// of real logs), otherwise found by the regex engine with its Unicode classes.
std::optional<AccessLogGroups> access_log_groups(const regex::Regex& pattern, std::string_view line) {
  if (is_ascii(line)) return scan_access_log(line);
  auto found = pattern.find(line);
  if (!found || !*found) return std::nullopt;
  AccessLogGroups groups;
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (*found)->group(line, i + 1);
  return groups;
}

// Fills `fields` (emptied first) with the entry of an access-log line; false when the line
// does not match.
bool parse_access_line(const regex::Regex& pattern, std::string_view line, AccessTextCache& cache,
                       EntryFields& fields) {
  fields.clear();
  const std::optional<AccessLogGroups> g = access_log_groups(pattern, line);
  if (!g) return false;
  const EntryKeys& k = entry_keys();
  const std::optional<std::int64_t> status = decimal((*g)[6]);
  const std::string_view size = (*g)[7];
  if (size != "-")
    if (auto bytes = decimal(size)) fields.emplace_back(k.body_bytes_sent, Value(*bytes));
  if (status) fields.emplace_back(k.level, status_level(*status));
  fields.emplace_back(k.method, cache.method.get((*g)[3]));
  fields.emplace_back(k.path, cache.path.get((*g)[4]));
  fields.emplace_back(k.protocol, cache.protocol.get((*g)[5]));
  fields.emplace_back(k.remote_addr, SharedText((*g)[0]));
  fields.emplace_back(k.remote_user, cache.remote_user.get((*g)[1]));
  fields.emplace_back(k.status, status ? Value(*status) : Value(SharedText((*g)[6])));
  fields.emplace_back(k.timestamp, SharedText((*g)[2]));
  return true;
}

// The entry of a JSON or raw line as a map, or nullopt when a JSON line does not parse.
std::optional<ValueMap> parse_map_line(LogFormat format, const SharedText& line) {
  if (format == LogFormat::Json) return parse_json_line(line.view());
  ValueMap entry;
  entry.insert(entry_keys().raw, Value(line));
  return entry;
}

// The fields of a syslog or access-log line; false when the line does not match.
bool parse_field_line(LogFormat format, const regex::Regex& pattern, std::string_view line, AccessTextCache& cache,
                      EntryFields& fields) {
  if (format == LogFormat::Syslog) return parse_syslog_line(pattern, line, fields);
  return parse_access_line(pattern, line, cache, fields);
}

// ---- levels ----

enum class LogLevel { Other, Warning, Error };

// ASCII letters compared without case. No text with a letter beyond ASCII lower-cases to
// one of the level words, so this is the full Unicode lower-casing for these words.
bool equals_folded(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower_word[i]) return false;
  }
  return true;
}

// The level word under the first of "level", "severity" and "log_level" present. `Entry` is
// a ValueMap or a FieldList.
template <class Entry>
LogLevel level_of(const Entry& entry) {
  const EntryKeys& k = entry_keys();
  const Value* word = entry.find(k.level);
  if (word == nullptr) word = entry.find(k.severity);
  if (word == nullptr) word = entry.find(k.log_level);
  const SharedText* text = word != nullptr ? word->if_string() : nullptr;
  if (text == nullptr) return LogLevel::Other;
  for (std::string_view error_word : {"error", "fatal", "critical"})
    if (equals_folded(text->view(), error_word)) return LogLevel::Error;
  for (std::string_view warning_word : {"warn", "warning"})
    if (equals_folded(text->view(), warning_word)) return LogLevel::Warning;
  return LogLevel::Other;
}

// ---- filters ----

enum class FilterOp { Eq, Gt, Lt, Contains, Regex, Ignored };

FilterOp filter_op(const ValueMap& element) {
  const SharedText* word = node_config::find_string(element, "operator");
  if (word == nullptr || *word == "eq") return FilterOp::Eq;
  if (*word == "gt") return FilterOp::Gt;
  if (*word == "lt") return FilterOp::Lt;
  if (*word == "contains") return FilterOp::Contains;
  if (*word == "regex") return FilterOp::Regex;
  return FilterOp::Ignored;
}

// One condition, read in place from its element of `filters`, which outlives it.
struct LogFilter {
  const SharedText* field = nullptr;  // nullptr: the filter is ignored
  FilterOp op = FilterOp::Eq;
  const Value* value = nullptr;  // nullptr: the filter is ignored
  std::optional<regex::Regex> pattern;  // a "regex" filter whose text compiled
};

std::vector<LogFilter> read_filters(const ValueMap& inputs) {
  std::vector<LogFilter> filters;
  const core::Array* elements = node_config::find_array(inputs, "filters");
  if (elements == nullptr) return filters;
  for (const Value& element : *elements) {
    const ValueMap* fields = element.if_object();
    if (fields == nullptr) continue;
    LogFilter filter{node_config::find_string(*fields, "field"), filter_op(*fields), fields->find("value"), {}};
    if (filter.op == FilterOp::Regex && filter.value != nullptr && filter.value->is_string())
      if (auto compiled = regex::Regex::compile(filter.value->as_string().view())) filter.pattern = std::move(*compiled);
    filters.push_back(std::move(filter));
  }
  return filters;
}

bool both_integers(const Value& a, const Value& b) { return a.is_integer() && b.is_integer(); }
bool both_floats(const Value& a, const Value& b) { return a.is_float() && b.is_float(); }
bool both_strings(const Value& a, const Value& b) { return a.is_string() && b.is_string(); }

// A pattern the engine fails on (a word-boundary pattern past its time limit) fails the entry.
bool pattern_matches(const LogFilter& filter, const Value& actual) {
  if (!filter.pattern || !actual.is_string()) return false;
  auto found = filter.pattern->is_match(actual.as_string().view());
  return found && *found;
}

template <class Entry>
bool passes(const LogFilter& filter, const Entry& entry) {
  if (filter.field == nullptr || filter.value == nullptr) return true;
  const Value* actual = entry.find(*filter.field);
  if (actual == nullptr) return false;
  const Value& wanted = *filter.value;
  switch (filter.op) {
    case FilterOp::Eq:
      if (both_integers(*actual, wanted)) return actual->as_integer() == wanted.as_integer();
      return both_strings(*actual, wanted) && actual->as_string().view() == wanted.as_string().view();
    case FilterOp::Gt:
      if (both_integers(*actual, wanted)) return actual->as_integer() > wanted.as_integer();
      return both_floats(*actual, wanted) && actual->as_float() > wanted.as_float();
    case FilterOp::Lt:
      if (both_integers(*actual, wanted)) return actual->as_integer() < wanted.as_integer();
      return both_floats(*actual, wanted) && actual->as_float() < wanted.as_float();
    case FilterOp::Contains:
      return both_strings(*actual, wanted) && actual->as_string().view().find(wanted.as_string().view()) != std::string_view::npos;
    case FilterOp::Regex: return pattern_matches(filter, *actual);
    case FilterOp::Ignored: return true;
  }
  return true;
}

template <class Entry>
bool passes_all(const std::vector<LogFilter>& filters, const Entry& entry) {
  for (const LogFilter& filter : filters)
    if (!passes(filter, entry)) return false;
  return true;
}

// ---- one execution ----

std::vector<SharedText> extraction_names(const ValueMap& inputs) {
  std::vector<SharedText> names;
  if (const core::Array* elements = node_config::find_array(inputs, "fields_to_extract"))
    for (const Value& element : *elements)
      if (const SharedText* name = element.if_string()) names.push_back(*name);
  return names;
}

struct LogReport {
  core::Array kept;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  ValueMap extracted;
};

template <class Entry>
void count_level(const Entry& entry, LogReport& report) {
  switch (level_of(entry)) {
    case LogLevel::Error: ++report.errors; break;
    case LogLevel::Warning: ++report.warnings; break;
    case LogLevel::Other: break;
  }
}

template <class Entry>
void extract_fields(const std::vector<SharedText>& names, const Entry& entry, ValueMap& extracted) {
  for (const SharedText& name : names) {
    const Value* value = entry.find(name);
    if (value == nullptr) continue;
    Value& list = extracted[name];
    if (!list.is_array()) list = Value(core::Array{});
    list.as_array().push_back(value->clone());
  }
}

// What one execution reads of its inputs besides the lines, and what it has found so far.
struct LogScan {
  LogFormat format;
  const regex::Regex* pattern;
  std::vector<LogFilter> filters;
  std::vector<SharedText> names;
  AccessTextCache cache;
  EntryFields fields;
  LogReport report;
};

// Counts the entry's level and, when it passes the filters, extracts its fields and keeps it
// (made by `make`, only then).
template <class Entry, class Make>
void consider(LogScan& scan, const Entry& entry, Make make) {
  count_level(entry, scan.report);
  if (!passes_all(scan.filters, entry)) return;
  extract_fields(scan.names, entry, scan.report.extracted);
  scan.report.kept.emplace_back(make());
}

void scan_line(LogScan& scan, const SharedText& line) {
  if (scan.pattern == nullptr) {
    std::optional<ValueMap> entry = parse_map_line(scan.format, line);
    if (entry) consider(scan, *entry, [&] { return std::move(*entry); });
    return;
  }
  if (!parse_field_line(scan.format, *scan.pattern, line.view(), scan.cache, scan.fields)) return;
  consider(scan, FieldList(scan.fields), [&] {
    return ValueMap::from_entries(EntryFields(std::make_move_iterator(scan.fields.begin()),
                                              std::make_move_iterator(scan.fields.end())));
  });
}

// Holds only the inputs: nothing of the node is needed. Each line is let go once read.
async::Task<NodeResult> process_logs(ValueMap inputs) {
  auto listed = owned_data_list(inputs, kLogLines);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  core::Array& lines = **listed;
  const LogFormat format = format_of(inputs);
  auto pattern = pattern_of(format);
  if (!pattern) co_return std::unexpected(std::move(pattern.error()));
  LogScan scan{format, *pattern, read_filters(inputs), extraction_names(inputs), {}, {}, {}};
  scan.report.kept.reserve(lines.size());
  for (Value& line : lines) {
    if (const SharedText* text = line.if_string()) scan_line(scan, *text);
    line = Value();
  }
  LogReport& report = scan.report;
  const auto matched = static_cast<std::int64_t>(report.kept.size());
  co_return node_util::map_of("parsed_entries", std::move(report.kept), "error_count", report.errors, "warning_count",
                               report.warnings, "matched_count", matched, "extracted_fields",
                               std::move(report.extracted));
}

ConfigFreeType log_type() {
  ConfigFreeType type = described_type(kLogTypeName, &log_inputs, &log_outputs, &process_logs);
  // The registered record leaves out the last input and the last output.
  type.registered_inputs.pop_back();
  type.registered_outputs.pop_back();
  return type;
}

}  // namespace

workflow::NodeMetadata log_processor_metadata() { return config_free_metadata(log_type()); }

std::unique_ptr<workflow::NodeFactory> log_processor_factory() { return config_free_factory(log_type()); }

}  // namespace verided::nodes::monitoring
