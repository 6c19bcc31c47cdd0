// The built-in requirement registry and conformance catalogue documents. Generated once by
// hand-maintained tooling and then kept verbatim: the catalogue's digest is taken over these
// exact bytes, so edit the text only together with its expected digest in the tests.
#include "a2a/conformance/documents.hpp"

namespace verided::a2a::conformance {

// The same 40 hex digits are typed again inside both documents below, as spec_commit under the
// registry's tck entry and as schema_commit under the catalogue's spec. A raw string literal
// cannot pull in a constant, so nothing ties the three copies together at compile time and a move
// to another schema commit has to change them all. The view points at a string literal, which
// lives as long as the program, so it can be handed around without copying. A const at namespace
// scope has internal linkage in C++ unless an earlier extern declaration is visible, so such a
// declaration must come before this line for other files to link to it.
const std::string_view kSchemaCommit = "f56c0d62b8f64a3f76c76aaab8cb198f198f9789";
// Repeated character for character as provenance.source_path in the catalogue below, so a renamed
// probe has to be changed in both places. It is a relative path kept as plain text: nothing here
// opens it, and defining it does not require the file to exist. The probe field beside it in the
// catalogue holds the requirement id DM-SERIAL-004, which is also the requirement_id of all three
// cases there.
const std::string_view kProbeSourcePath = "conformance/probes/dm_serial_004_required_fields.py";
// 64 lower-case hex digits, repeated as provenance.source_sha256 in the catalogue. This is the
// digest recorded for the probe source, not the one catalogue_sha256() gives, which is taken over
// the catalogue text itself. The two are linked in one direction: the catalogue text contains this
// value, so a changed probe digest changes the catalogue's bytes and therefore its digest too,
// while an edit to the cases alone leaves this value as it is.
const std::string_view kProbeSourceSha256 = "8546e1ff6a7bc97c25e70d68188812ccdbddc51449465267604b67ea6a9f0203";

// Rows are keyed by id, so each id must be unique, and the totals at the end must be recounted
// with any row change. The 129 rows split into 114 MUST, 11 SHOULD and 4 MAY. The JSON-RPC scope
// drops 7 rows tagged grpc, 9 tagged rest and 7 tagged not-automatable, and no row has two of
// these tags, so 129 - 23 = 106. Its MUST count is 114 - 7 - 9 - 5 = 93 and its SHOULD count 11 -
// 2 = 9. One more grpc MUST row would give 130 and 115 but leave the scope figures alone.
const std::string_view kRegistryDocument = R"json({
  "_decision": "The registry targets protocol version 1.0; the rows follow its conformance test kit's requirement ids.",
  "rejected_alternative_v0_3": {
    "reason": "The 0.3 line's test kit targets a superseded wire format and is kept only for reference.",
    "wire_version": "0.3"
  },
  "target": {
    "spec_version": "v1.0",
    "spec_latest_release": "v1.0.0",
    "wire_version": "1.0",
    "tck": {
      "source": "the protocol project's conformance test kit",
      "spec_commit": "f56c0d62b8f64a3f76c76aaab8cb198f198f9789"
    },
    "reporting_caveat": "The test kit's own percentage counts skipped requirements as passed; figures here are computed over the rows below.",
    "requirements": [
      {
        "id": "CARD-DISC-001",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.1",
        "title": "The agent card is discoverable at the well-known path (001)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-PROTO-001",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.2",
        "title": "The agent card names its protocol interfaces and versions (001)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-PROTO-002",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.3",
        "title": "The agent card names its protocol interfaces and versions (002)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-STRUCT-001",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.4",
        "title": "The agent card carries every required field (001)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-EXT-001",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.5",
        "title": "Declared extensions are listed in the card capabilities (001)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-EXT-002",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.6",
        "title": "Declared extensions are listed in the card capabilities (002)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-SIGN-001",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.7",
        "title": "Card signatures follow the signing rules (001)",
        "tags": [
          "agent-card",
          "not-automatable"
        ]
      },
      {
        "id": "CARD-SIGN-002",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.8",
        "title": "Card signatures follow the signing rules (002)",
        "tags": [
          "agent-card",
          "not-automatable"
        ]
      },
      {
        "id": "CARD-SIGN-003",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.9",
        "title": "Card signatures follow the signing rules (003)",
        "tags": [
          "agent-card",
          "not-automatable"
        ]
      },
      {
        "id": "CARD-SIGN-004",
        "module": "agent_card",
        "level": "MUST",
        "section": "8.10",
        "title": "Card signatures follow the signing rules (004)",
        "tags": [
          "agent-card",
          "not-automatable"
        ]
      },
      {
        "id": "CARD-CACHE-001",
        "module": "agent_card",
        "level": "SHOULD",
        "section": "8.11",
        "title": "Agent card responses support HTTP caching (001)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-CACHE-002",
        "module": "agent_card",
        "level": "SHOULD",
        "section": "8.12",
        "title": "Agent card responses support HTTP caching (002)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "CARD-CACHE-003",
        "module": "agent_card",
        "level": "MAY",
        "section": "8.13",
        "title": "Agent card responses support HTTP caching (003)",
        "tags": [
          "agent-card"
        ]
      },
      {
        "id": "AUTH-TLS-001",
        "module": "auth",
        "level": "MUST",
        "section": "7.1",
        "title": "Transport security protects production traffic (001)",
        "tags": [
          "auth",
          "not-automatable"
        ]
      },
      {
        "id": "AUTH-TLS-002",
        "module": "auth",
        "level": "SHOULD",
        "section": "7.2",
        "title": "Transport security protects production traffic (002)",
        "tags": [
          "auth",
          "not-automatable"
        ]
      },
      {
        "id": "AUTH-SERVER-001",
        "module": "auth",
        "level": "SHOULD",
        "section": "7.3",
        "title": "The server authenticates callers as declared (001)",
        "tags": [
          "auth",
          "not-automatable"
        ]
      },
      {
        "id": "AUTH-SERVER-002",
        "module": "auth",
        "level": "MUST",
        "section": "7.4",
        "title": "The server authenticates callers as declared (002)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-001",
        "module": "auth",
        "level": "MUST",
        "section": "7.5",
        "title": "In-task authorization requests follow the protocol (001)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-002",
        "module": "auth",
        "level": "MUST",
        "section": "7.6",
        "title": "In-task authorization requests follow the protocol (002)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-003",
        "module": "auth",
        "level": "MUST",
        "section": "7.7",
        "title": "In-task authorization requests follow the protocol (003)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-004",
        "module": "auth",
        "level": "MUST",
        "section": "7.8",
        "title": "In-task authorization requests follow the protocol (004)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-005",
        "module": "auth",
        "level": "SHOULD",
        "section": "7.9",
        "title": "In-task authorization requests follow the protocol (005)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-INTASK-006",
        "module": "auth",
        "level": "SHOULD",
        "section": "7.10",
        "title": "In-task authorization requests follow the protocol (006)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-SCOPE-001",
        "module": "auth",
        "level": "MUST",
        "section": "7.11",
        "title": "Scopes restrict what a caller may do (001)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-SCOPE-002",
        "module": "auth",
        "level": "MUST",
        "section": "7.12",
        "title": "Scopes restrict what a caller may do (002)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "AUTH-SCOPE-003",
        "module": "auth",
        "level": "MUST",
        "section": "7.13",
        "title": "Scopes restrict what a caller may do (003)",
        "tags": [
          "auth"
        ]
      },
      {
        "id": "GRPC-SVC-001",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.1",
        "title": "Every protocol method is served on the binding (001)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-SVC-002",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.2",
        "title": "Every protocol method is served on the binding (002)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-SVC-003",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.3",
        "title": "Every protocol method is served on the binding (003)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-META-001",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.4",
        "title": "Protocol headers travel as binding metadata (001)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-ERR-001",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.5",
        "title": "Errors map onto the binding's error form (001)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-ERR-002",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.6",
        "title": "Errors map onto the binding's error form (002)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "GRPC-ERR-003",
        "module": "binding_grpc",
        "level": "MUST",
        "section": "10.7",
        "title": "Errors map onto the binding's error form (003)",
        "tags": [
          "binding",
          "grpc"
        ]
      },
      {
        "id": "HTTP_JSON-URL-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.1",
        "title": "Resource URLs follow the binding's layout (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-URL-002",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.2",
        "title": "Resource URLs follow the binding's layout (002)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-SVC-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.3",
        "title": "Every protocol method is served on the binding (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-SVC-002",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.4",
        "title": "Every protocol method is served on the binding (002)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-QP-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.5",
        "title": "Query parameters carry listing options (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-ERR-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.6",
        "title": "Errors map onto the binding's error form (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-ERR-002",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.7",
        "title": "Errors map onto the binding's error form (002)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-STATUS-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.8",
        "title": "HTTP status codes match the error kind (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "HTTP_JSON-SSE-001",
        "module": "binding_http_json",
        "level": "MUST",
        "section": "11.9",
        "title": "Streams are delivered as server-sent events (001)",
        "tags": [
          "binding",
          "rest"
        ]
      },
      {
        "id": "JSONRPC-FMT-001",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.1",
        "title": "Requests and answers follow the JSON-RPC 2.0 envelope (001)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-FMT-002",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.2",
        "title": "Requests and answers follow the JSON-RPC 2.0 envelope (002)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-SVC-001",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.3",
        "title": "Every protocol method is served on the binding (001)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-SVC-002",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.4",
        "title": "Every protocol method is served on the binding (002)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-ERR-001",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.5",
        "title": "Errors map onto the binding's error form (001)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-ERR-002",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.6",
        "title": "Errors map onto the binding's error form (002)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-ERR-003",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.7",
        "title": "Errors map onto the binding's error form (003)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-SSE-001",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.8",
        "title": "Streams are delivered as server-sent events (001)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "JSONRPC-SSE-002",
        "module": "binding_jsonrpc",
        "level": "MUST",
        "section": "9.9",
        "title": "Streams are delivered as server-sent events (002)",
        "tags": [
          "binding",
          "jsonrpc"
        ]
      },
      {
        "id": "CORE-SEND-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.1",
        "title": "Sending a message yields a message or a task (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-SEND-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.2",
        "title": "Sending a message yields a message or a task (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-SEND-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.3",
        "title": "Sending a message yields a message or a task (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-STREAM-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.4",
        "title": "Streaming a message yields ordered update events (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-STREAM-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.5",
        "title": "Streaming a message yields ordered update events (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-STREAM-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.6",
        "title": "Streaming a message yields ordered update events (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-GET-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.7",
        "title": "A task can be read by id (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-GET-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.8",
        "title": "A task can be read by id (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-LIST-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.9",
        "title": "Tasks can be listed with filters and pages (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-LIST-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.10",
        "title": "Tasks can be listed with filters and pages (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-LIST-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.11",
        "title": "Tasks can be listed with filters and pages (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-LIST-004",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.12",
        "title": "Tasks can be listed with filters and pages (004)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-LIST-005",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.13",
        "title": "Tasks can be listed with filters and pages (005)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CANCEL-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.14",
        "title": "A task can be canceled until terminal (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CANCEL-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.15",
        "title": "A task can be canceled until terminal (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CANCEL-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.16",
        "title": "A task can be canceled until terminal (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-EXECUTION-MODE-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.17",
        "title": "Blocking and non-blocking execution behave as requested (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-EXECUTION-MODE-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.18",
        "title": "Blocking and non-blocking execution behave as requested (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-ERR-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.19",
        "title": "Errors map onto the binding's error form (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-ERR-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.20",
        "title": "Errors map onto the binding's error form (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CAP-001",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.21",
        "title": "Unadvertised capabilities are refused (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CAP-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.22",
        "title": "Unadvertised capabilities are refused (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CAP-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.23",
        "title": "Unadvertised capabilities are refused (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-CAP-004",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.24",
        "title": "Unadvertised capabilities are refused (004)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-001",
        "module": "core_operations",
        "level": "MAY",
        "section": "3.25",
        "title": "Multi-turn conversations keep their context (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-001a",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.26",
        "title": "Multi-turn conversations keep their context (001a)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-002",
        "module": "core_operations",
        "level": "MAY",
        "section": "3.27",
        "title": "Multi-turn conversations keep their context (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-002a",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.28",
        "title": "Multi-turn conversations keep their context (002a)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-003",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.29",
        "title": "Multi-turn conversations keep their context (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-004",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.30",
        "title": "Multi-turn conversations keep their context (004)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-005",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.31",
        "title": "Multi-turn conversations keep their context (005)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-MULTI-006",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.32",
        "title": "Multi-turn conversations keep their context (006)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-001",
        "module": "core_operations",
        "level": "SHOULD",
        "section": "3.33",
        "title": "History length limits the returned history (001)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-002",
        "module": "core_operations",
        "level": "MUST",
        "section": "3.34",
        "title": "History length limits the returned history (002)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-003",
        "module": "core_operations",
        "level": "SHOULD",
        "section": "3.35",
        "title": "History length limits the returned history (003)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-004",
        "module": "core_operations",
        "level": "MAY",
        "section": "3.36",
        "title": "History length limits the returned history (004)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-005",
        "module": "core_operations",
        "level": "SHOULD",
        "section": "3.37",
        "title": "History length limits the returned history (005)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "CORE-HIST-006",
        "module": "core_operations",
        "level": "SHOULD",
        "section": "3.38",
        "title": "History length limits the returned history (006)",
        "tags": [
          "core"
        ]
      },
      {
        "id": "DM-TASK-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.1",
        "title": "Tasks carry id, context and status (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-TASK-002",
        "module": "data_model",
        "level": "MUST",
        "section": "5.2",
        "title": "Tasks carry id, context and status (002)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-MSG-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.3",
        "title": "Messages carry id, role and parts (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-MSG-002",
        "module": "data_model",
        "level": "MUST",
        "section": "5.4",
        "title": "Messages carry id, role and parts (002)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-PART-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.5",
        "title": "Parts hold exactly one content kind (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-ART-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.6",
        "title": "Artifacts carry an id and parts (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-STATUS-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.7",
        "title": "HTTP status codes match the error kind (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-SERIAL-001",
        "module": "data_model",
        "level": "MUST",
        "section": "5.8",
        "title": "Records serialise in the protocol's JSON form (001)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-SERIAL-002",
        "module": "data_model",
        "level": "MUST",
        "section": "5.9",
        "title": "Records serialise in the protocol's JSON form (002)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-SERIAL-003",
        "module": "data_model",
        "level": "MUST",
        "section": "5.10",
        "title": "Records serialise in the protocol's JSON form (003)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "DM-SERIAL-004",
        "module": "data_model",
        "level": "MUST",
        "section": "5.7",
        "title": "Required fields must be present in messages",
        "tags": [
          "data-model",
          "validation"
        ]
      },
      {
        "id": "DM-SERIAL-005",
        "module": "data_model",
        "level": "SHOULD",
        "section": "5.12",
        "title": "Records serialise in the protocol's JSON form (005)",
        "tags": [
          "data-model"
        ]
      },
      {
        "id": "BIND-EQUIV-001",
        "module": "interop",
        "level": "MUST",
        "section": "12.1",
        "title": "Bindings are functionally equivalent (001)",
        "tags": [
          "interop"
        ]
      },
      {
        "id": "BIND-EQUIV-002",
        "module": "interop",
        "level": "MUST",
        "section": "12.2",
        "title": "Bindings are functionally equivalent (002)",
        "tags": [
          "interop"
        ]
      },
      {
        "id": "BIND-EQUIV-003",
        "module": "interop",
        "level": "MUST",
        "section": "12.3",
        "title": "Bindings are functionally equivalent (003)",
        "tags": [
          "interop"
        ]
      },
      {
        "id": "BIND-EQUIV-004",
        "module": "interop",
        "level": "MUST",
        "section": "12.4",
        "title": "Bindings are functionally equivalent (004)",
        "tags": [
          "interop"
        ]
      },
      {
        "id": "BIND-FIELD-001",
        "module": "interop",
        "level": "MUST",
        "section": "12.5",
        "title": "Field names match across bindings (001)",
        "tags": [
          "interop"
        ]
      },
      {
        "id": "PUSH-CREATE-001",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.1",
        "title": "Push configurations can be created per task (001)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-CREATE-002",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.2",
        "title": "Push configurations can be created per task (002)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-GET-001",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.3",
        "title": "A task can be read by id (001)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-GET-002",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.4",
        "title": "A task can be read by id (002)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-LIST-001",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.5",
        "title": "Tasks can be listed with filters and pages (001)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-DEL-001",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.6",
        "title": "Push configurations can be deleted (001)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-DEL-002",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.7",
        "title": "Push configurations can be deleted (002)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-DELIVER-001",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.8",
        "title": "Push notifications are delivered to the registered webhook (001)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-DELIVER-002",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.9",
        "title": "Push notifications are delivered to the registered webhook (002)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "PUSH-DELIVER-003",
        "module": "push_notifications",
        "level": "MUST",
        "section": "3.5.10",
        "title": "Push notifications are delivered to the registered webhook (003)",
        "tags": [
          "push"
        ]
      },
      {
        "id": "STREAM-ORDER-001",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.1",
        "title": "Stream events arrive in order (001)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-ORDER-002",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.2",
        "title": "Stream events arrive in order (002)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-ORDER-003",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.3",
        "title": "Stream events arrive in order (003)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-ORDER-004",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.4",
        "title": "Stream events arrive in order (004)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-SUB-001",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.5",
        "title": "Subscribing to a task resumes its update stream (001)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-SUB-002",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.6",
        "title": "Subscribing to a task resumes its update stream (002)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-SUB-003",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.7",
        "title": "Subscribing to a task resumes its update stream (003)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "STREAM-SUB-004",
        "module": "streaming",
        "level": "MUST",
        "section": "3.4.8",
        "title": "Subscribing to a task resumes its update stream (004)",
        "tags": [
          "streaming"
        ]
      },
      {
        "id": "VER-CLIENT-001",
        "module": "versioning",
        "level": "MUST",
        "section": "3.6.1",
        "title": "Clients send the protocol version they speak (001)",
        "tags": [
          "versioning"
        ]
      },
      {
        "id": "VER-SERVER-001",
        "module": "versioning",
        "level": "MUST",
        "section": "3.6.2",
        "title": "Servers check the A2A-Version of each request (001)",
        "tags": [
          "versioning"
        ]
      },
      {
        "id": "VER-SERVER-002",
        "module": "versioning",
        "level": "MUST",
        "section": "3.6.3",
        "title": "Servers check the A2A-Version of each request (002)",
        "tags": [
          "versioning"
        ]
      },
      {
        "id": "VER-SERVER-003",
        "module": "versioning",
        "level": "MUST",
        "section": "3.6.4",
        "title": "Servers check the A2A-Version of each request (003)",
        "tags": [
          "versioning"
        ]
      },
      {
        "id": "VER-CLIENT-002",
        "module": "versioning",
        "level": "MUST",
        "section": "3.6.5",
        "title": "Clients send the protocol version they speak (002)",
        "tags": [
          "versioning"
        ]
      }
    ],
    "totals": {
      "registry": 129,
      "MUST": 114,
      "SHOULD": 11,
      "MAY": 4
    },
    "jsonrpc_scope": {
      "derivation": "every row without the tags grpc, rest or not-automatable",
      "total": 106,
      "MUST": 93,
      "SHOULD": 9,
      "MAY": 4
    }
  }
}
)json";

