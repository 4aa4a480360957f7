/*
 * Turns name/content pairs into a ZIP through a scratch file on disk, and reads an archive back
 * entirely in memory. Failures are recorded as non-fatal test expectations, so execution carries
 * on past them.
 */
#include "tests/support/zip_support.h"

#include <zip.h>

#include <gtest/gtest.h>

#include "common/platform/temp_files.h"
#include "tests/support/test_env.h"

namespace helin::test {

std::string zip_archive(const Members& members) {
  TempDir dir;
  std::string path = dir.file("a.zip");
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_TRUE(za) << "zip_open " << err;
  if (!za) return {};
  for (const auto& [name, content] : members) {
    // The final 0 keeps ownership with `members`: libzip only borrows the bytes and reads them in
    // zip_close, so they must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0) << zip_strerror(za);
    // Level 0 means the default deflate level, not uncompressed.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  // The archive is written only here, so the file must be read afterwards.
  EXPECT_EQ(zip_close(za), 0);
  return platform::read_file(path).value_or("");
}

Members unzip(const std::string& archive, std::vector<int>* methods) {
  Members out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  EXPECT_TRUE(za) << zip_error_strerror(&error);
  zip_error_fini(&error);
  if (!za) {
    // A failed open leaves the source with the caller; after a successful one, zip_discard
    // releases it.
    if (src) zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    if (methods) methods->push_back(st.comp_method);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    std::string content(st.size, '\0');
    EXPECT_EQ(zip_fread(f, content.data(), content.size()), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.emplace_back(st.name, std::move(content));
  }
  zip_discard(za);
  return out;
}

}  // namespace helin::test
