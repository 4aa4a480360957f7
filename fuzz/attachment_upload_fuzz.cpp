// libFuzzer target: an attachment upload as the server receives it. The
// input is the body of a multipart form (boundary "helinB") posted over
// loopback to a server whose one route reads it as the upload route does:
// the transport and the multipart reader under the body limit (small here,
// so the cap's refusal is reached), then read_upload_form() and the stored
// name.
// Promises checked: the only answers are 200, 400 and 422 (never a 500: no
// exception of ours escapes); a taken upload is non-empty and within the
// cap, its stored name is "YYYYMMDD_" + 32 hex digits + an extension of at
// most 20 characters that the bare-name guard passes, and its preview type
// is one of the picture types or application/octet-stream. The uploaded
// name also goes through the guard and the type helpers alone.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "api/http/app.h"
#include "api/register/attachment_files.h"
#include "common/utf8_text.h"

namespace {

using namespace helin;

constexpr std::size_t kFuzzBodyLimit = 4096;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void check_stored_name(const std::string& name) {
  if (name.size() < 41 || name[8] != '_') std::abort();
  for (int i = 0; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') std::abort();
  for (int i = 9; i < 41; ++i)
    if (!is_lower_hex(name[i])) std::abort();
  std::string ext = name.substr(41);
  if (!ext.empty() && (ext[0] != '.' || utf8_length(ext) > attachments::kMaxExtensionChars)) std::abort();
  if (!attachments::is_bare_stored_name(name)) std::abort();
}

Reply fuzz_upload_route(Request& req) {
  attachments::UploadForm form = attachments::read_upload_form(req);
  if (!form.bytes || form.bytes->empty() || form.bytes->size() > attachments::kMaxUploadBytes) std::abort();
  std::string stored =
      attachments::stored_file_name("2025-06-15", "0123456789abcdef0123456789abcdef", form.file_name);
  check_stored_name(stored);
  std::string preview = attachments::preview_media_type(form.mime_type);
  if (preview != "application/octet-stream" && preview.rfind("image/", 0) != 0) std::abort();
  attachments::counts_as_picture(form.mime_type, form.file_name);
  if (attachments::download_media_type(form.mime_type).empty()) std::abort();
  return Json{{"id", 1}, {"file_name", form.file_name}};
}

// One server for the whole run, never stopped (the process ends with it).
httplib::Client& fuzz_client() {
  static App* app = new App();
  static httplib::Client* client = [] {
    app->post("/u", fuzz_upload_route, kFuzzBodyLimit);
    int port = app->bind_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    std::thread([] { app->run(); }).detach();
    app->wait_until_ready();
    auto* c = new httplib::Client("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(5, 0);
    return c;
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The uploaded name on its own: the guard never passes a climbing name.
  if (attachments::is_bare_stored_name(input) &&
      (input.find('/') != std::string::npos || input.find('\\') != std::string::npos ||
       input.find("..") != std::string::npos || input.find('\0') != std::string::npos))
    std::abort();
  std::string ext = attachments::stored_extension(input);
  if (ext.find_first_of("/\\") != std::string::npos || utf8_length(ext) > attachments::kMaxExtensionChars) std::abort();

  auto r = fuzz_client().Post("/u", input, "multipart/form-data; boundary=helinB");
  if (!r) return 0;  // a connection the server closed on a broken body
  if (r->status != 200 && r->status != 400 && r->status != 422) std::abort();
  return 0;
}
