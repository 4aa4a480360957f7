// Api: the desktop client's one HTTP client of the API server.
//
// Calls block the calling thread, so they are made from worker threads
// (see worker.h); none spins an event loop. Each call copies base, token and
// portal_unlock under the lock and builds its own connection with its own
// time-out. A reply status of 400 or above throws ApiError carrying the
// reply's readable message; a transport failure or a reply that is not JSON
// throws ShownError in the client's words (the library's text goes to the
// client's log).
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "client/net/json_util.h"
#include "common/shown_error.h"
#include "common/url_text.h"  // percent_encode: paths and query values reach the server as typed

namespace httplib {
class Client;
}

namespace helin::client {

// A refusal of the server: status >= 400; what() is the message built by
// _err, the server's own words.
class ApiError : public ShownError {
 public:
  ApiError(int status, const std::string& detail) : ShownError(detail), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The readable message of an error reply (the `detail` text, field errors
// joined with "；", the body's text, or "HTTP <status>").
std::string _err(int status, const std::string& content_type, const std::string& body);

class Api {
 public:
  explicit Api(std::string base);

  std::string base() const;
  // Stored without a trailing "/".
  void set_base(std::string base);
  std::string token() const;
  void set_token(std::string token);
  // The second-PIN unlock token; '' while locked. A request the finance
  // gate refuses for want of a valid token ("请先二次密码登录账本/报账")
  // clears the token it sent.
  std::string portal_unlock() const;
  void set_portal_unlock(std::string value);

  // `path`: the plain path ("/api/backups/" + name), no query; each of its
  // segments is percent-encoded here, so a segment may hold any text.
  // `params`: an object whose null members are left out; values are
  // percent-encoded here. Replies: the parsed JSON; an empty body fails.
  Record get(const std::string& path, const Record& params = Record());
  // Absent `data` sends {}; `params` as for get. Empty reply: an empty record.
  Record post(const std::string& path, const Record& data = Record(), double timeout = 30,
              const Record& params = Record());
  Record put(const std::string& path, const Record& data = Record());
  Record delete_(const std::string& path);
  // The raw reply bytes (time-out 60 s).
  std::string get_bytes(const std::string& path, const Record& params = Record());
  // One part "file" with the file's base name; `mime` absent: application/zip
  // for .zip names, else the xlsx type.
  Record post_file(const std::string& path, const std::string& filepath, double timeout = 120,
                   const std::optional<std::string>& mime = std::nullopt);
  // post_file of bytes already read: one part "file" named `filename`.
  Record post_file_bytes(const std::string& path, const std::string& filename, const std::string& bytes,
                         double timeout = 120, const std::optional<std::string>& mime = std::nullopt);
  // `data`'s members as form fields plus one file part named `file_field`.
  // An empty reply fails.
  Record post_multipart(const std::string& path, const Record& data, const std::string& filepath,
                        const std::string& file_field = "file");

  // For shutdown: aborts every call in flight and makes every later call
  // fail at once, so no worker outlives the window by a network time-out.
  void cancel_all();

 private:
  struct Snapshot {
    std::string base, token, portal_unlock;
  };
  Snapshot snapshot() const;
  class Call;

  mutable std::mutex mu_;
  std::string base_, token_, portal_unlock_;
  bool cancelled_ = false;
  std::set<httplib::Client*> in_flight_;
};

// The shared instance every page and worker uses.
Api& api();

}  // namespace helin::client
