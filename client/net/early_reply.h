// EarlyReply: a GET sent before the page that shows its reply exists, so
// that the reply is on its way while the page is built. The sign-in asks
// for the first page's content the moment its token arrives, and the first
// page takes the replies instead of asking again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"

namespace helin::client {

class EarlyReply {
 public:
  using Ok = std::function<void(Record)>;
  using Error = std::function<void(const QString&)>;

  // Sends GET `path` on the worker pool now, with the shared Api's base and
  // token as the call starts. Any thread.
  static std::shared_ptr<EarlyReply> send(const std::string& path);

  // UI thread. Hands the reply to `on_ok`, or the failure's text to
  // `on_error` (may be null), on the UI thread once the reply is in: on a
  // queued call, as run_in_worker does, also when it is in already. Only
  // while `receiver` lives; a hand-back that throws shows "错误". Taken
  // once: a later take does nothing.
  void take(QObject* receiver, Ok on_ok, Error on_error);

 private:
  struct Outcome {
    std::optional<Record> reply;
    QString error;
  };
  struct Taker {
    QPointer<QObject> receiver;
    Ok on_ok;
    Error on_error;
  };
  void settle(Outcome outcome);
  // Posts the outcome to the taker and lets go of both; under mu_.
  void deliver_locked();

  std::mutex mu_;
  std::optional<Outcome> outcome_;
  std::optional<Taker> taker_;
  bool delivered_ = false;
};

// The replies asked for ahead of one page, by path.
using EarlyReplies = std::map<std::string, std::shared_ptr<EarlyReply>>;

// Sends each of `paths` (EarlyReply::send). Any thread.
EarlyReplies send_early(const std::vector<std::string>& paths);

}  // namespace helin::client
