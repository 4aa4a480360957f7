// The backup document and its ZIP container without HTTP: number layout,
// the archive read back, the inflate cap and damage, and the reader's view
// of documents a hostile or older writer could make.
#include <gtest/gtest.h>

#include <sstream>

#include "api/register/backup_archive.h"
#include "api/register/backup_document.h"
#include "tests/support/zip_support.h"

namespace helin::backup {
namespace {

std::string one_member_zip(const std::string& name, const std::string& content) {
  ZipWriter zip(name, 1700000000);
  zip.write(content);
  return zip.finish();
}

// Read through the buffer itself: stream operators would swallow its errors.
std::string inflated_member(JsonMember& member) {
  std::streambuf* in = member.open().rdbuf();
  std::string out;
  for (int c; (c = in->sbumpc()) != std::char_traits<char>::eof();) out += static_cast<char>(c);
  return out;
}

std::string read_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ReadError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(BackupDocument, NumbersAreWrittenAsTheDocumentAlwaysHadThem) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {7, "7.0"},          {0, "0.0"},           {-0.0, "-0.0"},    {100000, "100000.0"}, {28.1234567, "28.1234567"},
      {0.1, "0.1"},        {0.0001, "0.0001"},   {1e-5, "1e-05"},   {1e16, "1e+16"},      {1.5e16, "1.5e+16"},
      {123456789012345.0, "123456789012345.0"}, {-2.5, "-2.5"},   {1e300, "1e+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.v), c.text) << c.v;
  EXPECT_EQ(number_text(std::nan("")), "null");
  for (double v : {7.0, 0.1, 1e-5, 1e16, 28.1234567, 3.141592653589793, 9007199254740993.0})
    EXPECT_EQ(std::stod(number_text(v)), v);
}

TEST(BackupArchive, OneDeflatedMemberReadsBackWhole) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "{\"名字\": \"张三\", \"id\": " + std::to_string(i) + ".0},\n";
  std::string archive = one_member_zip("helin_backup_20240101_000000.json", content);
  EXPECT_LT(archive.size(), content.size() / 5);  // deflated
  JsonMember member(archive);
  EXPECT_EQ(member.name(), "helin_backup_20240101_000000.json");
  EXPECT_EQ(inflated_member(member), content);
  EXPECT_EQ(inflated_member(member), content);  // a second pass starts afresh
}

TEST(BackupArchive, RefusalsOfTheContainer) {
  EXPECT_NE(read_error_of([] { JsonMember m("not a zip at all, not even close"); }), "<no error>");
  try {
    JsonMember m(one_member_zip("notes.txt", "{}"));
    ADD_FAILURE();
  } catch (const ReadError& e) {
    EXPECT_TRUE(e.whole);
    EXPECT_STREQ(e.what(), "备份包内没有 JSON 数据");
  }
  // Damage inside the deflated bytes: the CRC or the stream refuses it.
  std::string content;
  for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7919 % 10007) + ",";
  std::string archive = one_member_zip("a.json", content);
  archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x01);
  EXPECT_NE(read_error_of([&] {
              JsonMember m(archive);
              inflated_member(m);
            }),
            "<no error>");
}

TEST(BackupArchive, InflatingPastTheCapIsRefusedWhileItInflates) {
  // The blanks stand inside strings, each as long as a value may be:
  // between tokens they would meet the cap on blank runs first, in one
  // string the cap on a value's length.
  const std::string value = "\"" + std::string(kMaxValueChars, ' ') + "\"";
  std::string text = "{\"tables\": {\"a\": [" + value + ", " + value + ", " + value + "]}}";
  std::string archive = one_member_zip("bomb.json", text);
  EXPECT_LT(archive.size(), 10000u);
  JsonMember member(archive, 2u << 20);
  EXPECT_EQ(read_error_of([&] { scan_document(member.open()); }), "JSON 数据解压后超过 2 MiB");
  JsonMember roomy(archive, 4u << 20);
  EXPECT_TRUE(scan_document(roomy.open()).tables_valid);
}

