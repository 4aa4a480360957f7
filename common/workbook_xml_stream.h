// Streaming through a part's XML: the elements at the wanted paths, each as
// a small pugixml document, or the batches of the many (rows, shared
// strings) as text for the reader's own scanner (workbook_row_scan.h). How
// and why: workbook_xml_stream.cpp.
#pragma once

#include <pugixml.hpp>
#include <zip.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "common/workbook_internal.h"

namespace helin::workbook {

struct Target {
  std::vector<std::string_view> path;  // local names from the root
  bool batched = false;                // many siblings: parsed in batches
  // A batched target whose batches are handed over as text, for the
  // reader's own scanner (RowScan) rather than pugixml: the rows and shared
  // strings, where a tree of nodes costs more than the rest of the read.
  bool raw = false;
};
using OnElement = std::function<void(size_t target, const pugi::xml_node& element)>;
using OnText = std::function<void(size_t target, std::string_view batch)>;

// Streams the entry `index` of the archive, every inflated byte spent from
// `budget`: `on_element` for each element at a target's path (a batched
// target's elements one by one), `on_text` for each batch of a raw target.
void each_element(const Archive& archive, zip_int64_t index, Budget& budget, const std::vector<Target>& targets,
                  const OnElement& on_element, const OnText& on_text = {});

// Each batch of the one raw target at `path` as text.
void each_batch(const Archive& archive, zip_int64_t index, Budget& budget, std::vector<std::string_view> path,
                const OnText& on_text);

}  // namespace helin::workbook
