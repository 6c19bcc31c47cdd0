// The cause attached to a node error whose underlying failure arrives as text.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"

namespace verided::nodes::file::sheet {

inline ErrorSource message_source(std::string text) { return std::make_shared<MessageError>(std::move(text)); }

}  // namespace verided::nodes::file::sheet
