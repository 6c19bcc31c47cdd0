#include "nodes/backends.hpp"

#include "core/uuid.hpp"

namespace verided::nodes::backends {

async::Task<Outcome> DocumentStoreBackend::insert(std::string collection, core::ValueMap document) const {
  std::string id = core::Uuid::new_v4().to_string();
  document.insert("_id", core::Value::from_str(id));
  auto storing = store(std::move(collection), std::move(id), std::move(document));
  co_return co_await std::move(storing);
}

}  // namespace verided::nodes::backends
