/*
 * Builds workbooks in memory for tests, mostly as hand-written XML parts packed by libzip, so that
 * a test controls the exact markup, the sizes and even the sizes an archive claims. Sheet data is
 * wrapped into parts, the parts are zipped, and the archive comes back as a string that
 * claim_size() can then alter. Long parts are generated while libzip reads them and are never held
 * whole in uncompressed form. Plain text rows go through the project's own workbook writer
 * instead, and fixtures are read from disk.
 */
#include "tests/support/xlsx_parts.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "common/workbook.h"

namespace helin::test {

namespace {

// libzip's source callback for a LongPart.
struct LongSource {
  // Not owned: the LongPart must outlive zip_close(), which is when the data is read.
  const LongPart* part;
  std::size_t at = 0;
  zip_error_t error;
};

// Serves the part as head, then p.size bytes of fill repeated, then tail, computing each byte from
// its position. libzip drives it by command: open rewinds, read continues from where the last read
// stopped, and free ends the state's life.
zip_int64_t long_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<LongSource*>(state);
  const LongPart& p = *s->part;
  const std::size_t total = p.head.size() + p.size + p.tail.size();
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      std::size_t n = 0;
      for (; n < len && s->at < total; ++n, ++s->at) {
        std::size_t i = s->at;
        // With a head of 3 bytes, a size of 5 and the fill "ab", positions 3 to 7 give "ababa" and
        // the tail starts at 8. The fill must not be empty unless size is 0, since its length is
        // the divisor.
        out[n] = i < p.head.size()            ? p.head[i]
                 : i < p.head.size() + p.size ? p.fill[(i - p.head.size()) % p.fill.size()]
                                              : p.tail[i - p.head.size() - p.size];
      }
      // Fewer bytes than asked for mean the end is near; 0 tells libzip that the data is over.
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = total;
      // libzip heeds only the fields flagged in valid, so the size would be ignored without this.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      // The state was allocated in zip_parts(); libzip sends this command when it drops the
      // source.
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// Packs the parts, then the long ones, into an archive in memory and returns its bytes; any libzip
// failure throws. A name given twice keeps the later data, because ZIP_FL_OVERWRITE replaces the
// entry, so a long part can stand in for an ordinary one.
std::string zip_parts(const Parts& parts, int level, const std::vector<LongPart>& long_parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) throw std::runtime_error("zip source");
  // zip_close() gives up the archive's reference to the buffer; this second one keeps it alive for
  // reading the result back, and zip_source_free() below drops it.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& [name, data] : parts) {
    // The 0 leaves the bytes with the caller: libzip neither copies nor frees them, so parts must
    // stay unchanged until zip_close().
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip add " + name);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  for (const LongPart& p : long_parts) {
    auto* state = new LongSource{&p, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(za, long_source, state);
    zip_int64_t index = zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip add " + p.name);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  // The sources are read and compressed here, not when they were added.
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) throw std::runtime_error("zip read");
  bytes.resize(st.size);
  zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  if (got != static_cast<zip_int64_t>(bytes.size())) throw std::runtime_error("zip short read");
  zip_error_fini(&error);
  return bytes;
}

// The smallest set of parts for a one-sheet workbook. The shared strings and styles parts, with
// their relationships, are there only when their text is not empty. The arguments go in as raw
// XML, so the caller escapes them, or leaves them broken on purpose.
Parts xlsx_parts(const std::string& sheet_data, const std::string& shared, const std::string& styles) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string book_rels = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                          R"(<Relationship Id="rId1" Type=")" + rel + R"(/worksheet" Target="worksheets/sheet1.xml"/>)";
  if (!shared.empty())
    book_rels += R"(<Relationship Id="rId2" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
  if (!styles.empty()) book_rels += R"(<Relationship Id="rId3" Type=")" + rel + R"(/styles" Target="styles.xml"/>)";
  book_rels += "</Relationships>";
  Parts parts = {
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type=")" + rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml", R"(<?xml version="1.0" encoding="UTF-8"?><workbook )" + ns + R"( xmlns:r=")" + rel +
                              R"("><sheets><sheet name="表1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels", book_rels},
      {"xl/worksheets/sheet1.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )" + ns + "><sheetData>" + sheet_data + "</sheetData></worksheet>"},
  };
  if (!shared.empty()) parts.emplace_back("xl/sharedStrings.xml", "<sst " + ns + ">" + shared + "</sst>");
  if (!styles.empty()) parts.emplace_back("xl/styles.xml", styles);
  return parts;
}

