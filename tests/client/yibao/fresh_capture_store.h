// An empty capture store and no check preferences for one test: the files
// of the data folder the test program points at are removed when it starts
// and again when it ends. (The register's test template lives in the
// temporary folder, so the page tests keep the program's own folders.)
#pragma once

#include <filesystem>
#include <string>

#include "client/yibao/yibao_check.h"

namespace helin::test {

class FreshCaptureStore {
 public:
  FreshCaptureStore() { wipe(); }
  ~FreshCaptureStore() { wipe(); }
  FreshCaptureStore(const FreshCaptureStore&) = delete;
  FreshCaptureStore& operator=(const FreshCaptureStore&) = delete;

  static void wipe() {
    std::error_code ec;
    const auto store = client::yibao::store_path();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(store.string() + suffix, ec);
    std::filesystem::remove(client::yibao::check_prefs_path(), ec);
  }
};

}  // namespace helin::test
