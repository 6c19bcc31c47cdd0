/*
 * Keeps the fixed facts of the built-in node types in one constant table and turns a row of it
 * into a metadata record. A registration finds its row by type name and category, as the cache
 * nodes do, and metadata joins the row's text with port lists built by the caller, splitting the
 * comma-separated tags on the way. The table is constant and no function here keeps mutable state,
 * so the calls need no lock and no set order. Asking for a pair that has no row ends the process
 * instead of returning an error.
 */
#include "nodes/catalogue.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace verided::nodes::catalogue {

namespace {

// The first number counts the rows from 1 to 121 without a gap; the second never falls from one
// row to the next and may repeat, as 1 does over the first seven rows. A type name alone does not
// identify a row: TokenGenerationNode stands under auth at 43 and under security at 68, with
// different create forms. Rows of one category need not be adjacent either, since admin has 30, 31
// and 121. The array length is written out, so an extra row does not compile until 121 is raised,
// while a removed row without a lower length leaves a last element made from empty initialisers.
constexpr std::array<Row, 121> kRows{{
    {1, 1, "HTTPRequestNode", "http", "General-purpose HTTP client with retry, auth, and JSON parsing", "http,request,rest,api", CreateForm::WithConfig},
    {2, 1, "GraphQLNode", "http", "Executes GraphQL queries and mutations against an endpoint", "http,graphql,api", CreateForm::WithConfig},
    {3, 1, "WebSocketNode", "http", "Stateless WebSocket communication (connect, send, receive, close)", "http,websocket,ws", CreateForm::WithConfig},
    {4, 1, "WebhookNode", "http", "Ephemeral HTTP listener that accepts one request and returns its payload", "http,webhook,listener", CreateForm::WithConfig},
    {5, 1, "HTTPBatchNode", "http", "Parallel HTTP request execution with concurrency control and error modes", "http,batch,parallel,concurrency", CreateForm::WithConfig},
    {6, 1, "RateLimitedAPINode", "http", "HTTP client with token-bucket rate limiting backed by a GCRA limiter", "http,rate-limit,api,gcra", CreateForm::WithConfig},
    {7, 1, "WebScrapingNode", "http", "Extract content from HTML using CSS selectors", "web,scraping,html,css,extraction", CreateForm::WithConfig},
    {8, 2, "KafkaProducerNode", "kafka", "Produce messages to a Kafka topic", "kafka,producer,messaging", CreateForm::BackendWithConfig},
    {9, 2, "KafkaConsumerNode", "kafka", "Consume messages from a Kafka topic", "kafka,consumer,messaging", CreateForm::BackendWithConfig},
    {10, 2, "KafkaStreamNode", "kafka", "Stream-process messages from source to target Kafka topic", "kafka,stream,messaging,etl", CreateForm::BackendWithConfig},
    {11, 3, "FileReaderNode", "file", "Reads files in various formats with automatic format detection", "file,io,reader", CreateForm::SettingsAtCreation},
    {12, 4, "FileWriterNode", "file", "Writes content to files with format support and atomic operations", "file,io,writer", CreateForm::SettingsAtCreation},
    {13, 5, "CSVProcessorNode", "file", "CSV processing: read, write, and transform with field mapping", "file,csv,io", CreateForm::SettingsAtCreation},
    {14, 6, "DirectoryReaderNode", "file", "Recursive directory scanning with extension filtering and glob patterns", "file,directory,io,scan", CreateForm::SettingsAtCreation},
    {15, 7, "XMLParserNode", "file", "Parse, generate, and query XML documents", "xml,parser,file,transform", CreateForm::WithConfig},
    {16, 8, "ExcelReaderNode", "file", "Reads Excel spreadsheet files (.xlsx, .xls, .ods, .xlsb)", "file,excel,spreadsheet,io", CreateForm::WithConfig},
    {17, 9, "PDFReaderNode", "file", "Extracts text content from PDF files", "file,pdf,text,io", CreateForm::WithConfig},
    {18, 10, "LLMNode", "ai", "Multi-provider LLM chat completions (OpenAI, Anthropic, Google, Mistral, Cohere)", "ai,llm,chat,completion,openai,anthropic,gemini", CreateForm::WithConfig},
    {19, 10, "EmbeddingNode", "ai", "Text-to-vector embedding generation via LLM APIs", "ai,embedding,vector,nlp", CreateForm::WithConfig},
    {20, 10, "ClassificationNode", "ai", "Zero-shot and few-shot text classification via LLM", "ai,classification,nlp,zero-shot,few-shot", CreateForm::WithConfig},
    {21, 10, "SentimentNode", "ai", "Sentiment analysis via LLM with aspect-based support", "ai,sentiment,nlp,analysis", CreateForm::WithConfig},
    {22, 10, "SummarizationNode", "ai", "Text summarization via LLM with configurable modes and length", "ai,summarization,nlp,text", CreateForm::WithConfig},
    {23, 10, "VisionNode", "ai", "Multimodal image analysis via vision-capable LLM APIs", "ai,vision,multimodal,image", CreateForm::WithConfig},
    {24, 10, "AudioNode", "ai", "Audio transcription via OpenAI Whisper API", "ai,audio,transcription,whisper", CreateForm::WithConfig},
    {25, 10, "ImageGenerationNode", "ai", "Generate images from text prompts via OpenAI DALL-E API", "ai,image,generation,dalle", CreateForm::WithConfig},
    {26, 10, "TextToSpeechNode", "ai", "Convert text to speech audio via OpenAI TTS API", "ai,tts,speech,audio", CreateForm::WithConfig},
    {27, 11, "DatabaseConnectionNode", "sql", "Manages database connection pools with lifecycle operations", "sql,database,connection,pool", CreateForm::WithConfig},
    {28, 12, "SQLQueryNode", "sql", "Executes parameterized SQL queries with safe parameter binding", "sql,query,database,select", CreateForm::WithConfig},
    {29, 13, "SQLTransactionNode", "sql", "Manages database transactions with begin/commit/rollback and savepoints", "sql,transaction,database,acid", CreateForm::WithConfig},
    {30, 14, "UserManagementNode", "admin", "User CRUD operations with soft delete and audit logging", "admin,user,crud,management", CreateForm::WithConfig},
    {31, 15, "SecurityEventNode", "admin", "Log and route security events with configurable severity thresholds", "admin,security,event,alert,monitoring", CreateForm::WithConfig},
    {32, 16, "DiscordAlertNode", "alerts", "Send alert notifications via Discord webhook", "alerts,discord,webhook,notifications", CreateForm::WithConfig},
    {33, 16, "SlackAlertNode", "alerts", "Send alert notifications via Slack Incoming Webhook", "alerts,slack,webhook,notifications", CreateForm::WithConfig},
    {34, 16, "TeamsAlertNode", "alerts", "Send alert notifications via Microsoft Teams Incoming Webhook", "alerts,teams,webhook,notifications,microsoft", CreateForm::WithConfig},
    {35, 16, "EmailAlertNode", "alerts", "Send alert notifications via SMTP email", "alerts,email,smtp,notifications", CreateForm::WithConfig},
    {36, 16, "PagerDutyAlertNode", "alerts", "Send alert notifications via PagerDuty Events API v2", "alerts,pagerduty,incidents,notifications", CreateForm::WithConfig},
    {37, 17, "JWTAuthNode", "auth", "JWT token creation and validation with HS/RS/ES algorithm support", "auth,jwt,token,security", CreateForm::WithConfig},
    {38, 17, "OAuth2Node", "auth", "OAuth2 authorization code flow with PKCE (RFC 7636)", "auth,oauth2,pkce,security", CreateForm::WithConfig},
    {39, 17, "APIKeyAuthNode", "auth", "API key validation with blake3 hashing and constant-time comparison", "auth,api-key,security", CreateForm::WithConfig},
    {40, 17, "MFANode", "auth", "TOTP/HOTP multi-factor authentication (RFC 6238/4226) with backup codes", "auth,mfa,totp,hotp,2fa,security", CreateForm::WithConfig},
    {41, 17, "SSONode", "auth", "SSO provider configuration for GitHub, Google, and Azure AD", "auth,sso,oauth2,github,google,azure", CreateForm::WithConfig},
    {42, 17, "SessionManagerNode", "auth", "Session lifecycle management (create/validate/refresh/revoke)", "auth,session,security", CreateForm::WithConfig},
    {43, 17, "TokenGenerationNode", "auth", "Secure random token generation with multiple formats", "auth,token,security,random", CreateForm::WithConfig},
    {44, 17, "CredentialValidatorNode", "auth", "Password and credential strength validation", "auth,password,validation,security", CreateForm::WithConfig},
    {45, 17, "AuthFlowNode", "auth", "Multi-step authentication flow orchestration", "auth,flow,orchestration,security", CreateForm::WithConfig},
    {46, 17, "DirectoryIntegrationNode", "auth", "LDAP directory integration for authentication, search, and group management", "ldap,directory,auth,active-directory", CreateForm::BackendWithConfig},
    {47, 18, "HealthCheckNode", "monitoring", "HTTP/TCP health checks with configurable timeout", "monitoring,health,http,tcp", CreateForm::WithConfig},
    {48, 18, "MetricsCollectorNode", "monitoring", "Collect and aggregate custom metrics (counters, gauges, histograms)", "monitoring,metrics,prometheus", CreateForm::WithConfig},
    {49, 18, "LogProcessorNode", "monitoring", "Parse and filter structured log entries (JSON, nginx, Apache, syslog)", "monitoring,logging,parsing", CreateForm::WithConfig},
    {50, 18, "PerformanceBenchmarkNode", "monitoring", "Measure execution timing statistics with percentiles", "monitoring,benchmark,performance", CreateForm::WithConfig},
    {51, 18, "TransactionMonitorNode", "monitoring", "Track transaction lifecycle and success/failure rates", "monitoring,transaction,tracking", CreateForm::WithConfig},
    {52, 18, "DeadlockDetectorNode", "monitoring", "Detect deadlocks in resource-wait graphs via cycle detection", "monitoring,deadlock,concurrency", CreateForm::WithConfig},
    {53, 18, "RaceConditionDetectorNode", "monitoring", "Detect concurrent access race conditions in execution traces", "monitoring,race-condition,concurrency", CreateForm::WithConfig},
    {54, 18, "PerformanceAnomalyNode", "monitoring", "Statistical anomaly detection on time series metrics", "monitoring,anomaly,statistics", CreateForm::WithConfig},
    {55, 18, "ConnectionDashboardNode", "monitoring", "Connection pool status and metrics dashboard", "monitoring,connections,dashboard", CreateForm::WithConfig},
    {56, 18, "AlertNode", "monitoring", "Threshold-based alerting with webhook/Slack/Discord channels", "monitoring,alerting,webhook,slack,discord", CreateForm::WithConfig},
    {57, 19, "TransactionContextNode", "transaction", "Creates and manages transaction contexts with isolation and timeouts", "transaction,context,distributed", CreateForm::WithConfig},
    {58, 19, "SagaStepNode", "transaction", "Individual saga step with forward action and compensating action", "transaction,saga,step,compensation", CreateForm::WithConfig},
    {59, 19, "SagaCoordinatorNode", "transaction", "Coordinates multi-step saga execution with automatic compensation on failure", "transaction,saga,coordinator,compensation", CreateForm::WithConfig},
    {60, 19, "TwoPhaseCommitCoordinatorNode", "transaction", "Two-phase commit protocol coordinator with prepare/commit/abort phases", "transaction,2pc,two-phase-commit,distributed", CreateForm::WithConfig},
    {61, 19, "DistributedTransactionManagerNode", "transaction", "Unified distributed transaction management with saga and 2PC support", "transaction,distributed,manager,saga,2pc", CreateForm::WithConfig},
    {62, 20, "EncryptionNode", "security", "AES-256-GCM authenticated encryption and decryption", "security,encryption,aes,gcm", CreateForm::WithConfig},
    {63, 20, "HashingNode", "security", "Password and data hashing with Argon2id, Blake3, SHA-256/512", "security,hashing,argon2,blake3,sha256", CreateForm::WithConfig},
    {64, 20, "CertificateNode", "security", "X.509 certificate parsing, validation, and expiry checking", "security,certificate,x509,tls", CreateForm::WithConfig},
    {65, 20, "InputSanitizationNode", "security", "HTML/SQL/filename/URL input sanitization for XSS and injection prevention", "security,sanitization,xss,injection", CreateForm::WithConfig},
    {66, 20, "OutputEncodingNode", "security", "Output encoding for HTML, URL, Base64, Hex, and JSON", "security,encoding,html,base64", CreateForm::WithConfig},
    {67, 20, "SecretRotationNode", "security", "Secret versioning and rotation management", "security,secret,rotation", CreateForm::WithConfig},
    {68, 20, "TokenGenerationNode", "security", "Secure random token generation", "security,token,random", CreateForm::WithoutConfig},
    {69, 20, "SignatureVerificationNode", "security", "Ed25519 digital signature signing and verification", "security,signature,ed25519", CreateForm::WithConfig},
    {70, 20, "DataMaskingNode", "security", "PII/sensitive data masking for credit cards, SSNs, emails, phones", "security,masking,pii,privacy", CreateForm::WithConfig},
    {71, 20, "ComplianceCheckNode", "security", "Data compliance checking for GDPR, PCI DSS, HIPAA, SOX", "security,compliance,gdpr,pci,hipaa", CreateForm::WithConfig},
    {72, 20, "ThreatDetectionNode", "security", "Detect security threats in request data including SQLi, XSS, path traversal, and rate anomalies", "security,threat,detection,waf", CreateForm::WithConfig},
    {73, 20, "BehaviorAnalysisNode", "security", "Analyze user session behavior for anomalies including frequency, IP, timing, and action patterns", "security,behavior,anomaly,analysis", CreateForm::WithConfig},
    {74, 21, "KubernetesNode", "edge", "Kubernetes API operations via HTTP", "kubernetes,k8s,edge,container", CreateForm::WithConfig},
    {75, 21, "DockerNode", "edge", "Docker Engine API operations via HTTP", "docker,container,edge", CreateForm::WithConfig},
    {76, 21, "CloudNode", "edge", "Cloud provider operations via configurable HTTP endpoints", "cloud,aws,gcp,azure,edge", CreateForm::WithConfig},
    {77, 21, "PlatformNode", "edge", "Platform and system information detection", "platform,system,edge", CreateForm::WithConfig},
    {78, 21, "ResourceAnalyzerNode", "edge", "Resource usage analysis and trend detection", "resource,analysis,edge", CreateForm::WithConfig},
    {79, 21, "ResourceOptimizerNode", "edge", "Resource optimization recommendations", "resource,optimizer,edge", CreateForm::WithConfig},
    {80, 21, "ResourceScalerNode", "edge", "Horizontal and vertical scaling operations", "scaler,autoscale,edge", CreateForm::WithConfig},
    {81, 21, "EdgeStateMachineNode", "edge", "Finite state machines kept in a sharded concurrent map", "state-machine,fsm,edge", CreateForm::WithConfig},
    {82, 21, "EdgeDataNode", "edge", "Data synchronization, replication, and validation", "data,sync,edge", CreateForm::WithConfig},
    {83, 21, "EdgeCoordinationNode", "edge", "Leader election, cluster membership, and quorum consensus", "coordination,leader-election,edge", CreateForm::WithConfig},
    {84, 21, "EdgeWarmingNode", "edge", "Pre-warm services via concurrent HTTP requests", "warming,cache,edge", CreateForm::WithConfig},
    {85, 21, "EdgeMonitoringNode", "edge", "Edge node health and metrics aggregation", "monitoring,health,edge", CreateForm::WithConfig},
    {86, 21, "EdgeMigrationNode", "edge", "Workload migration strategies with state machine", "migration,edge", CreateForm::WithConfig},
    {87, 22, "BatchProcessorNode", "enterprise", "Process items in configurable batches with concurrency control and error strategies", "enterprise,batch,processing,concurrency", CreateForm::WithConfig},
    {88, 23, "DataLineageNode", "enterprise", "DAG-based data lineage tracking with ancestry traversal and impact analysis", "enterprise,lineage,governance,data", CreateForm::WithConfig},
    {89, 24, "EnterpriseAuditLoggerNode", "enterprise", "Regulatory-scope audit logging with HMAC-SHA256 signatures over every recorded field, for tamper detection", "enterprise,audit,compliance,signature", CreateForm::WithConfig},
    {90, 25, "TenantAssignmentNode", "enterprise", "Multi-tenant user and resource assignment with isolation checks", "enterprise,tenant,multi-tenancy,isolation", CreateForm::WithConfig},
    {91, 26, "MCPServiceDiscoveryNode", "enterprise", "Service registry with capability-based discovery and health checking", "enterprise,mcp,discovery,service-registry", CreateForm::WithConfig},
    {92, 27, "EnterpriseMCPExecutorNode", "enterprise", "MCP tool execution with retry and failover to alternate services", "enterprise,mcp,executor,failover", CreateForm::WithConfig},
    {93, 28, "DataRetentionPolicyNode", "enterprise", "Evaluate, enforce, and report on data retention policies for compliance", "enterprise,retention,compliance,data", CreateForm::WithConfig},
    {94, 29, "GDPRComplianceNode", "enterprise", "GDPR compliance operations: consent, DSAR, erasure, portability, audit", "enterprise,gdpr,compliance,privacy", CreateForm::WithConfig},
    {95, 30, "EmbeddedPythonNode", "code", "Executes Python code in a sandboxed subprocess with import restrictions", "code,python,interpreter", CreateForm::SettingsAtCreation},
    {96, 31, "EmbeddedJSNode", "code", "Executes JavaScript code in a sandboxed Node.js subprocess with console capture", "code,javascript,interpreter", CreateForm::SettingsAtCreation},
    {97, 32, "SubprocessNode", "code", "Executes allowed external commands as subprocesses with timeout enforcement", "code,subprocess,command", CreateForm::SettingsAtCreation},
    {98, 33, "CodeValidationNode", "code", "Validate source code syntax for JSON, YAML, TOML, Rust, Python, JavaScript", "code,validation,syntax,linting", CreateForm::WithConfig},
    {99, 34, "CacheGetNode", "cache", "Retrieve a value from the in-memory cache by key", "cache,get,lookup", CreateForm::WithConfig},
    {100, 35, "CacheSetNode", "cache", "Store a value in the in-memory cache with optional TTL", "cache,set,store", CreateForm::WithConfig},
    {101, 36, "CacheInvalidateNode", "cache", "Invalidate cache entries by key or prefix pattern", "cache,invalidate,evict", CreateForm::WithConfig},
    {102, 37, "TextSplitterNode", "rag", "Split text into chunks for RAG pipelines", "rag,text,chunking,splitter", CreateForm::WithConfig},
    {103, 38, "EmbeddingStoreNode", "rag", "Store text chunks with embeddings in the vector store", "rag,embedding,vector,store", CreateForm::WithConfig},
    {104, 39, "VectorSearchNode", "rag", "Search the vector store by embedding similarity", "rag,vector,search,similarity", CreateForm::WithConfig},
    {105, 40, "DocumentLoaderNode", "rag", "Load text content into a structured document", "rag,document,loader", CreateForm::WithConfig},
    {106, 41, "ContextAssemblerNode", "rag", "Assemble retrieved chunks into LLM context", "rag,context,assembler,prompt", CreateForm::WithConfig},
    {107, 42, "RerankNode", "rag", "Rerank search results using keyword relevance", "rag,rerank,relevance", CreateForm::WithConfig},
    {108, 43, "RAGPipelineNode", "rag", "Complete RAG pipeline: search + assemble context", "rag,pipeline,retrieval,context", CreateForm::WithConfig},
    {109, 44, "RedisCommandNode", "redis", "Execute arbitrary Redis commands", "redis,command,cache", CreateForm::BackendWithConfig},
    {110, 44, "RedisPubSubNode", "redis", "Publish and subscribe to Redis channels", "redis,pubsub,publish,subscribe", CreateForm::BackendWithConfig},
    {111, 44, "RedisStreamNode", "redis", "Read and write Redis Streams with consumer group support", "redis,stream,xadd,xread", CreateForm::BackendWithConfig},
    {112, 45, "StreamProducerNode", "streaming", "Produce batched output from an input array", "streaming,producer,batch", CreateForm::WithConfig},
    {113, 46, "StreamConsumerNode", "streaming", "Consume a stream of items with aggregation operations", "streaming,consumer,aggregate", CreateForm::WithConfig},
    {114, 47, "StreamTransformNode", "streaming", "Transform stream items with map, filter, and reordering operations", "streaming,transform,filter,map", CreateForm::WithConfig},
    {115, 48, "FilterNode", "transform", "Expression-based data filtering with logical combinators", "transform,filter,data,query", CreateForm::WithConfig},
    {116, 49, "VectorUpsertNode", "vector", "Insert or update vectors with metadata in a collection", "vector,database,upsert,embedding", CreateForm::BackendWithConfig},
    {117, 50, "VectorQueryNode", "vector", "Similarity search with optional metadata filters", "vector,database,search,similarity,query", CreateForm::BackendWithConfig},
    {118, 51, "VectorDeleteNode", "vector", "Delete vectors by ID or metadata filter from a collection", "vector,database,delete", CreateForm::BackendWithConfig},
    {119, 52, "GraphDatabaseNode", "graph_db", "Execute graph database operations (create, query, delete nodes and relationships)", "graph,database,neo4j,cypher", CreateForm::BackendWithConfig},
    {120, 53, "DocumentStoreNode", "document_store", "Execute document database operations (insert, find, update, delete, aggregate)", "document,database,mongodb,nosql", CreateForm::BackendWithConfig},
    {121, 54, "ABACPermissionEvaluatorNode", "admin", "Attribute-based access control evaluation with 16 operators", "admin,abac,authorization,security,attribute", CreateForm::WithConfig},
}};

}  // namespace

