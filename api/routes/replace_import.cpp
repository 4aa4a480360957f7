// The compare-and-replace import's routes: the kinds, the template, the
// preview and the replace. Each reads the upload, calls the import's rules
// (register/import_replace.h) and shapes the reply. The replace is one
// transaction under the register's write lock on both stores: a refusal,
// a failure outside the per-row handling, or a server stopped midway,
// leaves every table as it was.
#include "api/routes/replace_import.h"

#include "api/http/xlsx_response.h"
#include "api/register/import_replace.h"
#include "api/register/import_sheet.h"
#include "api/register/live_household_numbers.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/fault_point.h"

namespace helin::replace_import {

namespace {

// The upload: the workbook's cap and room for the multipart framing.
constexpr std::size_t kReplaceUploadBody = workbook::kMaxFileBytes + 64 * 1024;
// Limits only the list in the reply; the log detail still carries the full number of errors.
constexpr std::size_t kReplaceErrorsReturned = 50;

const ImportKind& import_kind_of(const Request& req) {
  const ImportKind* kind = find_kind(req.param("kind"));
  if (!kind) throw HttpError(400, "不支持的导入类型");
  return *kind;
}

const FormPart& uploaded_workbook(const Request& req) {
  const FormPart* file = req.file("file");
  if (!file)
    throw HttpError(422, Json::array({{{"loc", {"body", "file"}}, {"msg", "field required"},
                                       {"type", "value_error.missing"}}}));
  // The route's body cap leaves 64 KiB for the framing, so a file slightly over the workbook's own
  // cap can still arrive and is turned away here.
  if (file->content.size() > workbook::kMaxFileBytes) throw HttpError(400, "无法读取 Excel 文件");
  return *file;
}

// Both routes read the file through this one function, so the preview and the replace see the same
// rows for the same file and household numbers. A refused file becomes a 400 carrying the
// refusal's own text; other exceptions pass through.
UploadRows read_file_rows(const Services& s, const ImportKind& kind, const FormPart& file) {
  try {
    return read_upload_rows(file.content, file.filename, kind, live_household_numbers(s.db));
  } catch (const ImportRefused& e) {
    throw HttpError(400, e.what());
  }
}

// Puts the separator before each year but the first: 2024 and 2025 with ", " give "2024, 2025",
// and no years give "".
std::string joined_years(const std::vector<std::int64_t>& years, const char* sep) {
  std::string out;
  for (std::int64_t y : years) out += (out.empty() ? "" : sep) + std::to_string(y);
  return out;
}

// The preview asks for the same write right as the replace, but takes no write lock and runs no
// table upkeep. A file without rows is still compared here, while the replace refuses it.
Reply compare_route(const Services& s, const Request& req) {
  require_write(s, req);
  const ImportKind& kind = import_kind_of(req);
  const UploadRows file = read_file_rows(s, kind, uploaded_workbook(req));
  std::vector<std::int64_t> years = import_replace::file_years(kind, file.rows);
  import_replace::Comparison c = with_db(
      s.db, [&](Cursor& cur) { return import_replace::compare_rows(cur, kind, file.rows, years, file.list_export); });
  Json reply = Json{{"kind", kind.kind},
                    {"label", kind.label},
                    {"file_rows", c.file_rows},
                    {"db_rows", c.db_rows},
                    {"years", years},
                    {"added", c.added},
                    {"removed", c.removed},
                    {"changed", c.changed},
                    {"unchanged", c.unchanged},
                    {"duplicate_keys", c.duplicate_keys},
                    {"shared_keys", c.shared_keys},
                    {"errors", c.errors},
                    {"samples",
                     {{"added", std::move(c.added_samples)},
                      {"removed", std::move(c.removed_samples)},
                      {"changed", std::move(c.changed_samples)},
                      {"errors", std::move(c.error_samples)}}},
                    {"warning", c.warning}};
  // A negative count means the figure does not apply, and its field is left out of the reply; a
  // zero is sent. The first pair must spell out its type, because the bare braces after it take
  // theirs from it.
  for (const auto& [field, count] : {std::pair<const char*, std::int64_t>{"households_losing_house", c.households_losing_house},
                                     {"residents_losing_household", c.residents_losing_household},
                                     {"roster_rows_removed", c.roster_rows_removed},
                                     {"cards_losing_resident", c.cards_losing_resident}})
    if (count >= 0) reply[field] = count;
  return reply;
}

// Everything that can be settled from the request alone, such as the right, the kind, the file and
// the presence of rows, is checked before the upkeep and the lock, so a bad upload never holds up
// other writers.
Reply replace_route(const Services& s, const Request& req) {
  RequestUser user = require_write(s, req);
  const ImportKind& kind = import_kind_of(req);
  const UploadRows file = read_file_rows(s, kind, uploaded_workbook(req));
  const std::vector<TextRow>& rows = file.rows;
  // Stops an empty file before it can reach `replace_rows` as the whole new content.
  if (rows.empty()) throw HttpError(400, "文件无有效数据行");
  std::vector<std::int64_t> years = import_replace::file_years(kind, rows);

  // Table upkeep first: DDL inside the replace would commit it midway on MySQL.
  SchemaOnce::ensure_all(s.db, database_key(s));
  // Read once, outside the locked block, so all rows get the same date even when the wait for the
  // lock or the replace itself runs past midnight.
  const std::string today = s.clock.today();
  import_replace::ReplaceOutcome out = with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    return import_replace::replace_rows(cur, kind, rows, years, today, file.list_export);
  });
  // Placed after the locked block and before the reply and its log entry are built, so a stop here
  // finds the replace finished but not yet answered.
  fault::point("replace:committed");

