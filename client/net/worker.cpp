#include "client/net/worker.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "client/net/client_log.h"

namespace helin::client {

QThreadPool* worker_pool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool->maxThreadCount() < kWorkerThreads) pool->setMaxThreadCount(kWorkerThreads);
  return pool;
}

QString failure_words(const std::exception& e) {
  // The system throws its own words as runtime errors; a system_error (the
  // file system's among them) is a runtime error carrying the library's.
  if (dynamic_cast<const std::runtime_error*>(&e) && !dynamic_cast<const std::system_error*>(&e))
    return QString::fromUtf8(e.what());
  client_log(std::string("未预期的错误（") + typeid(e).name() + "）：" + e.what());
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return QStringLiteral("服务器回复的内容不合预期");
  return QStringLiteral("操作未能完成（详情已记入日志）");
}

}  // namespace helin::client
