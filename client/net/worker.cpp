#include "client/net/worker.h"

#include <QWidget>

#include "client/shell/message_box.h"

namespace helin::client {

QThreadPool* worker_pool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool->maxThreadCount() < kWorkerThreads) pool->setMaxThreadCount(kWorkerThreads);
  return pool;
}

void report_hand_back_failure(QObject* receiver, const QString& text) {
  show_error(qobject_cast<QWidget*>(receiver), QStringLiteral("错误"), text);
}

}  // namespace helin::client
