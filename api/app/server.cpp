#include "api/app/server.h"

#include "api/core/core_routes.h"
#include "api/routes/backups.h"
#include "api/routes/change_history.h"
#include "api/routes/civil_relief.h"
#include "api/routes/offline_snapshot.h"
#include "api/routes/party.h"
#include "api/routes/village_admin.h"
#include "api/routes/villager_groups.h"

namespace helin {

void load_stored_secret(Services& services) {
  try {
    auto row = with_db(services.db, [](Cursor& cur) {
      return cur.execute("SELECT v FROM app_settings WHERE k = %s", {"jwt_secret"}).fetchone();
    });
    if (row) {
      std::string v = trim_copy(as_text((*row)["v"]));
      if (!v.empty()) services.set_secret(v);
    }
  } catch (...) {
    // No table, no file, no server: the secret stays as it was.
  }
}

namespace {

using Step = void (*)(App&, Services&);

void load_secret_step(App&, Services& s) { load_stored_secret(s); }

// The assembly, in order. Order matters: the router lets the first
// registered pattern win, so a module's fixed paths must come before a later
// module's parameter paths on the same prefix, and modules that publish hooks
// on the application state (the change writers) must not depend on being
// called before their users, which read the hooks per request. The stored
// signing secret is loaded after the change-history and office-grid modules
// and before the administration modules, as the older assembly did.
// Adding a module is one line here.
constexpr Step kAssembly[] = {
    core::register_health_routes,
    core::register_auth_routes,
    core::register_house_routes,
    core::register_household_routes,
    core::register_resident_routes,
    core::register_roster_routes,
    change_history::register_routes,
    load_secret_step,
    village_admin::register_routes,
    backups::register_routes,
    offline_snapshot::register_routes,
    villager_groups::register_routes,
    party::register_routes,
    civil_relief::register_routes,
};

}  // namespace

std::unique_ptr<ApiServer> build_server(Config config) {
  auto server = std::make_unique<ApiServer>(std::move(config));
  App& app = server->app;
  Services& s = server->services;
  app.set_log_writer([&s](const LogEntry& e) { s.write_log(e); });
  for (Step step : kAssembly) step(app, s);
  return server;
}

}  // namespace helin
