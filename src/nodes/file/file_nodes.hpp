// The file family: the factory of each of its node types and the registration step of
// each, in the library's order. Factories and their nodes may be used from any number of
// threads at once; a node keeps nothing between executions.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::file {

// Each files its type; a name already taken keeps the entry filed first.
void register_file_reader_node(workflow::NodeRegistry& registry);
void register_file_writer_node(workflow::NodeRegistry& registry);
void register_csv_processor_node(workflow::NodeRegistry& registry);
void register_directory_reader_node(workflow::NodeRegistry& registry);
void register_xml_parser_node(workflow::NodeRegistry& registry);

std::unique_ptr<workflow::NodeFactory> file_reader_factory();
std::unique_ptr<workflow::NodeFactory> file_writer_factory();
std::unique_ptr<workflow::NodeFactory> csv_processor_factory();
std::unique_ptr<workflow::NodeFactory> directory_reader_factory();
std::unique_ptr<workflow::NodeFactory> xml_parser_factory();

}  // namespace verided::nodes::file
