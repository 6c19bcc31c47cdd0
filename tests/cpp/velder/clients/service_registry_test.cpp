// The service registry's lookup: exact names, registration order, snapshots.
#include <gtest/gtest.h>

#include "velder/clients/service_registry.hpp"

using verided::velder::clients::ServiceEndpoint;
using verided::velder::clients::ServiceRegistry;

TEST(ServiceRegistry, ResolvesExactNamesInRegistrationOrder) {
  ServiceRegistry registry;
  EXPECT_FALSE(registry.resolve("users").has_value());
  registry.register_service("empty", {});
  ASSERT_TRUE(registry.resolve("empty").has_value());
  EXPECT_TRUE(registry.resolve("empty")->empty());

  registry.register_service("users", {"http://b.example:8080/api", "users-host"});
  ServiceRegistry shared = registry;  // copies share the map
  auto found = shared.resolve("users");
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], (ServiceEndpoint{"http://b.example:8080/api", "b.example"}));
  EXPECT_EQ((*found)[1], (ServiceEndpoint{"users-host", std::nullopt}));
  EXPECT_FALSE(registry.resolve("Users").has_value());

  registry.register_service("users", {"http://c.example/"});
  EXPECT_EQ(found->size(), 2u) << "a resolved list is a snapshot";
  ASSERT_EQ(shared.resolve("users")->size(), 1u);
  EXPECT_EQ(shared.service_count(), 2u);
  registry.register_service("api2", {});
  registry.register_service("api", {});
  EXPECT_EQ(shared.service_names(), (std::vector<std::string>{"api", "api2", "empty", "users"}));
  auto removed = registry.deregister("users");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, (std::vector<ServiceEndpoint>{{"http://c.example/", "c.example"}}));
  EXPECT_FALSE(shared.resolve("users").has_value());
  EXPECT_FALSE(registry.deregister("users").has_value());
}
