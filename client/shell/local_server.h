// What the pages see of the API server this program runs in its own process
// and of the files it keeps encrypted in the data folder: the addresses
// other devices reach the server at, the firewall's word on them, the
// register's encryption and the backup password remembered on this PC.
// Declared here so that no page includes the server; the program
// (client/start/) implements it over the server's own functions and hands
// it down: to the login page when the window builds one, and to every page
// and module through MainPage::local_server().
//
// Every call may run on a worker thread as well as on the UI thread. The
// calls that change a file raise std::runtime_error, whose text the pages
// show as it is; a refused one changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"

namespace helin::client {

class LocalServer {
 public:
  virtual ~LocalServer() = default;

  // --- The server on this PC's network ---
  // "http://<ip>:<port>" for each LAN address (no loopback or link-local one).
  virtual std::vector<std::string> lan_api_urls() const = 0;
  // The first LAN address, else the loopback one; kept for 30 s.
  virtual std::string primary_lan_api() const = 0;
  // Empty when the firewall lets the port in or needs no rule, else a hint.
  virtual std::string firewall_note() const = 0;

  // --- The register file kept encrypted between runs ---
  // enabled, unlocked, has_enc_file, has_plain_file, remembered, plain_path, enc_path.
  virtual Record db_encryption_status() const = 0;
  // Turns encryption on (the password at least 6 characters) and writes the
  // encrypted copy at once; the password is remembered on this PC or forgotten.
  virtual void enable_db_encryption(const std::string& password, bool remember) = 0;
  // Turns encryption off; the password must open the encrypted copy.
  virtual void disable_db_encryption(const std::string& password) = 0;
  // Re-encrypts under `new_password` once `old_password` opens the copy.
  virtual void change_db_encryption_password(const std::string& old_password, const std::string& new_password,
                                             bool remember) = 0;

  // --- The backup password remembered on this PC ---
  // nullopt when none is stored or it cannot be opened.
  virtual std::optional<std::string> remembered_backup_password() const = 0;
  // Failures are ignored by both.
  virtual void remember_backup_password(const std::string& password) = 0;
  virtual void forget_backup_password() = 0;
};

}  // namespace helin::client
