/*
 * Turns JSON text into delegate and research results, and writes research results back as JSON.
 * Reading fills a private record whose table names the members and their order, then moves the
 * fields into the public struct. A read error is passed on as it is, so a caller gets either a
 * complete result or the error.
 */
#include "pellix/agents/engine_setup/delegate.hpp"

#include <utility>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::pellix::agents {

namespace {

namespace json = ::verided::core::json;

// An object member holding an object; anything else is the type refusal "expected a map".
bool delegate_read_object(json::Reader& r, json::Json& out) {
  // A negative peek offers no character to judge, so it goes on to read_json rather than being
  // reported as a wrong type.
  const int c = r.peek();
  if (c >= 0 && c != '{') return r.invalid_type("a map");
  return r.read_json(out);
}

// Holds outputs as a general Json value until the read has succeeded. All three members are
// required, so these defaults do not reach a caller.
struct DelegateAnswer {
  json::Json outputs;
  double cost_usd = 0.0;
  bool success = false;
  static constexpr auto json_record() {
    return json::record<DelegateAnswer>(
        "DelegateResult",
        json::with_reader(json::required("outputs", &DelegateAnswer::outputs), &delegate_read_object),
        json::required("cost_usd", &DelegateAnswer::cost_usd), json::required("success", &DelegateAnswer::success));
  }
};

struct ResearchRecord {
  std::vector<std::string> sources;
  std::vector<std::string> findings;
  std::string synthesis;
  static constexpr auto json_record() {
    return json::record<ResearchRecord>("ResearchResult", json::required("sources", &ResearchRecord::sources),
                                        json::required("findings", &ResearchRecord::findings),
                                        json::required("synthesis", &ResearchRecord::synthesis));
  }
};

void write_text_list(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before every item but the first, so an empty list comes out as [].
    if (i != 0) out.push_back(',');
    json::write_string(out, items[i]);
  }
  out.push_back(']');
}

}  // namespace

Result<DelegateResult, core::json::Error> read_delegate_result(std::string_view text) {
  auto answer = json::read<DelegateAnswer>(text);
  if (!answer) return unexpected(std::move(answer.error()));
  // as_object relies on delegate_read_object having refused any outputs value that does not start
  // as an object.
  return DelegateResult{std::move(answer->outputs.as_object()), answer->cost_usd, answer->success};
}

std::string research_result_json(const ResearchResult& result) {
  // The members are written by hand and must keep the names in ResearchRecord's table: that table
  // requires all three, so a renamed or dropped one here could no longer be read back.
  std::string out = "{\"sources\":";
  write_text_list(out, result.sources);
  out += ",\"findings\":";
  write_text_list(out, result.findings);
  out += ",\"synthesis\":";
  json::write_string(out, result.synthesis);
  out.push_back('}');
  return out;
}

Result<ResearchResult, core::json::Error> read_research_result(std::string_view text) {
  auto record = json::read<ResearchRecord>(text);
  if (!record) return unexpected(std::move(record.error()));
  return ResearchResult{std::move(record->sources), std::move(record->findings), std::move(record->synthesis)};
}

}  // namespace verided::pellix::agents
