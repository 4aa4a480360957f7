#include "common/workbook_shared_strings.h"

#include "common/utf8_text.h"
#include "common/workbook_markup.h"
#include "common/workbook_xml_stream.h"

namespace helin::workbook {

// Written straight into `out`: the shared
// strings of a large sheet are a million short texts, and a string of their
// own each, copied twice, cost more than scanning them.
void append_item_text(RowScan& scan, std::string& out) {
  const size_t from = out.size();
  for (size_t depth = scan.depth();;) {
    RowScan::Token t = scan.next();
    if (t == RowScan::Token::end && scan.depth() < depth) break;
    if (t != RowScan::Token::start) continue;
    if (scan.is_named("t")) {
      scan.element_text(out);
    } else if (scan.is_named("r")) {
      bool first = true;  // a run's first <t> only
      for (size_t run = scan.depth();;) {
        RowScan::Token u = scan.next();
        if (u == RowScan::Token::end && scan.depth() < run) break;
        if (u != RowScan::Token::start) continue;
        if (scan.is_named("t") && first) {
          scan.element_text(out);
          first = false;
        } else {
          scan.skip_element();
        }
      }
    } else {
      scan.skip_element();
    }
  }
  std::string_view added = std::string_view(out).substr(from);
  if (added.find("_x") != std::string_view::npos) {
    std::string plain = unescape_ooxml(added);
    out.resize(from);
    out += plain;
    added = std::string_view(out).substr(from);
  }
  // No more bytes than the cap, no more characters: the count is spared.
  if (added.size() > kMaxCellChars && utf8_length(added) > kMaxCellChars)
    fail("a text holds more than " + std::to_string(kMaxCellChars) + " characters");
}

void SharedStrings::add(RowScan& scan) {
  append_item_text(scan, text_);
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::shared_ptr<SharedStrings> read_shared_strings(const Archive& archive, Budget& budget, const std::string& part) {
  auto out = std::make_shared<SharedStrings>();
  zip_int64_t index = archive.find(part);
  if (index < 0) return out;
  out->reserve(archive.claimed_size(index));
  each_batch(archive, index, budget, {"sst", "si"},
             [&](size_t, std::string_view batch) { each_item(batch, "si", [&](RowScan& scan) { out->add(scan); }); });
  return out;
}

}  // namespace helin::workbook
