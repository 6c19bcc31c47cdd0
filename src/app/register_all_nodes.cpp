#include "app/register_all_nodes.hpp"

#include <array>

#include "nodes/admin/admin_nodes.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/alerts/alert_nodes.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/cache/store.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/control_flow/control_flow_nodes.hpp"
#include "nodes/document_store/document_store_nodes.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/sheet_nodes.hpp"
#include "nodes/graph_db/graph_db_nodes.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "nodes/mcp/mcp_nodes.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/redis/redis_nodes.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "nodes/streaming/streaming_nodes.hpp"
#include "nodes/system/system_nodes.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "nodes/transform/filter/filter_nodes.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "nodes/vector/vector_nodes.hpp"

namespace verided::app {

// The families are named as the node library names them.
using namespace nodes;

namespace {

// A family's step runs once its node types are built; until then its entry holds no
// operation and the registry offers none of its names.
constexpr std::array<RegistrationStep, 54> kSteps{{
    {1, "register_http_nodes", &http_nodes::register_http_nodes},
    {2, "register_kafka_nodes", &kafka::register_kafka_nodes},
    {3, "register_file_reader_node", &file::register_file_reader_node},
    {4, "register_file_writer_node", &file::register_file_writer_node},
    {5, "register_csv_processor_node", &file::register_csv_processor_node},
    {6, "register_directory_reader_node", &file::register_directory_reader_node},
    {7, "register_xml_parser_node", &file::register_xml_parser_node},
    {8, "register_excel_reader_node", &file::register_excel_reader_node},
    {9, "register_pdf_reader_node", &file::register_pdf_reader_node},
    {10, "register_ai_nodes", &ai::register_ai_nodes},
    {11, "register_database_connection_node", &sql_nodes::register_database_connection_node},
    {12, "register_sql_query_node", &sql_nodes::register_sql_query_node},
    {13, "register_sql_transaction_node", &sql_nodes::register_sql_transaction_node},
    {14, "register_user_management_node", &admin::register_user_management_node},
    {15, "register_security_event_node", &admin::register_security_event_node},
    {16, "register_alert_channel_nodes", &alerts::register_alert_nodes},
    {17, "register_auth_nodes", &auth::register_auth_nodes},
    {18, "register_monitoring_nodes", &monitoring::register_monitoring_nodes},
    {19, "register_transaction_nodes", &transaction::register_transaction_nodes},
    {20, "register_security_nodes", &security::register_security_nodes},
    {21, "register_edge_nodes", &edge::register_edge_nodes},
    {22, "register_batch_processor_node", &transaction::register_batch_processor_node},
    {23, "register_data_lineage_node", &enterprise::register_data_lineage_node},
    {24, "register_enterprise_audit_logger_node",
     &enterprise::register_enterprise_audit_logger_node},
    {25, "register_tenant_assignment_node", &enterprise::register_tenant_assignment_node},
    {26, "register_mcp_service_discovery_node", &mcp::register_mcp_service_discovery_node},
    {27, "register_enterprise_mcp_executor_node", &mcp::register_enterprise_mcp_executor_node},
    {28, "register_data_retention_policy_node", &enterprise::register_data_retention_policy_node},
    {29, "register_gdpr_compliance_node", &enterprise::register_gdpr_compliance_node},
    {30, "register_embedded_python_node", &code::register_embedded_python_node},
    {31, "register_embedded_js_node", &code::register_embedded_js_node},
    {32, "register_subprocess_node", &code::register_subprocess_node},
    {33, "register_code_validation_node", &code::register_code_validation_node},
    {34, "register_cache_get_node", &cache::register_cache_get_node},
    {35, "register_cache_set_node", &cache::register_cache_set_node},
    {36, "register_cache_invalidate_node", &cache::register_cache_invalidate_node},
    {37, "register_text_splitter_node", &rag::register_text_splitter_node},
    {38, "register_embedding_store_node", &rag::register_embedding_store_node},
    {39, "register_vector_search_node", &rag::register_vector_search_node},
    {40, "register_document_loader_node", &rag::register_document_loader_node},
    {41, "register_context_assembler_node", &rag::register_context_assembler_node},
    {42, "register_rerank_node", &rag::register_rerank_node},
    {43, "register_rag_pipeline_node", &rag::register_rag_pipeline_node},
    {44, "register_redis_nodes", &redis::register_redis_nodes},
    {45, "register_stream_producer_node", &streaming::register_stream_producer_node},
    {46, "register_stream_consumer_node", &streaming::register_stream_consumer_node},
    {47, "register_stream_transform_node", &streaming::register_stream_transform_node},
    {48, "register_filter_node", &filter::register_filter_node},
    {49, "register_vector_upsert_node", &vector::register_vector_upsert_node},
    {50, "register_vector_query_node", &vector::register_vector_query_node},
    {51, "register_vector_delete_node", &vector::register_vector_delete_node},
    {52, "register_graph_database_node", &graph_db::register_graph_database_node},
    {53, "register_document_store_node", &document_store::register_document_store_node},
    {54, "register_abac_node", &enterprise::register_abac_node},
}};

}  // namespace

std::span<const RegistrationStep> registration_steps() { return kSteps; }

void register_all_nodes(workflow::NodeRegistry& registry) {
  for (const RegistrationStep& step : kSteps)
    if (step.run != nullptr) step.run(registry);
}

std::shared_ptr<workflow::NodeRegistry> build_default_registry() {
  auto registry = std::make_shared<workflow::NodeRegistry>();
  // A group stops at its first name already taken; the refusal is dropped and the next
  // group goes on, so the first registration of a name wins.
  (void)register_control_flow_nodes(*registry);
  (void)register_system_nodes(*registry);
  (void)register_transform_nodes(*registry);
  register_all_nodes(*registry);
  return registry;
}

}  // namespace verided::app
