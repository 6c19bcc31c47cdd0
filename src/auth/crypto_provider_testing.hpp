// Test-only entry: installs a provider into the empty slot the way another component of
// the process would, so that tests can put a foreign or failing provider in place before
// the start-up check runs. Returns whether this call installed it.
#pragma once

#include <memory>

#include "auth/crypto_provider.hpp"

namespace verided::auth::testing {

bool install_crypto_provider(std::shared_ptr<const CryptoProvider> provider);

}  // namespace verided::auth::testing
