// The insurance check's preferences file: any bytes in yibao_check_prefs.json
// read without failing, as values within their rules, and what is read
// writes back and reads again the same.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/yibao/yibao_check.h"

namespace yibao = helin::client::yibao;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/helin-yibao-prefs-fuzz.XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_DATA_HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  (void)yibao::load_prefs();  // makes the data folder
  {
    std::ofstream out(yibao::check_prefs_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const yibao::CheckPrefs prefs = yibao::load_prefs();
  if (prefs.auto_batch < 1 || prefs.auto_batch > 100) std::abort();
  std::string head = prefs.query_url.substr(0, 8);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool web = head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
  if (!web && prefs.query_url != yibao::DEFAULT_QUERY_URL()) std::abort();

  yibao::save_prefs(prefs.query_url, prefs.auto_batch);
  const yibao::CheckPrefs again = yibao::load_prefs();
  if (again.auto_batch != prefs.auto_batch || again.query_url != prefs.query_url) std::abort();
  return 0;
}
