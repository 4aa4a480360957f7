/*
 * Raises the global pool's thread limit to kWorkerThreads when asked, never lowering a larger one.
 */
#include "client/net/worker.h"

namespace helin::client {

QThreadPool* worker_pool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool->maxThreadCount() < kWorkerThreads) pool->setMaxThreadCount(kWorkerThreads);
  return pool;
}

}  // namespace helin::client
