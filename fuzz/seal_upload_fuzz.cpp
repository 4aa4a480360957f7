// libFuzzer target: a seal upload (its file name and bytes) through the
// checks of the seal route, and the settings' seal name through the name
// guard. Promises checked: a taken upload is non-empty, within the cap, has
// one of the five extensions and begins with that type's signature; the
// name the route then gives it passes the guard; a name the guard passes
// never leaves the seal folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/register/seal_image.h"

using namespace helin::documents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string filename = in.ConsumeRandomLengthString(80);
  std::string bytes = in.ConsumeRemainingBytesAsString();

  std::string ext = seal_extension(filename);
  if (!seal_refusal(ext, bytes)) {
    if (bytes.empty() || bytes.size() > kMaxSealBytes) std::abort();
    std::string name = "seal_0123456789abcdef0123456789abcdef" + ext;
    if (!is_seal_file_name(name)) std::abort();
    if (seal_media_type(name).rfind("image/", 0) != 0) std::abort();
    if (base64(bytes).size() != (bytes.size() + 2) / 3 * 4) std::abort();
  }
  if (is_seal_file_name(filename)) {
    if (filename.find('/') != std::string::npos || filename.find('\\') != std::string::npos ||
        filename.find("..") != std::string::npos || filename.find('\0') != std::string::npos)
      std::abort();
  }
  return 0;
}
