#include "api/app/server.h"

#include <filesystem>

#include "api/core/core_routes.h"
#include "api/register/op_log.h"
#include "api/routes/backups.h"
#include "api/routes/benefits.h"
#include "api/routes/change_history.h"
#include "api/routes/civil_relief.h"
#include "api/routes/dashboard.h"
#include "api/routes/data_quality.h"
#include "api/routes/documents.h"
#include "api/routes/family_links.h"
#include "api/routes/farm_subsidy.h"
#include "api/routes/finance.h"
#include "api/routes/grids_disputes.h"
#include "api/routes/head_cards.h"
#include "api/routes/household_ops.h"
#include "api/routes/moves.h"
#include "api/routes/notices_todos.h"
#include "api/routes/offline_snapshot.h"
#include "api/routes/party.h"
#include "api/routes/recycle_bin.h"
#include "api/routes/replace_import.h"
#include "api/routes/reports.h"
#include "api/routes/screen.h"
#include "api/routes/village_admin.h"
#include "api/routes/village_teams.h"
#include "api/routes/villager_groups.h"
#include "api/routes/visits_attachments.h"
#include "api/security/signing_secret.h"
#include "api/store/bootstrap_sqlite.h"
#include "common/platform/folders.h"
#include "common/platform/private_files.h"

namespace helin {

void settle_secret(Services& services) {
  services.secret->set(settle_signing_secret(services.db, services.config.jwt_secret));
}

void make_register_private(const Config& config) {
  namespace fs = std::filesystem;
  platform::keep_new_files_private();
  fs::path db = config.sqlite_path ? fs::path(*config.sqlite_path) : fs::path(default_db_path());
  fs::path data = platform::data_dir_path();
  std::error_code ec;
  if (fs::equivalent(db.parent_path(), data, ec)) {
    platform::make_private_tree(data);
  } else {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".enc"}) platform::make_private_file(db.string() + suffix);
  }
  make_file_folders_private(config);
}

void make_file_folders_private(const Config& config) {
  platform::keep_new_files_private();
  for (const std::string& dir : {config.upload_dir, config.backup_dir})
    if (!dir.empty()) platform::make_private_dir(dir);
}

void make_server_files_private(const Config& config) {
  if (config.standalone) {
    make_register_private(config);
  } else {
    make_file_folders_private(config);
  }
}

namespace {

using Step = void (*)(App&, Services&);

void settle_secret_step(App&, Services& s) { settle_secret(s); }

// The assembly, in order. Order matters: the router lets the first
// registered pattern win, so a module's fixed paths must come before a later
// module's parameter paths on the same prefix, and modules that publish hooks
// on the application state (the change writers) must not depend on being
// called before their users, which read the hooks per request. The signing
// secret is settled on the register as one step of the assembly, so that it
// is current before the server answers its first request: no module reads it
// while it registers (every route reads the current secret per request), and
// the modules that change it (the administration's rotation, a restore) do
// so only from a request. Adding a module is one line here.
constexpr Step kAssembly[] = {
    core::register_health_routes,
    core::register_auth_routes,
    core::register_house_routes,
    core::register_household_routes,
    core::register_resident_routes,
    core::register_roster_routes,
    core::register_excel_routes,
    core::register_stats_routes,
    core::register_user_routes,
    change_history::register_routes,
    visits_attachments::register_routes,
    grids_disputes::register_routes,
    dashboard::register_routes,
    settle_secret_step,
    village_admin::register_routes,
    backups::register_routes,
    offline_snapshot::register_routes,
    moves::register_routes,
    notices_todos::register_routes,
    recycle_bin::register_routes,
    reports::register_routes,
    data_quality::register_routes,
    screen::register_routes,
    villager_groups::register_routes,
    farm_subsidy::register_routes,
    head_cards::register_routes,
    family_links::register_routes,
    household_ops::register_routes,
    party::register_routes,
    benefits::register_routes,
    replace_import::register_routes,
    village_teams::register_routes,
    finance::register_routes,
    documents::register_routes,
    civil_relief::register_routes,
};

}  // namespace

std::unique_ptr<ApiServer> build_server(Config config, StartLog log) {
  auto server = std::make_unique<ApiServer>(std::move(config));
  App& app = server->app;
  Services& s = server->services;
  app.configure(s.config.http);
  app.set_log_writer([&s](const LogEntry& e) { write_log(s, e); });
  for (Step step : kAssembly) step(app, s);
  // The upkeep of every module, once per database: the steps registered
  // themselves while the program loaded (schema_upkeep.h).
  server->upkeep_retry = upkeep_at_start(s, log);
  return server;
}

}  // namespace helin
