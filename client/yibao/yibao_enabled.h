// The medical-insurance check's feature switch and the capture-store names
// the rest of the client calls through it. The check is off on a Windows 7
// client (HELIN_WIN7 "1", "true", "yes" or "win7", or a win7.mode marker
// beside the program or in its _internal folder; see client/app/platform_util.h)
// and in a build without Qt WebEngine, which has no browser to show the
// portal in. While it is off the names below answer nothing and every write
// fails with kFeatureOffText, so no caller needs a switch of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/yibao/yibao_check.h"

namespace helin::client::yibao {

inline constexpr const char* kFeatureOffText = "Win7 版不含湘医保核对";

// Whether this build was made with Qt WebEngine.
bool have_webengine();
// The check exists on this client: not a Windows 7 client, and a browser to
// show the portal in. Looks again on every call.
bool yibao_enabled();

// The capture store as the client sees it. With the check on each is the
// store's own operation (client/yibao/yibao_check.h); with it off:
std::string YIBAO_DEFAULT_URL();                       // ""
const std::vector<PageSpec>& YIBAO_PAGE_SPECS();       // empty
void yibao_ensure_schema();                            // nothing
Record yibao_get_by_id_card(const std::string& id_card);  // an empty object
std::vector<Record> yibao_list_persons(const std::string& q = "", const std::string& status = "");  // empty
std::vector<Record> yibao_list_persons_by_id_card(const std::vector<std::string>& id_cards);       // empty
std::string yibao_page_preview(const Record& summary, std::size_t limit = 120);  // ""
CheckPrefs load_yibao_prefs();                         // the defaults, the address empty
void save_yibao_prefs(const std::string& query_url = "", const Record& auto_batch = nullptr);  // nothing
// These three throw CaptureError(kFeatureOffText) while the check is off.
Record yibao_save_capture(const PersonIn& person, const Record& pages);
long long yibao_upsert_person(const PersonIn& person, const std::optional<std::string>& status = std::nullopt);
std::filesystem::path yibao_export_selected(const std::vector<long long>& person_ids,
                                            const std::optional<std::vector<std::string>>& pages,
                                            const Record& columns_by_page, const std::filesystem::path& path);

}  // namespace helin::client::yibao