std::string xlsx_of(const std::string& sheet_data, const std::string& shared, const std::string& styles) {
  return zip_parts(xlsx_parts(sheet_data, shared, styles));
}

// One header row of inline strings, then `rows` rows in which each cell is the number 1 or a
// reference to the single shared string. A long shared text is thus stored once but stands in many
// cells.
std::string shared_string_book(const std::vector<std::string>& headers, const std::string& shared, std::size_t rows,
                               const std::vector<std::size_t>& number_columns) {
  // Column letters A..ZZ are enough for any header row a test gives.
  auto column = [](std::size_t c) {
    // Column 25 is Z; 27 gives 27 / 26 - 1 = 0 and 27 % 26 = 1, so AB.
    return c < 26 ? std::string(1, static_cast<char>('A' + c))
                  : std::string(1, static_cast<char>('A' + c / 26 - 1)) + static_cast<char>('A' + c % 26);
  };
  std::string data = R"(<row r="1">)";
  for (std::size_t c = 0; c < headers.size(); ++c)
    data += R"(<c r=")" + column(c) + R"(1" t="inlineStr"><is><t>)" + headers[c] + "</t></is></c>";
  data += "</row>";
  // Sheet rows count from 1 and the header took the first, so 3 rows are numbered 2 to 4.
  for (std::size_t r = 2; r < rows + 2; ++r) {
    const std::string n = std::to_string(r);
    data += R"(<row r=")" + n + R"(">)";
    for (std::size_t c = 0; c < headers.size(); ++c) {
      const bool number = std::find(number_columns.begin(), number_columns.end(), c) != number_columns.end();
      data += R"(<c r=")" + column(c) + n + (number ? R"("><v>1</v></c>)" : R"(" t="s"><v>0</v></c>)");
    }
    data += "</row>";
  }
  return xlsx_of(data, "<si><t>" + shared + "</t></si>");
}

namespace {

// Little-endian, as zip headers store numbers: 0x01020304 becomes 04 03 02 01.
void put32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Overwrites the uncompressed size recorded for an entry and leaves its data alone, so the archive
// claims a size its content need not have. Both headers are changed, so that a reader of either
// sees the claim.
void claim_size(std::string& archive, const std::string& name, std::uint32_t size) {
  // Local header: signature, then the size at 22 and the name at 30.
  // Central header: signature, then the size at 24 and the name at 46.
  for (size_t at = 0; (at = archive.find("PK\x03\x04", at)) != std::string::npos; ++at)
    if (archive.compare(at + 30, name.size(), name) == 0) put32(archive, at + 22, size);
  for (size_t at = 0; (at = archive.find("PK\x01\x02", at)) != std::string::npos; ++at)
    if (archive.compare(at + 46, name.size(), name) == 0) put32(archive, at + 24, size);
}

std::string text_rows_book(const std::vector<std::vector<std::string>>& rows, const std::string& sheet) {
  workbook::WorkbookOut out;
  workbook::SheetOut s;
  s.name = sheet;
  for (const auto& r : rows) {
    std::vector<workbook::Cell> cells;
    // An empty text becomes a default cell rather than a text cell of no characters.
    for (const auto& t : r) cells.push_back(t.empty() ? workbook::Cell() : workbook::Cell::text(t));
    s.rows.push_back(std::move(cells));
  }
  out.sheets.push_back(std::move(s));
  return workbook::write(out);
}

std::string workbook_fixture(const std::string& name) {
  auto bytes = platform::read_file(platform::program_dir() / "fixtures" / "workbooks" / name);
  if (!bytes) throw std::runtime_error("missing fixture " + name);
  return std::move(*bytes);
}

}  // namespace helin::test
