// The statements of the office notices (`notices`, each with its author in
// `users`): the list page, the workbench's latest, insert, update and
// delete. The notice routes (routes/notices_todos.cpp) validate, check and
// shape the replies.
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::notices_table {

// A notice's stored fields; the flags as 0 or 1.
struct NoticeValues {
  std::string title;
  std::string content;
  int is_pinned = 0;
  int status = 1;
};

// One page of notices with their author (n.*, author_name, author_username),
// pinned first, then newest: the published ones, or with `drafts` all, and
// those matching the search clause `search` over n.title and n.content
// (made by the caller with `args`; "" for none).
CountedPage list_page(Cursor& cur, bool drafts, const std::string& search, Args args, const Paging& pg);
// The first `limit` published notices for the workbench: id, title,
// content, is_pinned, created_at, author_name; in the list's order.
std::vector<Json> latest_published(Cursor& cur, std::int64_t limit);

std::int64_t insert(Cursor& cur, const NoticeValues& v, std::int64_t author);
bool exists(Cursor& cur, std::int64_t nid);
void update(Cursor& cur, std::int64_t nid, const NoticeValues& v);
void remove(Cursor& cur, std::int64_t nid);

}  // namespace helin::notices_table