  Json errors = Json::array();
  // With 120 row errors the reply lists the first 50, while the detail below says errors=120.
  for (std::size_t i = 0; i < out.errors.size() && i < kReplaceErrorsReturned; ++i) errors.push_back(out.errors[i]);
  // For example "replace deleted=3 created=5 errors=0 years=[2024, 2025]".
  std::string detail = "replace deleted=" + std::to_string(out.deleted) + " created=" + std::to_string(out.created) +
                       " errors=" + std::to_string(out.errors.size()) + " years=[" + joined_years(years, ", ") + "]";
  return Reply(Json{{"ok", true},
                    {"kind", kind.kind},
                    {"deleted", out.deleted},
                    {"created", out.created},
                    {"kept", out.kept},
                    {"unchanged", out.unchanged},
                    {"errors", std::move(errors)},
                    {"years", years}})
      .log({user.id, "import", kind.kind, nullptr, detail});
}

// Asks only for a current user, not for the write right, as it changes nothing; the template route
// does the same.
Reply kinds_route(const Services& s, const Request& req) {
  current_user(s, req);
  Json items = Json::array();
  // `replace` is true for each kind listed, while `scope_year` tells the client whether the kind
  // is handled by year.
  for (const ImportKind& k : import_kinds())
    items.push_back({{"kind", k.kind}, {"label", k.label}, {"replace", true}, {"scope_year", k.year_scoped}});
  return Json{{"items", std::move(items)}};
}

Reply template_route(const Services& s, const Request& req) {
  current_user(s, req);
  const ImportKind& kind = import_kind_of(req);
  return xlsx_response(template_book(kind), "compare_template_" + kind.kind + ".xlsx");
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/import/kinds", route_to(kinds_route, s));
  app.get("/api/import/compare-template/{kind}", route_to(template_route, s));
  // Only the two uploads pass their own body cap; it has to stay above the workbook's cap, or the
  // largest allowed file would not fit with its framing.
  app.post("/api/import/compare/{kind}", route_to(compare_route, s), kReplaceUploadBody);
  app.post("/api/import/replace/{kind}", route_to(replace_route, s), kReplaceUploadBody);
}

}  // namespace helin::replace_import
