// The register's live household numbers as the compare-and-replace import
// reads a household-number cell that a spreadsheet made a number against
// them (replace_import::read_rows, import_cells::HouseholdNumbers).
#pragma once

#include "api/register/import_sheet.h"
#include "api/store/store.h"

namespace helin::replace_import {

// A source of the live households' numbers (trimmed) for read_rows: read
// from `db` in a block of their own on the first call, kept for the
// later ones. A file without a household-number number cell never asks.
// `db` must outlive the source.
StoredHouseholdNumbers live_household_numbers(const ConnectionFactory& db);

}  // namespace helin::replace_import
