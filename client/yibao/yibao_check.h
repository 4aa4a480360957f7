// The medical-insurance check's files on this PC: the capture store
// yibao_capture.db (one person per ID number and the kept rows of the three
// portal result pages), the check page's preferences yibao_check_prefs.json,
// and the Excel export of captured persons. Both files lie in the data
// folder, owner-only: they hold personal insurance data.
//
// Every store operation opens its own connection (making the folder and the
// file when missing), runs ensure_schema, does its work in one transaction
// and closes again; nothing is kept open between calls, so the check page's
// loader thread and the UI thread may call at the same time. A connection
// waits up to 30 s on a store another connection is writing.
//
// Records are nlohmann::ordered_json objects keyed by column name, in the
// column order of PAGE_SPECS. Failures throw CaptureError in the system's
// own words ("缺少身份证号", "未知页签: <key>", "医保收录库正忙，请稍后重试" and
// the store's other failures, SQLite's own text in client.log); a failure
// of the file system beneath the store (the data folder that cannot be
// made) throws its library's exception, which a box tells through
// failure_words.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/shown_error.h"

namespace helin::client::yibao {

using Record = nlohmann::ordered_json;

// One portal result page: its key, the tab captions searched on the portal
// (in order), its label, its store table and its columns (the portal's own
// headings, used unchanged as column names, JSON keys and sheet headings).
struct PageSpec {
  std::string key;
  std::vector<std::string> menu;
  std::string label;
  std::string table;
  std::vector<std::string> columns;
};

// The three pages in the order every walk over pages uses: insure,
// resident_fee, national_insure.
extern const std::vector<PageSpec> PAGE_SPECS;
// The same column lists by page key.
extern const std::map<std::string, std::vector<std::string>> PAGE_HEADERS;
// The status column of the pages that keep only rows of normal insurance
// (insure → 人员参保状态, national_insure → 参保状态); resident_fee keeps all.
extern const std::map<std::string, std::string> PAGE_STATUS_COL;

// The page of `key`; nullptr when there is none.
const PageSpec* find_page(std::string_view key);

inline constexpr const char* STATUS_PENDING = "待查";
inline constexpr const char* STATUS_CAPTURED = "已收录";
// The path and route of the portal's person-query page on its host.
inline constexpr const char* QUERY_PATH = "/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo";
// The setting (environment variable over the line of helin-server.conf
// beside the program) naming the portal's host; shipped empty.
inline constexpr const char* PORTAL_HOST_SETTING = "HELIN_YIBAO_PORTAL_HOST";

// Its what() is the system's words for the store's failure.
struct CaptureError : ShownError {
  using ShownError::ShownError;
};

// <data folder>/yibao_capture.db and <data folder>/yibao_check_prefs.json.
std::filesystem::path store_path();
std::filesystem::path check_prefs_path();

// "https://<host>" + QUERY_PATH for the configured portal host; "" while no
// host (or no plain host name) is configured.
std::string DEFAULT_QUERY_URL();

// Normal insurance: with ASCII spaces removed the value is not empty, holds
// no "暂停" and holds "正常".
bool _is_normal_insure_status(std::string_view value);

// The rows of one page as they would be kept: every page column as trimmed
// text (exact keys first; when that leaves every value empty, keys that match
// once ASCII spaces are removed), empty rows and non-objects skipped, rows of
// abnormal status skipped on the pages that have a status column, and
// "_row_no" = the row's position among the kept rows, as text.
// Throws CaptureError for an unknown page key.
std::vector<Record> normalize_page_rows(std::string_view page_key, const Record& rows);

// Creates each missing table and index; existing ones stay as they are.
void ensure_schema();

// The person fields a capture carries; absent values are "".
struct PersonIn {
  std::string resident_id, name, id_card, group_name, phone;
};

// Finds the person by the trimmed ID number and overwrites the other fields
// (status only when given), or inserts one with `status` or "待查". Answers
// the person's id. A blank ID number throws "缺少身份证号".
long long upsert_person(const PersonIn& person, const std::optional<std::string>& status = std::nullopt);

// Replaces the person's rows of one page with the kept rows of `rows` (a
// list; anything else counts as empty) and marks the person "已收录" with
// captured_at and updated_at now. Answers the number of rows kept. An
// unknown page throws "未知页签: <key>" and changes nothing.
int save_page_rows(long long person_id, std::string_view page_key, const Record& rows);

// Upserts the person as "已收录" and replaces all three pages from `pages`
// (page key → list of rows; a missing key is an empty list), all in one
// transaction: a failure leaves the person's earlier capture whole.
// Answers {"person_id", "counts": {"insure", "resident_fee", "national_insure"}}.
Record save_capture_bundle(const PersonIn& person, const Record& pages);

// Persons whose name, ID number or group contains `q` (trimmed; blank: all)
// and whose status is `status` (trimmed; blank or "全部": any), "待查" first,
// then "已收录", then others, each by id. Each carries every person column
// and the summary fields insure_status, person_type, insure_place,
// fee_periods, personal_pay, fiscal_sub, national_status, national_unit,
// insure_rows, fee_rows and national_rows.
std::vector<Record> list_persons(const std::string& q = "", const std::string& status = "");
// The persons list_persons would list whose ID number is one of `id_cards`
// (each trimmed; blanks, repeats and numbers not in the store left out), in
// its order and with its fields. Reads only those persons and their rows, so
// its time follows the numbers asked for, not the size of the store.
std::vector<Record> list_persons_by_id_card(const std::vector<std::string>& id_cards);

// {"person": the person's columns, "pages": {page key: rows with row_no and
// the page's columns, by row_no then id}}; an empty object for an unknown id.
Record get_person_detail(long long person_id);
// The same for the person with this trimmed ID number; empty when none.
Record get_person_by_id_card(const std::string& id_card);

// Writes the workbook of the given persons to `path` and answers the path:
// the sheet "人员总览", then one sheet per page of `pages` (known keys in the
// given order; none given or none known: all three) with the columns of
// `columns_by_page` for that page (a page key → list of column names object;
// unknown names dropped, none left: all columns). Ids not in the store are
// left out of every sheet. The file is replaced whole or not at all.
std::filesystem::path export_selected(const std::vector<long long>& person_ids,
                                      const std::optional<std::vector<std::string>>& pages,
                                      const Record& columns_by_page, const std::filesystem::path& path);

// The summary line of a listed person: insure_status, fee_periods,
// national_status, note and status, trimmed, empty ones left out, joined with
// "；"; past `limit` characters cut to limit − 1 characters and "…".
std::string page_preview(const Record& summary, std::size_t limit = 120);

struct CheckPrefs {
  std::string query_url;
  int auto_batch = 1;
};

// The stored preferences: query_url (trimmed; blank or not an http(s)
// address reads as DEFAULT_QUERY_URL()) and auto_batch (a whole number,
// 0 or anything else reading as 1, clamped to 1..100). A file over 64 KiB
// reads as the defaults. Never fails.
CheckPrefs load_prefs();
// Keeps the stored values except query_url when the given one is not blank
// and auto_batch when `auto_batch` converts to a whole number (clamped to
// 1..100; null or anything else: kept), and rewrites the file whole. Throws
// std::runtime_error when it cannot be written; the old file then stays.
void save_prefs(const std::string& query_url = "", const Record& auto_batch = nullptr);

}  // namespace helin::client::yibao
