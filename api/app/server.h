// The assembled API server: configuration, services and every route.
#pragma once

#include <memory>

#include "api/app/config.h"
#include "api/http/app.h"
#include "api/app/services.h"

namespace helin {

struct ApiServer {
  explicit ApiServer(Config config) : services(std::move(config)) {}
  Services services;
  App app;
};

// Builds the server: core routes first, then the route modules in their
// fixed order (see the table in server.cpp), loading the stored signing
// secret after the office-grid modules and before the administration ones.
// Does no other database work. Throws when a module fails to register.
std::unique_ptr<ApiServer> build_server(Config config);

// Replaces the signing secret by the non-blank `jwt_secret` setting, if the
// database has one; any failure leaves the secret as it was.
void load_stored_secret(Services& services);

}  // namespace helin
