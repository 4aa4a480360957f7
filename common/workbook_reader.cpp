// The reader: the workbook's parts found through their relationships, then
// its book settings, date styles and shared strings, then each sheet.
#include "common/workbook.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/workbook_date_styles.h"
#include "common/workbook_internal.h"
#include "common/workbook_markup.h"
#include "common/workbook_relationships.h"
#include "common/workbook_shared_strings.h"
#include "common/workbook_sheet_cells.h"
#include "common/workbook_xml_stream.h"

namespace helin::workbook {

bool is_other_spreadsheet(std::string_view bytes) {
  // A compound document (the older Excel format) begins with its signature;
  // an OpenDocument file is a zip whose first entry, stored, is "mimetype".
  static constexpr std::string_view kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.starts_with(kCompound)) return true;
  // A zip's local header takes 30 bytes, so the first entry's name starts at offset 30 and, with
  // no extra field, its content at 38. The size test must come first: substr throws when its start
  // lies past the end.
  return bytes.starts_with("PK\x03\x04") && bytes.size() >= 38 && bytes.substr(30, 8) == "mimetype" &&
         bytes.substr(38, 64).find("application/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos;
}

Workbook read(std::string_view bytes) {
  Archive archive(bytes);
  // One budget serves every part read below, so the cap is on their sum and not on each part.
  Budget budget;

  std::string book_part = "xl/workbook.xml";
  // The empty part name stands for the archive as a whole and reads "_rels/.rels". The usual path
  // set above stays when no officeDocument relationship is found.
  for (const auto& [id, rel] : read_rels(archive, budget, ""))
    if (type_is(rel.type, "officeDocument")) book_part = rel.target;
  zip_int64_t book_index = archive.find(book_part);
  if (book_index < 0) fail("the archive holds no workbook");

  struct SheetEntry {
    std::string name, rel_id;
  };
  std::vector<SheetEntry> entries;
  Workbook book;
  bool have_view = false;
  std::uint64_t active = 0;
  each_element(archive, book_index, budget,
               {{{"workbook", "workbookPr"}}, {{"workbook", "bookViews", "workbookView"}}, {{"workbook", "sheets", "sheet"}, true}},
               [&](size_t target, const pugi::xml_node& e) {
                 if (target == 0) {
                   book.date1904 = true_flag(attr(e, "date1904"));
                 } else if (target == 1) {
                   // Only the first view counts, even when it has no activeTab.
                   if (have_view) return;
                   have_view = true;
                   // parse_uint leaves active alone when it fails, so a malformed index keeps 0.
                   if (const char* tab = attr(e, "activeTab")) parse_uint(tab, active);
                 } else {
                   if (entries.size() >= kMaxEntries) fail("the workbook lists too many sheets");
                   const char* name = attr(e, "name");
                   const char* id = attr(e, "id");
                   // A sheet lacking a name or id still gets an entry, since activeTab counts
                   // positions in this list.
                   entries.push_back({name ? name : "", id ? id : ""});
                 }
               });
  if (entries.empty()) fail("the workbook holds no sheet");

  auto rels = read_rels(archive, budget, book_part);
  std::string styles_part = "xl/styles.xml", strings_part = "xl/sharedStrings.xml";
  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "styles")) styles_part = rel.target;
    if (type_is(rel.type, "sharedStrings")) strings_part = rel.target;
  }
  std::vector<bool> date_styles = read_date_styles(archive, budget, styles_part);
  // Built only once the workbook part is read, because date1904 must be settled before the first
  // sheet.
  const SheetContext ctx{read_shared_strings(archive, budget, strings_part), date_styles, book.date1904};

  book.sheets.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Sheet& sheet = book.sheets[i];
    sheet.name = entries[i].name;
    auto rel = rels.find(entries[i].rel_id);
    // read_rels drops external relationships, so a sheet pointing at one fails here too.
    if (rel == rels.end()) fail("a sheet has no part");
    // Chart and dialog sheets hold no cells.
    if (!type_is(rel->second.type, "worksheet")) continue;
    read_sheet(archive, budget, rel->second.target, ctx, sheet);
  }
  // Compared at 64 bits before narrowing: with three sheets, an activeTab of 2 is kept and 3 falls
  // back to 0, which exists because entries is not empty.
  book.active = active < book.sheets.size() ? static_cast<size_t>(active) : 0;
  book.inflated_bytes = budget.used();
  return book;
}

}  // namespace helin::workbook
