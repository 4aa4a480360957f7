// The services the assembly hands to every route module: the configuration,
// the connection factory, the clock and the signing secret. A plain bundle
// of what the facilities work on; each facility has a header of its own:
// who is asking and the require_* checks (request_user.h), token signing
// (tokens.h), passwords (passwords.h), masking (masking.h), the
// operation-log writer (api/register/op_log.h) and the special-roster
// registry (api/register/special_registry.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/http/clock.h"
#include "api/http/config.h"
#include "api/security/signing_secret.h"
#include "api/store/connection_pool.h"
#include "api/store/store.h"
#include "api/store/write_gate.h"

namespace helin {

class Services {
 public:
  // The connection factory of the configured store, and the configured
  // signing secret when usable (else a random one, never a public one,
  // until the assembly settles the secret on the register).
  explicit Services(Config config);

  const Config config;
  bool standalone() const { return config.standalone; }
  StoreKind store() const { return config.standalone ? StoreKind::sqlite : StoreKind::mysql; }

  // A connection of `pool` for each block, except within a request's
  // RequestConnection scope (the dispatcher opens one around each handler
  // and its log rows), whose blocks share one connection in turn (see
  // api/store/request_connection.h). SQLite: the path is taken anew on
  // every call (see Config::sqlite_path); a connection on another path is
  // closed; a missing file is never made (StoreError).
  ConnectionFactory db;
  // The store's connections, at most config.db_pool_size, kept open
  // between requests.
  std::shared_ptr<ConnectionPool> pool;
  // Closed by a restore or a clear: every other write on the register is
  // refused until it opens (write_gate.h).
  std::shared_ptr<WriteGate> writes;
  std::string sqlite_path() const;
  // How many store connections db has opened so far.
  std::uint64_t connections_opened() const { return *opened_; }

  // "Now" for every time rule of the routes; tests move it.
  Clock clock;

  // The signing secret: read at every token check, replaced by a rotation
  // or a restore (shared, so a copy of the pointer sees the rotation).
  std::shared_ptr<SecretHolder> secret;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> opened_;
};

// Identity of the database the services work on (the SQLite file or the
// MySQL server and schema), so a schema flag never carries over from one
// database to another in the same process (see SchemaOnce).
std::string database_key(const Services& services);

}  // namespace helin
