/*
 * Keeps the local server's address behind a mutex, so one thread may replace it while another
 * takes a copy.
 */
#include "client/app/app_env.h"

#include <mutex>

namespace helin::client {

namespace {
std::mutex mu;
std::string local_url = "http://127.0.0.1:18765";
}  // namespace

std::string LOCAL_API_URL() {
  std::lock_guard<std::mutex> lock(mu);
  return local_url;
}

void set_local_api_url(std::string url) {
  std::lock_guard<std::mutex> lock(mu);
  local_url = std::move(url);
}

}  // namespace helin::client
