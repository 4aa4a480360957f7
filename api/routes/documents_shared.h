// What the three files of the documents routes share: the documents
// module's tables, the form helpers, the template lookup the saves number
// from (doc_template_routes.cpp) and the seal a document detail carries
// (doc_seal_routes.cpp). documents.cpp registers all of their routes.
#pragma once

#include <cstddef>
#include <string>

#include "api/security/services.h"

namespace helin::documents {

// The largest fields_json a save stores (a TEXT column).
constexpr std::size_t kFieldsJsonBytes = 65535;
// Room for a multipart form's other fields beside its file.
constexpr std::size_t kFormRoom = 16u * 1024u;

// JSON as stored: compact, invalid UTF-8 replaced.
std::string stored_json(const Json& v);
// The field of a record as trimmed text ("" when absent or null).
std::string field_text(const Json& rec, const char* field);
// The 422 body of a missing form field.
Json missing_field(const char* name);
// A text field of a multipart form; `fallback` when absent.
std::string form_text(const Request& req, const char* name, const std::string& fallback);

// The template of `key` (a built-in or "c<id>") with its style, or null.
Json resolve_template(Cursor& cur, const std::string& raw_key);

// The seal as the settings hold it.
struct SealSettings {
  std::string file;
  bool enabled = true;
};
SealSettings seal_settings(Cursor& cur);
// The seal as served: enabled, has_seal and the picture as a data URL.
Json seal_payload(const Services& s, const SealSettings& st);
// The seal of a document printed without one.
Json no_seal();

// The template routes (and their styles) and the seal routes, in the order
// documents.cpp registers them.
void register_template_routes(App& app, const Services& s);
void register_seal_routes(App& app, const Services& s);

}  // namespace helin::documents
