/*
 * Assembles the API server: it builds the ApiServer from the configuration, connects the log
 * writer to the services and lets each route module add its routes to the one App. All modules
 * share the same Services object. The stored signing secret is loaded midway, between two modules,
 * so it is in place before the caller receives the server.
 */
#include "api/server.h"

#include "api/core/core_routes.h"
#include "api/routes/batch10.h"
#include "api/routes/batch11.h"
#include "api/routes/batch13.h"
#include "api/routes/batch14.h"
#include "api/routes/batch16.h"
#include "api/routes/batch17.h"
#include "api/routes/batch18.h"
#include "api/routes/batch19_portal.h"
#include "api/routes/batch2.h"
#include "api/routes/batch20_docs.h"
#include "api/routes/batch21_civil.h"
#include "api/routes/batch3.h"
#include "api/routes/batch4.h"
#include "api/routes/batch6.h"
#include "api/routes/batch7.h"
#include "api/routes/batch8.h"
#include "api/routes/batch9.h"

namespace helin {

void load_stored_secret(Services& services) {
  try {
    auto row = with_db(services.db, [](Cursor& cur) {
      return cur.execute("SELECT v FROM app_settings WHERE k = %s", {"jwt_secret"}).fetchone();
    });
    if (row) {
      std::string v = trim_copy(as_text((*row)["v"]));
      // A blank value is treated like a missing row, since setting it would replace the present
      // secret with an empty one.
      if (!v.empty()) services.set_secret(v);
    }
  } catch (...) {
    // No table, no file, no server: the secret stays as it was.
  }
}

std::unique_ptr<ApiServer> build_server(Config config) {
  auto server = std::make_unique<ApiServer>(std::move(config));
  App& app = server->app;
  Services& s = server->services;
  // The writer keeps a reference to the services after this function returns. That works because
  // they live inside the heap-allocated ApiServer, which stays put when the unique_ptr is handed
  // over; the writer must not outlive it.
  app.set_log_writer([&s](const LogEntry& e) { s.write_log(e); });

  core::register_health_routes(app, s);
  core::register_auth_routes(app, s);
  core::register_stats_routes(app, s);
  core::register_house_routes(app, s);
  core::register_household_routes(app, s);
  core::register_resident_routes(app, s);
  core::register_roster_routes(app, s);
  core::register_excel_routes(app, s);
  core::register_user_routes(app, s);

  batch2::register_routes(app, s);
  batch3::register_routes(app, s);
  // Reads the store while the server is being built, but a failure there does not stop the build.
  load_stored_secret(s);
  batch4::register_routes(app, s);
  batch6::register_routes(app, s);
  batch7::register_routes(app, s);
  batch8::register_routes(app, s);
  batch9::register_routes(app, s);
  batch10::register_routes(app, s);
  batch11::register_routes(app, s);
  batch13::register_routes(app, s);
  batch14::register_routes(app, s);
  batch16::register_routes(app, s);
  batch17::register_routes(app, s);
  batch18::register_routes(app, s);
  batch19_portal::register_routes(app, s);
  batch20_docs::register_routes(app, s);
  batch21_civil::register_routes(app, s);
  return server;
}

}  // namespace helin
