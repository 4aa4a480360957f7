// libFuzzer target: a multipart/form-data body (boundary "helinB") through
// the reader that takes uploads apart, as the transport hands it over: in
// pieces. Promises checked: the pieces' sizes never change the outcome
// (the same parts, the same refusal, the same completeness as the body fed
// whole); a form holds at most kMaxFormParts parts, whose contents together
// are never longer than the body; a refused body keeps no parts. The input
// read as a Content-Type gives a boundary of 1 to 70 characters or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/http/multipart_form.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct FormRead {
  bool ok = true;
  bool complete = false;
  helin::FormParts parts;
};

FormRead read_form(std::string_view body, std::size_t piece) {
  helin::MultipartReader reader("helinB");
  FormRead out;
  for (std::size_t at = 0; at < body.size() && out.ok; at += piece) out.ok = reader.feed(body.substr(at, piece));
  out.complete = out.ok && reader.complete();
  out.parts = reader.take_parts();
  return out;
}

bool same_parts(const helin::FormParts& a, const helin::FormParts& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.name != j->second.name || i->second.content != j->second.content ||
        i->second.filename != j->second.filename || i->second.content_type != j->second.content_type)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the body.
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  FormRead whole = read_form(body, body.size() + 1);
  FormRead pieces = read_form(body, piece);
  check(whole.ok == pieces.ok && whole.complete == pieces.complete);
  check(same_parts(whole.parts, pieces.parts));
  check(whole.parts.size() <= helin::kMaxFormParts);
  if (!whole.ok) check(whole.parts.empty());
  std::size_t content = 0;
  for (const auto& [name, part] : whole.parts) {
    check(name == part.name);
    content += part.content.size();
  }
  check(content <= body.size());

  auto boundary = helin::multipart_boundary(body);
  if (boundary) check(!boundary->empty() && boundary->size() <= 70 && helin::is_multipart_form_data(body));
  return 0;
}
