// The statements of the `resident_links` table: a link (A, B, R) says B is
// R of A, and a pair (A, B) holds at most one link in its direction. Reading
// a resident's links and the ids they name, the insert, the replace of a
// pair's links, the upsert that never adds a second word, and the delete.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits or takes a lock. The family routes (routes/family_links.cpp) hold
// the links' write lock around a pair's check and write.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::resident_links_table {

// id, resident_id, related_id, relation and remark of the links from `from`
// (in the store's order).
std::vector<Json> links_from(Cursor& cur, std::int64_t from);
// related_id and relation of the links from `from`, by related_id, then id.
std::vector<Json> words_from(Cursor& cur, std::int64_t from);
// The ids `from` links to, of any word.
std::set<std::int64_t> linked_ids(Cursor& cur, std::int64_t from);
// A link (from, to) exists, of any word.
bool link_exists(Cursor& cur, std::int64_t from, std::int64_t to);
// resident_id and related_id of link `link_id`.
std::optional<Json> find_pair(Cursor& cur, std::int64_t link_id);

// Inserts the link; returns its id.
std::int64_t insert(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to, const std::string& word,
                    const std::string& remark);
// The links (from, to) replaced by one with `word`; returns its id.
std::int64_t replace(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to, const std::string& word,
                     const std::string& remark);
// Writes (from, to, word) without overwriting another word: the link with
// this (trimmed) word gets the household and remark; a link of another word
// stays as it is; else the link is inserted. Returns the pair's link id.
std::int64_t upsert(Cursor& cur, const Json& household_id, std::int64_t from, std::int64_t to, const std::string& word,
                    const std::string& remark);

// resident_id, related_id and relation of every link whose two ends are
// both among `ids` (not empty), by id.
std::vector<Json> links_among(Cursor& cur, const std::set<std::int64_t>& ids);
// Gives every link whose two ends are both among `ids` (not empty) the
// household `household_id`.
void set_household_among(Cursor& cur, std::int64_t household_id, const Args& ids);

void remove(Cursor& cur, std::int64_t link_id);
// Deletes the links (from, to).
void remove_pair(Cursor& cur, const Json& from, const Json& to);

}  // namespace helin::resident_links_table
