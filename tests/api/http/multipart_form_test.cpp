// The multipart/form-data reader of the uploads: the forms that clients
// send, fed whole and in pieces of every size alike, and the bodies it
// refuses, each within its caps.
#include <gtest/gtest.h>

#include <string>

#include "api/http/multipart_form.h"

namespace helin {
namespace {

// ok means that no feed was refused, and complete that the closing boundary was reached as well. A
// body cut short is ok but not complete.
struct FormOutcome {
  bool ok = false;
  bool complete = false;
  FormParts parts;
};

// The body is fed in slices of piece bytes until one is refused. piece must be above zero, or the
// loop would not advance; substr shortens the last slice.
FormOutcome read_multipart(const std::string& body, std::size_t piece) {
  MultipartReader reader("helinB");
  FormOutcome out{true, false, {}};
  for (std::size_t at = 0; at < body.size() && out.ok; at += piece) out.ok = reader.feed(body.substr(at, piece));
  out.complete = out.ok && reader.complete();
  // Parts are taken even after a refusal, so that a test can check that none were kept.
  out.parts = reader.take_parts();
  return out;
}

// Each header line in headers must bring its own line break; the one added here makes the blank
// line that ends them. The break after content belongs to the next delimiter and is not part of
// the content.
std::string form_part(const std::string& headers, const std::string& content) {
  return "--helinB\r\n" + headers + "\r\n" + content + "\r\n";
}

TEST(MultipartForm, ReadsWhatClientsSendInPiecesOfAnySize) {
  // As the desktop client's HTTP library writes an upload, with a preamble
  // and a boundary padded by blanks as other clients may.
  const std::string body = "ignored preamble\r\n" +
                           form_part("Content-Disposition: form-data; name=\"entity_type\"\r\n", "resident") +
                           "--helinB \t\r\n"
                           "content-disposition: FORM-DATA; name=entity_id\r\n\r\n7\r\n" +
                           form_part("Content-Disposition: form-data; name=\"file\"; filename=\"照片 \"1\".png\"\r\n"
                                     "Content-Type:  image/png \r\n",
                                     std::string("\x89PNG\r\n--helin\r\n\0x", 18)) +
                           form_part("Content-Disposition: form-data; name=\"doc\"; filename=\"x.txt\"; "
                                     "filename*=UTF-8''%E6%96%87%E4%BB%B6.txt\r\n",
                                     "") +
                           "--helinB--\r\nepilogue";
  // Moving the cut through the body splits boundaries, header lines and line breaks at different
  // places, and the result must not depend on it.
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    SCOPED_TRACE(piece);
    FormOutcome out = read_multipart(body, piece);
    ASSERT_TRUE(out.ok);
    ASSERT_TRUE(out.complete);
    // This stops the test on a wrong count before the lookups below dereference what find returns.
    ASSERT_EQ(out.parts.size(), 4u);
    EXPECT_EQ(out.parts.find("entity_type")->second.content, "resident");
    EXPECT_EQ(out.parts.find("entity_id")->second.content, "7");
    const FormPart& file = out.parts.find("file")->second;
    // The inner quotes arrive unescaped, and must stay in the name instead of ending it at the
    // first one.
    EXPECT_EQ(file.filename, "照片 \"1\".png");
    EXPECT_EQ(file.content_type, "image/png");
    // The length is explicit because the content holds a zero byte. 18 counts the 17 bytes written
    // and the literal's own terminating zero. The "--helin" line stops one letter short of the
    // boundary, so it has to come back as content.
    EXPECT_EQ(file.content, std::string("\x89PNG\r\n--helin\r\n\0x", 18));
    // The part sends both forms of the name: the percent-encoded filename* wins over the plain
    // "x.txt".
    EXPECT_EQ(out.parts.find("doc")->second.filename, "文件.txt");
    EXPECT_EQ(out.parts.find("doc")->second.content, "");
    // Sizes 1 to 65 are all tried; from there, this and the loop's own increment step by 8, to 73,
    // 81 and so on.
    if (piece > 64) piece += 7;  // every small piece size, then a sample
  }
}

TEST(MultipartForm, MalformedFormsAreRefusedAndHoldNothing) {
  const std::string ok_part = form_part("Content-Disposition: form-data; name=\"a\"\r\n", "x");
  std::string many;
  // The <= makes one part more than kMaxFormParts. The last case cuts one ok_part off the front
  // and so lands exactly on the cap.
  for (std::size_t i = 0; i <= kMaxFormParts; ++i) many += ok_part;
  struct Case {
    const char* name;
    std::string body;
    bool ok;  // taken, whole or not
    bool complete;
  } cases[] = {
      {"no closing boundary", ok_part, true, false},
      {"no boundary at all", "just text", true, false},
      {"a part without Content-Disposition", form_part("Content-Type: text/plain\r\n", "x") + "--helinB--", false,
       false},
      {"a disposition other than form-data", form_part("Content-Disposition: attachment; name=\"a\"\r\n", "x"),
       false, false},
      {"a form-data part without a name", form_part("Content-Disposition: form-data; filename=\"a\"\r\n", "x"),
       false, false},
      {"an unterminated quote", form_part("Content-Disposition: form-data; name=\"a\r\n", "x"), false, false},
      {"a header line without a colon", form_part("Content-Disposition: form-data; name=\"a\"\r\nbroken\r\n", "x"),
       false, false},
      {"text after a boundary", "--helinBx\r\n", false, false},
      {"part headers over their cap",
       form_part("Content-Disposition: form-data; name=\"a\"\r\nX: " + std::string(kMaxFormPartHeader, 'h') + "\r\n",
                 "x"),
       false, false},
      {"more parts than the cap", many + "--helinB--", false, false},
      {"exactly the cap", many.substr(ok_part.size()) + "--helinB--", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 3 bytes spread a fault over several feeds, while size plus one hands the whole
    // body over at once. Both must give the same verdict.
    for (std::size_t piece : {std::size_t{3}, c.body.size() + 1}) {
      FormOutcome out = read_multipart(c.body, piece);
      EXPECT_EQ(out.ok, c.ok) << piece;
      EXPECT_EQ(out.complete, c.complete) << piece;
      // Parts read in full before the fault must be dropped too, as in the case with too many
      // parts.
      if (!c.ok) EXPECT_TRUE(out.parts.empty()) << piece;
    }
  }
}

TEST(MultipartForm, TheBoundaryComesFromAFormContentType) {
  struct Case {
    const char* type;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----abc", "----abc"},
      {"Multipart/Form-Data;charset=utf-8; Boundary=\"a b\"", "a b"},
      {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
  };
  // The media type and the parameter name match in any letter case, quotes around the value are
  // removed, and an empty boundary counts as none.
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
  // 70 characters is the longest boundary accepted; one more and there is none.
  EXPECT_TRUE(multipart_boundary("multipart/form-data; boundary=" + std::string(70, 'b')));
  EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')));
}

}  // namespace
}  // namespace helin
