// Template values without a server: keys, splitting, bodies, numbers and
// the seal checks.
#include "api/register/doc_templates.h"
#include "api/register/seal_image.h"

#include <gtest/gtest.h>

namespace helin::documents {
namespace {

TEST(DocTemplateKeys, FromLabels) {
  struct Case {
    const char* label;
    std::size_t position;
    const char* key;
  } cases[] = {
      {"姓名", 1, "姓名"},         {"出生 日期", 2, "出生_日期"}, {"3号楼", 3, "f_3号楼"},
      {"？？！", 4, "f4"},         {"  (a)-b  ", 5, "a_b"},       {"Größe", 6, "Größe"},
      {"编号（甲）", 7, "编号_甲"},
  };
  // A run of blanks or punctuation becomes one underscore, with none left at either end: "  (a)-b
  // " gives "a_b". A leading digit gets "f_" in front. The position counts only when no usable
  // character is left, as "？？！" at 4 gives "f4".
  for (const Case& c : cases) EXPECT_EQ(label_to_key(c.label, c.position), c.key) << c.label;
  std::string long_label(60, 'a');
  EXPECT_EQ(label_to_key(long_label, 1), std::string(40, 'a'));
}

TEST(DocTemplateKeys, SplitsOnCommasAndSemicolonsOnly) {
  EXPECT_EQ(split_field_labels("姓名，身份证号；住址"), (std::vector<std::string>{"姓名", "身份证号", "住址"}));
  EXPECT_EQ(split_field_labels("姓名、身份证号"), (std::vector<std::string>{"姓名、身份证号"}));
  // The empty piece between the two commas is dropped, and line breaks and TABs around a label are
  // trimmed.
  EXPECT_EQ(split_field_labels("a,,b;\r\n\tc"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DocTemplateBody, RendersInOrderWithoutRescanningValues) {
  // The pairs are applied one after another to the whole body: a puts in "{{b}}", which the later
  // pair b then fills too. A placeholder without a value stays as written.
  EXPECT_EQ(render_body("{{a}} {{b}} {{c}}", {{"a", "{{b}}"}, {"b", "B"}}), "B B {{c}}");
  // A value holding its own placeholder is not searched again for the same key, or the replacing
  // would never end.
  EXPECT_EQ(render_body("{{a}}{{a}}", {{"a", "{{a}}"}}), "{{a}}{{a}}");
}

TEST(DocNumbers, MaximumPlusOne) {
  EXPECT_EQ(next_number("JZ", "2025", {}), "JZ-2025-0001");
  // The highest number counts, not the last or the first gap; a tail that is no number is passed
  // over.
  EXPECT_EQ(next_number("JZ", "2025", {"JZ-2025-0007", "JZ-2025-0003", "JZ-2025-x", "JZ-2025-"}), "JZ-2025-0008");
  EXPECT_EQ(next_number("JZ", "2025", {"JZ-2025-9999"}), "JZ-2025-10000");
  // The number read is capped at eighteen nines, so one more gives 10^18, which still fits 64
  // bits.
  EXPECT_EQ(next_number("JZ", "2025", {"JZ-2025-99999999999999999999999"}), "JZ-2025-1000000000000000000");
}

TEST(SealImage, ExtensionAndSignature) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  EXPECT_EQ(seal_extension("Seal.PNG"), ".png");
  EXPECT_EQ(seal_extension(""), ".png");
  EXPECT_EQ(seal_extension(".png"), "");
  EXPECT_FALSE(seal_refusal(".png", png));
  EXPECT_FALSE(seal_refusal(".jpg", "\xFF\xD8\xFF\xE0"));
  EXPECT_FALSE(seal_refusal(".gif", "GIF89a..."));
  // The length is given because the literal holds NUL bytes, at which a plain C string would end.
  EXPECT_FALSE(seal_refusal(".webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)));
  EXPECT_EQ(seal_refusal(".png", "not a picture"), "请上传 PNG/JPG 图片");
  EXPECT_EQ(seal_refusal(".bmp", "BM...."), "请上传 PNG/JPG 图片");
  EXPECT_EQ(seal_refusal(".png", ""), "空文件");
}

TEST(SealImage, OnlyNamesOfItsOwnForm) {
  EXPECT_TRUE(is_seal_file_name("seal_0123456789abcdef0123456789abcdef.png"));
  for (const char* bad : {"../x.png", "seal_0123456789abcdef0123456789abcdeF.png",
                          "seal_0123456789abcdef0123456789abcdef.png/../../x", "seal_0123.png",
                          "seal_0123456789abcdef0123456789abcdef.bmp", ""})
    EXPECT_FALSE(is_seal_file_name(bad)) << bad;
  EXPECT_EQ(base64("abcd"), "YWJjZA==");
  EXPECT_EQ(base64("abc"), "YWJj");
  EXPECT_EQ(seal_media_type("x.webp"), "image/webp");
  EXPECT_EQ(seal_media_type("x.JPEG"), "image/jpeg");
}

}  // namespace
}  // namespace helin::documents
