// A page message as the portal's page script posts it, bytes → the message
// → the kept rows of a capture bundle → the capture store, in a temporary
// data folder. Checks that a post never crashes the reading, that a message
// always dumps as JSON, that every kept row carries exactly its page's
// columns, and that a saved bundle reads back with the counts it reported.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/yibao/page_message.h"
#include "client/yibao/yibao_check.h"

namespace yibao = helin::client::yibao;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/helin-yibao-bundle-fuzz.XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_DATA_HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view posted(reinterpret_cast<const char*>(data), size);
  const nlohmann::json message = yibao::read_page_message(posted);
  if (message.is_null()) return 0;
  (void)message.dump();  // valid UTF-8 whatever came in
  if (!message.is_object()) return 0;
  const auto pages_at = message.find("pages");
  if (pages_at == message.end() || !pages_at->is_object()) return 0;
  const yibao::Record pages(*pages_at);

  for (const auto& page : yibao::PAGE_SPECS) {
    const yibao::Record rows = pages.contains(page.key) ? pages[page.key] : yibao::Record::array();
    const auto kept = yibao::normalize_page_rows(page.key, rows);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].size() != page.columns.size() + 1) std::abort();
      if (kept[i]["_row_no"] != std::to_string(i)) std::abort();
      const auto status = yibao::PAGE_STATUS_COL.find(page.key);
      if (status != yibao::PAGE_STATUS_COL.end() &&
          !yibao::_is_normal_insure_status(kept[i][status->second].get<std::string>()))
        std::abort();
    }
  }

  const yibao::PersonIn person{"1", "测试", "430101199001011234", "一组", ""};
  const yibao::Record saved = yibao::save_capture_bundle(person, pages);
  const yibao::Record detail = yibao::get_person_by_id_card(person.id_card);
  for (const auto& page : yibao::PAGE_SPECS)
    if (detail["pages"][page.key].size() != saved["counts"][page.key].get<std::size_t>()) std::abort();
  return 0;
}