// Blanks between tokens are held by the reader until the next token, so a
// long run is refused as it inflates; the run is counted across the
// inflater's reads, and blanks inside a string (escaped quotes included)
// are the text's own.
TEST(BackupArchive, LongRunsOfBlanksBetweenTokensAreRefused) {
  const std::string head = "{\"tables\": {\"a\": [{\"note\": \"" + std::string(70000, 'x') + "\"},";
  const std::string refused = "JSON 数据含超过 4096 个连续空白字符";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {head + std::string(kMaxBlankRun, ' ') + "1]}}", true},
      {head + std::string(kMaxBlankRun + 1, ' ') + "1]}}", false},
      {head + std::string(kMaxBlankRun / 2, '\n') + std::string(kMaxBlankRun / 2 + 1, '\t') + "1]}}", false},
      {head + "\"" + std::string(8 * kMaxBlankRun, ' ') + "\"]}}", true},
      {head + "\"\\\" " + std::string(8 * kMaxBlankRun, ' ') + "\"]}}", true},
      {head + "\"\\\\\"" + std::string(kMaxBlankRun + 1, ' ') + "1]}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(head.size() - 4, 12));
    // The archive outlives the member, which reads it in place.
    const std::string archive = one_member_zip("blanks.json", c.text);
    JsonMember member(archive);
    if (c.ok) {
      EXPECT_TRUE(scan_document(member.open()).tables_valid);
    } else {
      EXPECT_EQ(read_error_of([&] { scan_document(member.open()); }), refused);
    }
  }
}

TEST(BackupArchive, TheLargestJsonMemberCountsWhoeverWroteTheArchive) {
  std::string archive = test::zip_archive({{"readme.txt", std::string(5000, 'r')},
                                           {"small.json", "{}"},
                                           {"data/Helin_Backup.JSON", "{\"tables\": {\"a\": []}}"},
                                           {"tiny.json", "[]"}});
  JsonMember m(archive);
  EXPECT_EQ(m.name(), "data/Helin_Backup.JSON");  // any letter case
  EXPECT_EQ(scan_document(m.open()).table_count, 1u);
}

DocumentScan scan_document_text(const std::string& text) {
  std::istringstream in(text);
  return scan_document(in);
}

struct Seen : DocumentVisitor {
  std::vector<std::string> events;
  void rows_begin(const std::string& t) override { events.push_back("begin " + t); }
  void row(RowElement& e) override {
    std::string s = e.is_object ? (e.error_object ? "error-row" : "row") : "non-object";
    if (e.nested) s += " nested";
    for (auto& [k, v] : e.fields) s += " " + k + "=" + v.dump();
    events.push_back(s);
  }
  void rows_end() override { events.push_back("end"); }
  void not_rows(const std::string& t, bool error) override { events.push_back((error ? "error " : "other ") + t); }
};

std::vector<std::string> reader_events(const std::string& text) {
  DocumentScan scan = scan_document_text(text);
  std::istringstream in(text);
  Seen seen;
  read_document(in, scan, seen);
  return seen.events;
}

