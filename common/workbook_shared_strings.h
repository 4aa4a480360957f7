// The workbook's shared strings, and the text of a string item (a shared
// string or a cell's inline string).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/workbook_internal.h"
#include "common/workbook_row_scan.h"

namespace helin::workbook {

// Appends the text of a string item (<si> or <is>), whose start the scan
// has just read, to `out`: its <t>, or the <t> of each rich run; phonetic
// runs are not part of the text. Fails past kMaxCellChars characters.
void append_item_text(RowScan& scan, std::string& out);

// The shared strings, kept in one block of text: a table of a few million
// short strings must not cost an object each.
class SharedStrings {
 public:
  // Room for the strings of a part of `part_bytes`: its text is shorter than
  // the part, and an item ("<si><t>x</t></si>") takes at least 16 bytes.
  // Room never filled costs address space, not memory; filled, it spares
  // the copies of a growing block.
  void reserve(std::uint64_t part_bytes) {
    text_.reserve(part_bytes);
    advise_huge_pages(text_.data(), text_.capacity());
    ends_.reserve(part_bytes / 16);
  }
  // The item whose start the scan has just read.
  void add(RowScan& scan);
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(from, ends_[i] - from);
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

// The shared strings of the part (none when it is missing).
std::shared_ptr<SharedStrings> read_shared_strings(const Archive& archive, Budget& budget, const std::string& part);

}  // namespace helin::workbook