// Gives a view of the table itself, in table order, without copying a row. The array has static
// storage, so the span and the string views inside the rows may be kept for as long as the program
// runs. The elements are const, so a caller that needs a changed row has to copy it first.
std::span<const Row> rows() { return kRows; }

// Finds a row by exact, case-sensitive comparison of both strings, so a type name or category
// changed in the table must be changed in the registration that asks for it too. For example,
// CacheGetNode with cache passes over 98 rows and returns the 99th, while the same name with Cache
// would match nothing and abort. The result refers into the static table and is never a copy, so
// it can be held without any care for its lifetime. There is no way to ask whether a row exists:
// code that is unsure of a pair should search rows() instead.
const Row& row(std::string_view type_name, std::string_view category) {
  // The scan is linear and stops at the first match, at worst after 121 comparisons. Should two
  // rows ever carry the same name and category, the later one could not be reached from here,
  // though rows() would still list it. The loop variable must stay a reference: with a copy, the
  // function would return a reference to a local that is gone once the call ends.
  for (const Row& r : kRows)
    if (r.type_name == type_name && r.category == category) return r;
  // A string_view need not end in a null byte, so each text is printed with an explicit length.
  // The star in the format takes an int, while size() gives a std::size_t; passing that
  // unconverted through the variadic call would be undefined behaviour, hence the casts. Each
  // length must come directly before its pointer, in the order of the format. The message names
  // both halves of the key, because either of them may be the one that did not match.
  std::fprintf(stderr, "no catalogue row for %.*s in %.*s\n", static_cast<int>(type_name.size()), type_name.data(),
               static_cast<int>(category.size()), category.data());
  // The return type is a reference, which leaves no value to stand for a missing row. Abort does
  // not return, so no return statement is needed after the loop. It also skips destructors of
  // static objects and atexit handlers, so nothing registered there runs on this path; the message
  // is written before it because no later step could report the pair.
  std::abort();
}