TEST(BackupDocument, ScanSaysWhatTheDocumentHolds) {
  struct Case {
    const char* text;
    bool valid;
    size_t tables;
    Json exported;
  } cases[] = {
      {R"({"exported_at": "2024-01-02 03:04:05", "tables": {"users": [], "x": {"error": "e"}}})", true, 2,
       "2024-01-02 03:04:05"},
      {R"({"tables": {}})", false, 0, nullptr},
      {R"({"tables": []})", false, 0, nullptr},
      {R"({"tables": "users"})", false, 0, nullptr},
      {R"({"exported_at": 5})", false, 0, 5},
      {R"([{"tables": {"users": []}}])", false, 0, nullptr},
      {R"("text")", false, 0, nullptr},
      // Repeated keys: the last counts, as in any JSON object.
      {R"({"tables": {"a": []}, "tables": "none"})", false, 0, nullptr},
      {R"({"tables": "none", "tables": {"a": [], "b": [], "a": {}}})", true, 2, nullptr},
      {R"({"exported_at": {"nested": 1}, "tables": {"a": []}})", true, 1, nullptr},
  };
  for (const auto& c : cases) {
    DocumentScan scan = scan_document_text(c.text);
    EXPECT_EQ(scan.tables_valid, c.valid) << c.text;
    EXPECT_EQ(scan.table_count, c.tables) << c.text;
    EXPECT_EQ(scan.exported_at, c.exported) << c.text;
  }
  for (const char* bad : {"", "{", R"({"tables": {"a": [}})", "{} {}", "{\"a\": \"\xff\"}", "[1, 2,]"})
    EXPECT_NE(read_error_of([&] { scan_document_text(bad); }), "<no error>") << bad;
}

TEST(BackupDocument, ReaderHandsOverTheCountedEntriesRowByRow) {
  auto events = reader_events(R"({"tables": {
      "a": [{"id": 1.0, "name": "x", "id": 2.0}, 5, [1], {"error": "boom"}, {"v": {"deep": [1, 2]}}],
      "b": {"error": "no such table"},
      "c": {"error": "e", "more": 1},
      "d": 7,
      "a": [{"id": 3.0}],
      "e": []},
    "ignored": {"x": [1, 2, {"y": []}]}})");
  EXPECT_EQ(events, (std::vector<std::string>{"error b", "other c", "other d", "begin a", "row id=3.0", "end",
                                              "begin e", "end"}));
  // The first entry of "a" only counts in a document without the repeat.
  auto single = reader_events(R"({"tables": {"a": [{"id": 1.0, "name": "x", "id": 2.0}, 5, [1], {"error": "boom"},
      {"v": {"deep": [1, 2]}, "w": 1}, {"k": "v"}]}})");
  EXPECT_EQ(single, (std::vector<std::string>{"begin a", "row id=2.0 name=\"x\"", "non-object", "non-object",
                                              "error-row error=\"boom\"", "row nested w=1", "row k=\"v\"", "end"}));
}

TEST(BackupDocument, CapsOnNamesAndCounts) {
  std::string many = "{\"tables\": {";
  for (size_t i = 0; i <= kMaxTables; ++i) many += (i ? ", \"t" : "\"t") + std::to_string(i) + "\": []";
  many += "}}";
  EXPECT_EQ(read_error_of([&] { scan_document_text(many); }), "表的数量超过 4096 个");
  std::string long_name = "{\"tables\": {\"" + std::string(kMaxTableName + 1, 'n') + "\": []}}";
  EXPECT_EQ(read_error_of([&] { scan_document_text(long_name); }), "表名超过 255 字节");
  std::string wide = "{\"tables\": {\"a\": [{";
  for (size_t i = 0; i <= kMaxRowKeys; ++i) wide += (i ? ", \"c" : "\"c") + std::to_string(i) + "\": 1";
  wide += "}]}}";
  EXPECT_EQ(read_error_of([&] { reader_events(wide); }), "一行数据的字段超过 4096 个");
  // A key no column could have is dropped, not kept.
  auto events = reader_events("{\"tables\": {\"a\": [{\"" + std::string(65, 'k') + "\": 1, \"id\": 1}]}}");
  EXPECT_EQ(events, (std::vector<std::string>{"begin a", "row id=1", "end"}));
  // Nesting as deep as the parser goes costs no stack of ours.
  std::string deep = "{\"tables\": {\"a\": [{\"v\": " + std::string(100000, '[') + std::string(100000, ']') + "}]}}";
  EXPECT_EQ(reader_events(deep), (std::vector<std::string>{"begin a", "row nested", "end"}));
}

}  // namespace
}  // namespace helin::backup
