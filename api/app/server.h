// The assembled API server: configuration, services and every route.
#pragma once

#include <memory>

#include "api/app/start_upkeep.h"
#include "api/http/app.h"
#include "api/http/config.h"
#include "api/security/services.h"

namespace helin {

struct ApiServer {
  explicit ApiServer(Config config) : services(std::move(config)) {}
  Services services;
  App app;
  // The schema upkeep left undone at the start, tried again until done;
  // null when the start did it all. Last, so it stops first.
  std::unique_ptr<UpkeepRetry> upkeep_retry;
};

// Builds the server: core routes first, then the route modules in their
// fixed order (see the table in server.cpp), settling the signing secret
// after the office-grid modules and before the administration ones; then
// runs the schema upkeep of every module on the register (start_upkeep.h),
// so the server is ready to serve it. The upkeep writes its lines to `log`
// (without one, only a failure, to stderr); what it leaves undone never
// stops the start: a failed step is tried again in the background
// (upkeep_retry), a register without its tables yet gets it at the next
// start. Throws when a module fails to register.
std::unique_ptr<ApiServer> build_server(Config config, StartLog log = {});

// Makes the secret of settle_signing_secret() (signing_secret.h) current:
// the stored one, else the configured one when usable, else a new one
// stored on the register. Never throws.
void settle_secret(Services& services);

// The register's private data made owner-only, for a server on SQLite:
// files made from now on by this process (umask 077), the register with
// its companions, and the upload and backup folders; the whole data folder
// when the register lies in it. Called before the first start of the
// schema, so a new register is never readable by others.
void make_register_private(const Config& config);

// The part of make_register_private() that holds on either store: files
// made from now on owner-only (umask 077) and the upload and backup folders
// 0700. Attachments and backups hold the register's data whatever store the
// rows live in.
void make_file_folders_private(const Config& config);

// What the stand-alone server makes private at start, before it serves:
// make_register_private() on SQLite, make_file_folders_private() on MySQL.
void make_server_files_private(const Config& config);

}  // namespace helin