// The id lists restate the registry in ascending byte order, the order its map iterates in, so a
// new row belongs at its sorted place: CORE-MULTI-001a follows CORE-MULTI-001. The first list has
// all 129 ids and the second the 106 in JSON-RPC scope. The third has 128, leaving out
// DM-SERIAL-004, the one requirement with cases here; a first case for another requirement means
// removing its id there. Each case repeats section 5.7 from its registry row. The text starts at
// the brace and ends with a newline after the last one, and both count towards the digest, as does
// all indentation.
const std::string_view kCatalogueDocument = R"json({
  "schema_version": "1.0",
  "catalogue_revision": 1,
  "spec": {
    "document_version": "1.0.0",
    "wire_version": "1.0",
    "schema_commit": "f56c0d62b8f64a3f76c76aaab8cb198f198f9789"
  },
  "provenance": {
    "source_path": "conformance/probes/dm_serial_004_required_fields.py",
    "source_sha256": "8546e1ff6a7bc97c25e70d68188812ccdbddc51449465267604b67ea6a9f0203",
    "probe": "DM-SERIAL-004"
  },
  "coverage": {
    "registry_requirement_ids": [
      "AUTH-INTASK-001",
      "AUTH-INTASK-002",
      "AUTH-INTASK-003",
      "AUTH-INTASK-004",
      "AUTH-INTASK-005",
      "AUTH-INTASK-006",
      "AUTH-SCOPE-001",
      "AUTH-SCOPE-002",
      "AUTH-SCOPE-003",
      "AUTH-SERVER-001",
      "AUTH-SERVER-002",
      "AUTH-TLS-001",
      "AUTH-TLS-002",
      "BIND-EQUIV-001",
      "BIND-EQUIV-002",
      "BIND-EQUIV-003",
      "BIND-EQUIV-004",
      "BIND-FIELD-001",
      "CARD-CACHE-001",
      "CARD-CACHE-002",
      "CARD-CACHE-003",
      "CARD-DISC-001",
      "CARD-EXT-001",
      "CARD-EXT-002",
      "CARD-PROTO-001",
      "CARD-PROTO-002",
      "CARD-SIGN-001",
      "CARD-SIGN-002",
      "CARD-SIGN-003",
      "CARD-SIGN-004",
      "CARD-STRUCT-001",
      "CORE-CANCEL-001",
      "CORE-CANCEL-002",
      "CORE-CANCEL-003",
      "CORE-CAP-001",
      "CORE-CAP-002",
      "CORE-CAP-003",
      "CORE-CAP-004",
      "CORE-ERR-001",
      "CORE-ERR-002",
      "CORE-EXECUTION-MODE-001",
      "CORE-EXECUTION-MODE-002",
      "CORE-GET-001",
      "CORE-GET-002",
      "CORE-HIST-001",
      "CORE-HIST-002",
      "CORE-HIST-003",
      "CORE-HIST-004",
      "CORE-HIST-005",
      "CORE-HIST-006",
      "CORE-LIST-001",
      "CORE-LIST-002",
      "CORE-LIST-003",
      "CORE-LIST-004",
      "CORE-LIST-005",
      "CORE-MULTI-001",
      "CORE-MULTI-001a",
      "CORE-MULTI-002",
      "CORE-MULTI-002a",
      "CORE-MULTI-003",
      "CORE-MULTI-004",
      "CORE-MULTI-005",
      "CORE-MULTI-006",
      "CORE-SEND-001",
      "CORE-SEND-002",
      "CORE-SEND-003",
      "CORE-STREAM-001",
      "CORE-STREAM-002",
      "CORE-STREAM-003",
      "DM-ART-001",
      "DM-MSG-001",
      "DM-MSG-002",
      "DM-PART-001",
      "DM-SERIAL-001",
      "DM-SERIAL-002",
      "DM-SERIAL-003",
      "DM-SERIAL-004",
      "DM-SERIAL-005",
      "DM-STATUS-001",
      "DM-TASK-001",
      "DM-TASK-002",
      "GRPC-ERR-001",
      "GRPC-ERR-002",
      "GRPC-ERR-003",
      "GRPC-META-001",
      "GRPC-SVC-001",
      "GRPC-SVC-002",
      "GRPC-SVC-003",
      "HTTP_JSON-ERR-001",
      "HTTP_JSON-ERR-002",
      "HTTP_JSON-QP-001",
      "HTTP_JSON-SSE-001",
      "HTTP_JSON-STATUS-001",
      "HTTP_JSON-SVC-001",
      "HTTP_JSON-SVC-002",
      "HTTP_JSON-URL-001",
      "HTTP_JSON-URL-002",
      "JSONRPC-ERR-001",
      "JSONRPC-ERR-002",
      "JSONRPC-ERR-003",
      "JSONRPC-FMT-001",
      "JSONRPC-FMT-002",
      "JSONRPC-SSE-001",
      "JSONRPC-SSE-002",
      "JSONRPC-SVC-001",
      "JSONRPC-SVC-002",
      "PUSH-CREATE-001",
      "PUSH-CREATE-002",
      "PUSH-DEL-001",
      "PUSH-DEL-002",
      "PUSH-DELIVER-001",
      "PUSH-DELIVER-002",
      "PUSH-DELIVER-003",
      "PUSH-GET-001",
      "PUSH-GET-002",
      "PUSH-LIST-001",
      "STREAM-ORDER-001",
      "STREAM-ORDER-002",
      "STREAM-ORDER-003",
      "STREAM-ORDER-004",
      "STREAM-SUB-001",
      "STREAM-SUB-002",
      "STREAM-SUB-003",
      "STREAM-SUB-004",
      "VER-CLIENT-001",
      "VER-CLIENT-002",
      "VER-SERVER-001",
      "VER-SERVER-002",
      "VER-SERVER-003"
    ],
    "jsonrpc_requirement_ids": [
      "AUTH-INTASK-001",
      "AUTH-INTASK-002",
      "AUTH-INTASK-003",
      "AUTH-INTASK-004",
      "AUTH-INTASK-005",
      "AUTH-INTASK-006",
      "AUTH-SCOPE-001",
      "AUTH-SCOPE-002",
      "AUTH-SCOPE-003",
      "AUTH-SERVER-002",
      "BIND-EQUIV-001",
      "BIND-EQUIV-002",
      "BIND-EQUIV-003",
      "BIND-EQUIV-004",
      "BIND-FIELD-001",
      "CARD-CACHE-001",
      "CARD-CACHE-002",
      "CARD-CACHE-003",
      "CARD-DISC-001",
      "CARD-EXT-001",
      "CARD-EXT-002",
      "CARD-PROTO-001",
      "CARD-PROTO-002",
      "CARD-STRUCT-001",
      "CORE-CANCEL-001",
      "CORE-CANCEL-002",
      "CORE-CANCEL-003",
      "CORE-CAP-001",
      "CORE-CAP-002",
      "CORE-CAP-003",
      "CORE-CAP-004",
      "CORE-ERR-001",
      "CORE-ERR-002",
      "CORE-EXECUTION-MODE-001",
      "CORE-EXECUTION-MODE-002",
      "CORE-GET-001",
      "CORE-GET-002",
      "CORE-HIST-001",
      "CORE-HIST-002",
      "CORE-HIST-003",
      "CORE-HIST-004",
      "CORE-HIST-005",
      "CORE-HIST-006",
      "CORE-LIST-001",
      "CORE-LIST-002",
      "CORE-LIST-003",
      "CORE-LIST-004",
      "CORE-LIST-005",
      "CORE-MULTI-001",
      "CORE-MULTI-001a",
      "CORE-MULTI-002",
      "CORE-MULTI-002a",
      "CORE-MULTI-003",
      "CORE-MULTI-004",
      "CORE-MULTI-005",
      "CORE-MULTI-006",
      "CORE-SEND-001",
      "CORE-SEND-002",
      "CORE-SEND-003",
      "CORE-STREAM-001",
      "CORE-STREAM-002",
      "CORE-STREAM-003",
      "DM-ART-001",
      "DM-MSG-001",
      "DM-MSG-002",
      "DM-PART-001",
      "DM-SERIAL-001",
      "DM-SERIAL-002",
      "DM-SERIAL-003",
      "DM-SERIAL-004",
      "DM-SERIAL-005",
      "DM-STATUS-001",
      "DM-TASK-001",
      "DM-TASK-002",
      "JSONRPC-ERR-001",
      "JSONRPC-ERR-002",
      "JSONRPC-ERR-003",
      "JSONRPC-FMT-001",
      "JSONRPC-FMT-002",
      "JSONRPC-SSE-001",
      "JSONRPC-SSE-002",
      "JSONRPC-SVC-001",
      "JSONRPC-SVC-002",
      "PUSH-CREATE-001",
      "PUSH-CREATE-002",
      "PUSH-DEL-001",
      "PUSH-DEL-002",
      "PUSH-DELIVER-001",
      "PUSH-DELIVER-002",
      "PUSH-DELIVER-003",
      "PUSH-GET-001",
      "PUSH-GET-002",
      "PUSH-LIST-001",
      "STREAM-ORDER-001",
      "STREAM-ORDER-002",
      "STREAM-ORDER-003",
      "STREAM-ORDER-004",
      "STREAM-SUB-001",
      "STREAM-SUB-002",
      "STREAM-SUB-003",
      "STREAM-SUB-004",
      "VER-CLIENT-001",
      "VER-CLIENT-002",
      "VER-SERVER-001",
      "VER-SERVER-002",
      "VER-SERVER-003"
    ],
    "not_exported_requirement_ids": [
      "AUTH-INTASK-001",
      "AUTH-INTASK-002",
      "AUTH-INTASK-003",
      "AUTH-INTASK-004",
      "AUTH-INTASK-005",
      "AUTH-INTASK-006",
      "AUTH-SCOPE-001",
      "AUTH-SCOPE-002",
      "AUTH-SCOPE-003",
      "AUTH-SERVER-001",
      "AUTH-SERVER-002",
      "AUTH-TLS-001",
      "AUTH-TLS-002",
      "BIND-EQUIV-001",
      "BIND-EQUIV-002",
      "BIND-EQUIV-003",
      "BIND-EQUIV-004",
      "BIND-FIELD-001",
      "CARD-CACHE-001",
      "CARD-CACHE-002",
      "CARD-CACHE-003",
      "CARD-DISC-001",
      "CARD-EXT-001",
      "CARD-EXT-002",
      "CARD-PROTO-001",
      "CARD-PROTO-002",
      "CARD-SIGN-001",
      "CARD-SIGN-002",
      "CARD-SIGN-003",
      "CARD-SIGN-004",
      "CARD-STRUCT-001",
      "CORE-CANCEL-001",
      "CORE-CANCEL-002",
      "CORE-CANCEL-003",
      "CORE-CAP-001",
      "CORE-CAP-002",
      "CORE-CAP-003",
      "CORE-CAP-004",
      "CORE-ERR-001",
      "CORE-ERR-002",
      "CORE-EXECUTION-MODE-001",
      "CORE-EXECUTION-MODE-002",
      "CORE-GET-001",
      "CORE-GET-002",
      "CORE-HIST-001",
      "CORE-HIST-002",
      "CORE-HIST-003",
      "CORE-HIST-004",
      "CORE-HIST-005",
      "CORE-HIST-006",
      "CORE-LIST-001",
      "CORE-LIST-002",
      "CORE-LIST-003",
      "CORE-LIST-004",
      "CORE-LIST-005",
      "CORE-MULTI-001",
      "CORE-MULTI-001a",
      "CORE-MULTI-002",
      "CORE-MULTI-002a",
      "CORE-MULTI-003",
      "CORE-MULTI-004",
      "CORE-MULTI-005",
      "CORE-MULTI-006",
      "CORE-SEND-001",
      "CORE-SEND-002",
      "CORE-SEND-003",
      "CORE-STREAM-001",
      "CORE-STREAM-002",
      "CORE-STREAM-003",
      "DM-ART-001",
      "DM-MSG-001",
      "DM-MSG-002",
      "DM-PART-001",
      "DM-SERIAL-001",
      "DM-SERIAL-002",
      "DM-SERIAL-003",
      "DM-SERIAL-005",
      "DM-STATUS-001",
      "DM-TASK-001",
      "DM-TASK-002",
      "GRPC-ERR-001",
      "GRPC-ERR-002",
      "GRPC-ERR-003",
      "GRPC-META-001",
      "GRPC-SVC-001",
      "GRPC-SVC-002",
      "GRPC-SVC-003",
      "HTTP_JSON-ERR-001",
      "HTTP_JSON-ERR-002",
      "HTTP_JSON-QP-001",
      "HTTP_JSON-SSE-001",
      "HTTP_JSON-STATUS-001",
      "HTTP_JSON-SVC-001",
      "HTTP_JSON-SVC-002",
      "HTTP_JSON-URL-001",
      "HTTP_JSON-URL-002",
      "JSONRPC-ERR-001",
      "JSONRPC-ERR-002",
      "JSONRPC-ERR-003",
      "JSONRPC-FMT-001",
      "JSONRPC-FMT-002",
      "JSONRPC-SSE-001",
      "JSONRPC-SSE-002",
      "JSONRPC-SVC-001",
      "JSONRPC-SVC-002",
      "PUSH-CREATE-001",
      "PUSH-CREATE-002",
      "PUSH-DEL-001",
      "PUSH-DEL-002",
      "PUSH-DELIVER-001",
      "PUSH-DELIVER-002",
      "PUSH-DELIVER-003",
      "PUSH-GET-001",
      "PUSH-GET-002",
      "PUSH-LIST-001",
      "STREAM-ORDER-001",
      "STREAM-ORDER-002",
      "STREAM-ORDER-003",
      "STREAM-ORDER-004",
      "STREAM-SUB-001",
      "STREAM-SUB-002",
      "STREAM-SUB-003",
      "STREAM-SUB-004",
      "VER-CLIENT-001",
      "VER-CLIENT-002",
      "VER-SERVER-001",
      "VER-SERVER-002",
      "VER-SERVER-003"
    ],
    "observation": "NOT_RUN"
  },
  "cases": [
    {
      "case_id": "DM-SERIAL-004/empty-message",
      "requirement_id": "DM-SERIAL-004",
      "section": "5.7",
      "family": "data_model",
      "preconditions": [],
      "setup": [],
      "actions": [
        {
          "operation": "validate_message",
          "input": {},
          "expected": "rejected"
        }
      ]
    },
    {
      "case_id": "DM-SERIAL-004/empty-artifact",
      "requirement_id": "DM-SERIAL-004",
      "section": "5.7",
      "family": "data_model",
      "preconditions": [],
      "setup": [],
      "actions": [
        {
          "operation": "validate_artifact",
          "input": {},
          "expected": "rejected"
        }
      ]
    },
    {
      "case_id": "DM-SERIAL-004/valid-message",
      "requirement_id": "DM-SERIAL-004",
      "section": "5.7",
      "family": "data_model",
      "preconditions": [],
      "setup": [],
      "actions": [
        {
          "operation": "validate_message",
          "input": {
            "messageId": "m",
            "role": "ROLE_USER",
            "parts": [
              {
                "text": "x"
              }
            ]
          },
          "expected": "accepted"
        }
      ]
    }
  ]
}
)json";

}  // namespace verided::a2a::conformance
