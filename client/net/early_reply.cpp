/*
 * Pairs the outcome of one GET with the one taker of it, whichever comes first. The worker thread
 * stores the outcome through settle, the UI thread stores its callbacks through take, and the
 * later of the two triggers deliver_locked, all under mu_. The callbacks run afterwards from a
 * queued call, so never with the lock held.
 */
#include "client/net/early_reply.h"

#include <QPointer>

#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"

namespace helin::client {

std::shared_ptr<EarlyReply> EarlyReply::send(const std::string& path) {
  auto early = std::make_shared<EarlyReply>();
  // Capturing early keeps the object alive until settle has run, even if the caller drops its
  // pointer.
  worker_pool()->start([early, path] {
    Outcome outcome;
    try {
      outcome.reply = api().get(path);
    } catch (const std::exception& e) {
      outcome.error = failure_words(e);
    } catch (...) {
      outcome.error = QStringLiteral("未知错误");
    }
    early->settle(std::move(outcome));
  });
  return early;
}

void EarlyReply::take(QObject* receiver, Ok on_ok, Error on_error) {
  std::lock_guard lock(mu_);
  // deliver_locked empties taker_, so delivered_ is what turns away a take that comes after
  // delivery.
  if (taker_ || delivered_) return;
  taker_ = Taker{QPointer<QObject>(receiver), std::move(on_ok), std::move(on_error)};
  if (outcome_) deliver_locked();
}

void EarlyReply::settle(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = std::move(outcome);
  if (taker_) deliver_locked();
}

void EarlyReply::deliver_locked() {
  delivered_ = true;
  const QPointer<QObject> guard = taker_->receiver;  // before the taker moves into the call
  hand_back_to(guard, [taker = std::move(*taker_), outcome = std::move(*outcome_)]() mutable {
    if (outcome.reply) taker.on_ok(std::move(*outcome.reply));
    else if (taker.on_error) taker.on_error(outcome.error);
  });
  taker_.reset();
  outcome_.reset();
}

EarlyReplies send_early(const std::vector<std::string>& paths) {
  EarlyReplies replies;
  // A path given twice is sent twice, and the map keeps the later reply.
  for (const std::string& path : paths) replies[path] = EarlyReply::send(path);
  return replies;
}

}  // namespace helin::client
