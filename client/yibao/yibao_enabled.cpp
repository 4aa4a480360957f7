/*
 * Gates the capture store behind one test, yibao_enabled(), which the wrappers run anew at call
 * time before forwarding their arguments unchanged. When the test fails, lookups return an empty
 * value and the schema and preference calls return silently, whereas saving a capture, upserting a
 * person or exporting throws, so a caller cannot take a skipped write for a stored one.
 */
#include "client/yibao/yibao_enabled.h"

#include "client/app/platform_util.h"

namespace helin::client::yibao {

bool have_webengine() {
#ifdef HELIN_HAVE_WEBENGINE
  return true;
#else
  return false;
#endif
}

// The client:: qualifier is needed: it names the platform test in the enclosing namespace, while
// the bare name would call this function again without end. A build without the browser never
// reaches that test.
bool yibao_enabled() { return have_webengine() && client::yibao_enabled(); }

std::string YIBAO_DEFAULT_URL() { return yibao_enabled() ? DEFAULT_QUERY_URL() : std::string(); }

const std::vector<PageSpec>& YIBAO_PAGE_SPECS() {
  // Static because the function returns a reference, which must stay valid after the call when the
  // check is off.
  static const std::vector<PageSpec> none;
  return yibao_enabled() ? PAGE_SPECS : none;
}

void yibao_ensure_schema() {
  if (yibao_enabled()) ensure_schema();
}

Record yibao_get_by_id_card(const std::string& id_card) {
  return yibao_enabled() ? get_person_by_id_card(id_card) : Record::object();
}

std::vector<Record> yibao_list_persons(const std::string& q, const std::string& status) {
  return yibao_enabled() ? list_persons(q, status) : std::vector<Record>{};
}

std::vector<Record> yibao_list_persons_by_id_card(const std::vector<std::string>& id_cards) {
  return yibao_enabled() ? list_persons_by_id_card(id_cards) : std::vector<Record>{};
}

std::string yibao_page_preview(const Record& summary, std::size_t limit) {
  return yibao_enabled() ? page_preview(summary, limit) : std::string();
}

CheckPrefs load_yibao_prefs() { return yibao_enabled() ? load_prefs() : CheckPrefs{}; }

void save_yibao_prefs(const std::string& query_url, const Record& auto_batch) {
  if (yibao_enabled()) save_prefs(query_url, auto_batch);
}

Record yibao_save_capture(const PersonIn& person, const Record& pages) {
  if (!yibao_enabled()) throw CaptureError(kFeatureOffText);
  return save_capture_bundle(person, pages);
}

long long yibao_upsert_person(const PersonIn& person, const std::optional<std::string>& status) {
  if (!yibao_enabled()) throw CaptureError(kFeatureOffText);
  return upsert_person(person, status);
}

std::filesystem::path yibao_export_selected(const std::vector<long long>& person_ids,
                                            const std::optional<std::vector<std::string>>& pages,
                                            const Record& columns_by_page, const std::filesystem::path& path) {
  if (!yibao_enabled()) throw CaptureError(kFeatureOffText);
  return export_selected(person_ids, pages, columns_by_page, path);
}

}  // namespace helin::client::yibao
