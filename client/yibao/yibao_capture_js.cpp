#include "client/yibao/yibao_capture_js.h"

#include <QFile>

#include "client/yibao/page_message.h"
#include "client/yibao/yibao_check.h"

// The scripts are resources of this static library: registered on first use,
// since nothing else would pull their object file into a program.
static void init_yibao_scripts_resource() { Q_INIT_RESOURCE(yibao_scripts); }

namespace helin::client::yibao {

namespace {

const QString kMatchMarker = QStringLiteral("/* column_match.js */");

QString script_resource_text(const char* name) {
  static const bool registered = (init_yibao_scripts_resource(), true);
  (void)registered;
  QFile file(QStringLiteral(":/yibao/scripts/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// A script resource with the shared column-matching part put in.
QString script_with_matching(const char* name) {
  QString text = script_resource_text(name);
  text.replace(kMatchMarker, script_resource_text("column_match.js"));
  return text;
}

QString script_json_literal(const nlohmann::json& value) {
  // Non-ASCII kept as it is; "</" can never end a script element either way.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

QString auto_capture_js() {
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& page : PAGE_SPECS) {
    const auto status = PAGE_STATUS_COL.find(page.key);
    pages.push_back({{"key", page.key},
                     {"menu", page.menu},
                     {"columns", page.columns},
                     {"status", status == PAGE_STATUS_COL.end() ? std::string() : status->second}});
  }
  QString text = script_with_matching("auto_capture.js");
  text.replace(QStringLiteral("page_specs_json"), script_json_literal(pages));
  return text;
}

QString page_capture_js_for(const std::vector<std::string>& wanted) {
  QString text = script_with_matching("page_capture.js");
  text.replace(QStringLiteral("want_headers_json"), script_json_literal(wanted));
  return text;
}

QString page_capture_js(std::string_view page_key) {
  const PageSpec* page = find_page(page_key);
  return page_capture_js_for(page ? page->columns : std::vector<std::string>{});
}

nlohmann::json page_message(const QString& posted) { return read_page_message(posted.toStdString()); }

}  // namespace helin::client::yibao
