/*
 * Lets the client reach server code in its own process through the LocalServer interface. The
 * overrides forward to the network, database encryption and backup password functions as plain
 * calls, adding no checks or state, so whatever those throw reaches the caller.
 */
#include "client/start/in_process_server.h"

#include "api/app/local_api.h"
#include "api/security/backup_crypto.h"
#include "api/security/db_crypto.h"

namespace helin::client {

namespace {

class InProcessServer final : public LocalServer {
 public:
  // The helin:: prefix is needed: inside the class the bare name finds this member first, which
  // would call itself without end.
  std::vector<std::string> lan_api_urls() const override { return helin::lan_api_urls(); }
  std::string primary_lan_api() const override { return helin::primary_lan_api(); }
  std::string firewall_note() const override { return helin::firewall_note(); }

  Record db_encryption_status() const override { return db_crypto::status(); }
  void enable_db_encryption(const std::string& password, bool remember) override {
    db_crypto::enable_encryption(password, remember);
  }
  void disable_db_encryption(const std::string& password) override { db_crypto::disable_encryption(password); }
  void change_db_encryption_password(const std::string& old_password, const std::string& new_password,
                                     bool remember) override {
    db_crypto::change_encryption_password(old_password, new_password, remember);
  }

  std::optional<std::string> remembered_backup_password() const override {
    return backup_crypto::try_load_remembered_backup_password();
  }
  void remember_backup_password(const std::string& password) override {
    backup_crypto::save_remembered_backup_password(password);
  }
  void forget_backup_password() override { backup_crypto::clear_remembered_backup_password(); }
};

}  // namespace

// One object, made on the first call and kept until the program ends, so callers may hold the
// reference but must not delete it.
LocalServer& in_process_server() {
  static InProcessServer server;
  return server;
}

}  // namespace helin::client