// Splits the row's tag string at its commas into separate strings, keeping their order and any
// repeats. Nothing is trimmed, so a space after a comma in the table would become the first
// character of the next tag. An empty string gives an empty list. A comma at the very end adds no
// tag, because the loop stops once nothing is left, but a leading comma or two in a row do add an
// empty one: a,,b gives a, an empty tag and b. The results own their characters and do not depend
// on the row afterwards.
std::vector<std::string> tags(const Row& row) {
  std::vector<std::string> out;
  // The part still to be split. Shortening this view moves only its own start and length; the
  // characters and the row's tags stay as they are.
  std::string_view rest = row.tags;
  // Each pass takes one tag and either drops it with its comma or empties the view, so the view
  // gets shorter every time and the loop must end.
  while (!rest.empty()) {
    // Positions count from the start of what is left, not of the whole string. For
    // cache,get,lookup the passes find 5, then 3, then npos.
    const std::size_t comma = rest.find(',');
    // When no comma is left, the count is npos and substr clamps it to the end, so the last tag
    // needs no branch of its own. emplace_back is needed here: std::string is built from a
    // string_view by an explicit constructor, which push_back would not apply by itself.
    out.emplace_back(rest.substr(0, comma));
    // The npos case has to be handled before adding one: npos is the largest std::size_t, so npos
    // + 1 wraps to 0 and the last tag would be taken again without end. When the comma is the last
    // character, comma + 1 equals the size, which substr accepts and answers with an empty view.
    // In cache,get,lookup the view becomes get,lookup, then lookup, then empty.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

// Builds a record that owns all its text, copied from the row, and takes over the two port lists.
// The lists are parameters by value, so a caller that moves them in pays for no copy, and one that
// passes a named list keeps its own. The row's two numbers and its create form are not carried
// into the record; code that needs them must read the row. The name and category come from the
// same row, so a record made from a looked-up row agrees with the pair used to find it.
workflow::NodeMetadata metadata(const Row& row, std::vector<workflow::ParamDef> inputs,
                                std::vector<workflow::ParamDef> outputs) {
  // The fields are assigned by name, so unlike the positional initialiser in builtin_metadata this
  // does not depend on their order in the struct. The config list is not assigned here;
  // with_config is one way to add keys to it afterwards.
  workflow::NodeMetadata m;
  m.type_name = std::string(row.type_name);
  m.description = std::string(row.description);
  m.category = std::string(row.category);
  // The parameter is not read again after this move, and the same holds for outputs below. Any
  // check on the lists would have to come before these two lines.
  m.inputs = std::move(inputs);
  m.outputs = std::move(outputs);
  // Version and author are the same constants for every row, so a type with a version of its own
  // needs the field changed on the returned record.
  m.version = std::string(kVersion);
  m.author = std::string(kAuthor);
  // Inside this function the name row means the parameter and hides the lookup function of the
  // same name, while tags still names the splitting function. A parameter called tags would hide
  // that one and break this call.
  m.tags = tags(row);
  return m;
}

}  // namespace verided::nodes::catalogue
