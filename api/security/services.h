// The services the assembly hands to every route module: the configuration,
// the connection factory, the clock and the signing secret. A plain bundle
// of what the facilities work on; each facility has a header of its own:
// who is asking and the require_* checks (request_user.h), token signing
// (tokens.h), passwords (passwords.h), masking (masking.h), the
// operation-log writer (api/register/op_log.h) and the special-roster
// registry (api/register/special_registry.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "api/http/clock.h"
#include "api/http/config.h"
#include "api/security/signing_secret.h"
#include "api/store/store.h"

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

  // A new connection on every call; no pool. SQLite: the path is taken anew
  // on every call (see Config::sqlite_path).
  ConnectionFactory db;
  std::string sqlite_path() const;

  // "Now" for every time rule of the routes; tests move it.
  Clock clock;

  // The signing secret: read at every token check, replaced by a rotation
  // or a restore (shared, so a copy of the pointer sees the rotation).
  std::shared_ptr<SecretHolder> secret;

 private:
  // Holds one idle SQLite connection on the register while the server
  // lives (see keep_register_open).
  void keep_register_open(const std::string& path) const;

  mutable std::mutex keeper_mu_;
  mutable std::string keeper_path_;
  mutable std::unique_ptr<Connection> keeper_;
};

// Identity of the database the services work on (the SQLite file or the
// MySQL server and schema), so a schema flag never carries over from one
// database to another in the same process (see SchemaOnce).
std::string database_key(const Services& services);

}  // namespace helin
