// Every table's schema upkeep, by table: the indexes the register's reads
// need on both stores, the columns older registers lack, and the tables
// made at run time. The base schema (sql/mysql_dump_schema.sql and its
// SQLite form, bootstrap_sqlite.h) is not upkeep.
//
// A table's functions are under its name below, and their statements in
// the file named beside it (api/store/upkeep/<file>). Nothing here runs by
// itself: each register or route module calls the functions of the tables
// it reads from its own SchemaOnce step (schema_upkeep.h), and the server
// runs every step when it starts, before it serves (api/app/start_upkeep.h).
//
// Common to all: DDL, so run inside a SchemaOnce step, before a block's
// first write (DDL commits a MySQL transaction). Every statement creates or
// adds only what is missing, so a second or concurrent run is harmless. An
// index that cannot be made is skipped (reads without it are slower, never
// wrong); so is a column that cannot be added unless its contract says it
// throws. Expression indexes are keyed by index_keys.h, which the queries
// that read them use too.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/store/store.h"
#include "api/store/upkeep/search_grams.h"

namespace helin::upkeep {

// ==== residents, residents_text (residents.cpp) ====

// The indexes every register made by earlier versions lacks: on MySQL
// idx_last_household (last_household_id: the household dossier's former
// members); on SQLite residents_last_household (the same), residents_live_heads
// (the live heads of households with what the checkup reads of them; a
// partial index whose terms the checks' conditions repeat) and
// residents_live_created (the live residents by the time they were recorded).
void residents_table(Cursor& cur);

// The resident list's indexes. SQLite: residents_live_household_order,
// residents_live_life_birth, residents_live_search, residents_household_text,
// residents_live_walk (the page's walk, named by it), residents_live_by_id
// (a roster's count), residents_unlisted (the count of the left-out) and
// residents_unusual_numbers (index_keys.h), keyed by index_keys' list status, head-last and list birth date. MySQL,
// which has no expression indexes: idx_household_relation and
// idx_birth_date, the plain columns the walk seeks on.
void residents_list_indexes(Cursor& cur);

// MySQL: the residents' invisible virtual columns list_status and
// list_birth_day with the list's indexes over them, idx_list_status_birth
// and idx_list_household (residents_list_columns.h), added to a register
// that lacks them, or the indexes alone where only those are missing.
// Never failing: where the server cannot add them the list tests the
// expressions themselves, with the same answers. Nothing on SQLite, whose
// list indexes the expressions.
void residents_list_columns(Cursor& cur);

// MySQL: the table residents_living_count and the triggers on `residents`
// that keep its one count of the live, living residents (those the list
// shows by default) whatever writes the table, and beside it
// residents_household_living, each household's count of them, and
// residents_living_birth_days, each birth day's; tables and
// triggers made where missing (triggers of an older body made anew); then
// the counts worked out anew under a read lock of `residents`, so no write
// falls between them and the triggers. Never failing: where the server
// refuses the triggers or the lock, the count is left empty and the list
// counts. Nothing on SQLite.
void residents_living_count(Cursor& cur);
// The count residents_living_count keeps, read in the cursor's transaction,
// while its triggers all stand with this version's bodies; none on SQLite,
// or where it is not kept. A count returned means the households' counts
// of residents_household_living are kept as well. Reads only.
std::optional<std::int64_t> residents_living_count_now(Cursor& cur);
// The count of the live, living residents whose list birth day (the number
// YYYYMMDD) is at most `upto` and, given `after`, past it, summed from the
// days' counts residents_living_count keeps, while residents_living_count_now
// answers; none otherwise. Reads only.
std::optional<std::int64_t> residents_living_born_count(Cursor& cur, std::int64_t upto,
                                                       std::optional<std::int64_t> after);
// A writer of the residents whole (a restore, a clear, a replace import)
// on MySQL, in its transaction: set_aside before its first write makes the
// triggers keep nothing for this session (each would cost a statement per
// row), and make_anew after its last counts the residents anew and ends
// that (the households' and the birth days' counts too). set_aside returns whether the count was set aside (MySQL, where it
// is kept), to be handed to make_anew. Other sessions' triggers keep
// counting meanwhile, and the count's row lock orders them with the
// recount.
bool residents_living_count_set_aside(Cursor& cur);
void residents_living_count_make_anew(Cursor& cur, bool aside);

// The indexes of the summary pages' counts (statistics, dashboard,
// full-screen display). SQLite, keyed by index_keys' status key:
// residents_live_birth_day (with the figures' birth date),
// residents_live_gender, residents_live_death, residents_status_created
// (and its forerunner residents_created dropped), and
// residents_live_household_status (the living of each household, named by
// the statistics' reads). MySQL: residents_birth_day first, then
// idx_figures_deceased, idx_figures_live_created, idx_figures_created_status,
// idx_figures_living and idx_live_household_members (the live members by
// household, with what the checkup's head checks read).
void residents_figures_indexes(Cursor& cur);

// MySQL: the residents' invisible virtual column of the figures' birth day
// with its index (residents_birth_day.h), added to a register that lacks
// it, or its index alone where only that is missing. Never failing: where
// the server cannot add it (no invisible or indexed virtual columns, no
// right to alter the table) the figures work the day out per row, with the
// same answers. Nothing on SQLite, whose figures index the expression itself.
void residents_birth_day(Cursor& cur);

// SQLite: residents_checkup_suspects, the partial index in id order of the
// residents index_keys::resident_checkup_suspects names, so the checkup's
// checks of a resident's own row read those rows alone. Nothing on MySQL.
void residents_checkup_index(Cursor& cur);

// Both stores: idx_household_living (household_id, deleted_at, life_status,
// relation), each household's residents with what decides whether it needs
// a head (the workbench's to-dos).
void residents_household_living_index(Cursor& cur);

// The columns of residents held in residents_text, in its order.
inline constexpr const char* kResidentsTextColumns[] = {"name", "id_card", "phone"};
// Its columns of the short grams (sqlite_short_grams) of the name, and of
// the ID and phone numbers together.
inline constexpr const char* kResidentsTextNameGrams = "name_grams";
inline constexpr const char* kResidentsTextNumberGrams = "number_grams";

// SQLite: the substring index of the residents' text, the FTS5 table
// `residents_text` (trigram tokenizer; rowid = the resident's id, every row
// deleted or not, kResidentsTextColumns and the two columns of their short
// grams) and the triggers on `residents` that keep it in step (an update
// only when one of the texts changed), so that any writer of the table
// keeps it right. An index of an earlier shape is built anew.
// Built and filled when missing or incomplete, in one transaction that
// holds the write lock (no write can fall between the fill and the
// triggers); a register holding a complete index is left as it is.
// Nothing on MySQL. Throws StoreError (a failed build leaves nothing).
void residents_text_index(Cursor& cur);
// True on SQLite while the register holds the whole text index (the build
// committed and nothing has dropped it since: dropping `residents` takes
// its triggers along). Reads only.
bool residents_text_index_ready(Cursor& cur);

// ==== search_grams, search_gram_positions, search_gram_kinds,
//      search_gram_digits (search_grams.cpp) ====

// The gram index of the lists' text search (search_grams.h) for `kinds`:
// its tables where missing, then each kind whose source table stands with
// all the kind's columns and whose rows are not whole (missing, made by
// another version or rule, a trigger gone, grown by a quarter since made:
// one count of the index) is built anew: its triggers on the source table first, then
// its rows from the table. SQLite: in one transaction under the write lock,
// which the block's commit ends (so the step's other statements go before
// it, in a block of their own); a failed build leaves nothing. MySQL: under
// a named lock of the database, a kind counting as whole only once its
// rows are in; a kind whose columns compare in another collation than the
// gram column is left out. Throws StoreError or BusyError (the kinds not
// built yet stay out of use).
void search_grams_index(Cursor& cur, const std::vector<search_grams::GramKind>& kinds);
// SQLite: the table of the positions 1..search_grams::kGramPositions the
// grams of a text are read at, made and filled where missing (nothing on
// MySQL, whose gram upkeep makes it).
void search_gram_positions(Cursor& cur);
// SQLite: the short grams of the text `col` (an SQL expression) as the
// residents' text index holds them, one text to tokenize with the trigram
// tokenizer: each character and each pair of characters that hold one
// other than a digit, closed to three characters by char(1) (a search of
// one or two characters is that one token), and char(2, 2, 2) for a text
// longer than the positions reach, a blob or text holding a NUL, which
// every such search takes as a candidate; '' for NULL.
std::string sqlite_short_grams(const std::string& col);
// The kinds whose rows are whole: made by this version's rule and kept by
// their triggers. Reads only; none on a register without the index.
std::set<search_grams::GramKind> search_grams_whole(Cursor& cur);

// A write of whole tables or of most of a kind's texts (a restore, a
// clear: every kind; a replace import: the kinds of its table it rewrites
// most of, `kinds`), in the cursor's open transaction:
// search_grams_set_aside before its first write, and search_grams_make_anew
// with what it returned after its last, in the same transaction. Between
// the two the triggers of those kinds that are whole keep nothing (SQLite:
// they are dropped, within the transaction; MySQL: they step aside for this
// session) and the kinds hold no rows; at the end each kind's rows are made
// from its table in one statement, rather than row by row, and its triggers
// stand again. Other connections see the kinds whole throughout (the old
// rows until the commit); a rollback leaves them as they were. No DDL on
// MySQL. Kinds not whole are left as they are, and so are the other kinds:
// their writes meanwhile are kept as ever.
std::vector<search_grams::GramKind> search_grams_set_aside(
    Cursor& cur, std::optional<std::vector<search_grams::GramKind>> kinds = std::nullopt);
void search_grams_make_anew(Cursor& cur, const std::vector<search_grams::GramKind>& kinds);

// ==== households, houses, village_groups (households.cpp) ====

// The column land_area where missing (a failure to add it on MySQL is
// thrown, so the step runs again), then households_indexes.
void households_table(Cursor& cur);
// The households' indexes alone, never failing: by house and bin mark (on
// SQLite households_house_deleted, on MySQL idx_household_house_deleted)
// and, on SQLite only, households_live_group_order (the live households in group
// and number order, the household list's walk), households_separated,
// households_vacant and households_created. For the steps of modules that
// read the households but never their land.
void households_indexes(Cursor& cur);
// MySQL: idx_figures_created, idx_figures_separated, idx_figures_vacant
// (the dashboard's month, the statistics' and the checkup's marked
// households) and idx_figures_live_head_names (the live households' head
// names in id order, the checkup's comparison with the heads). Nothing on
// SQLite, where households_indexes has them.
void households_figures_indexes(Cursor& cur);
// SQLite: households_group_order (group, then index_keys' household number
// key: the resident list's walk) and households_search (head name, group,
// house: the list's text search). Nothing on MySQL.
void households_list_indexes(Cursor& cur);

// The position columns lat and lng where missing (a failed addition is
// skipped).
void houses_table(Cursor& cur);
// SQLite: houses_search (address, room number: the resident list's text
// search). Nothing on MySQL.
void houses_list_indexes(Cursor& cur);

// SQLite: village_groups_list_order, the groups in index_keys' group order
// (the lists walk the groups by it; MySQL sorts the few groups itself).
// Nothing on MySQL.
void village_groups_order_index(Cursor& cur);

// ==== change_logs (change_logs.cpp) ====

// The change history's rows by kind and time and by kind and person (the
// dashboard's deaths and moves of a month, a person's death row): on SQLite
// change_logs_action_created and change_logs_action_entity, on MySQL
// idx_action_created and idx_action_entity.
void change_logs_indexes(Cursor& cur);

// ==== visit_records (visit_records.cpp) ====

// (visit_date, id), the list's page in date order: visit_records_date_id
// on SQLite, idx_visit_date_id on MySQL.
void visit_records_order_index(Cursor& cur);
// (visit_date, household_id), a month's visits by household (the grids'
// figures): visit_records_date on SQLite, idx_visit_date on MySQL.
void visit_records_date_index(Cursor& cur);
// idx_visit_follow (next_follow_date) on both stores: the overdue
// follow-ups of the to-dos.
void visit_records_follow_index(Cursor& cur);

// ==== veterans, resident_benefits (rosters.cpp) ====

// veterans.service_status where missing; never throws (a failure leaves
// the save to report what follows).
void veterans_columns(Cursor& cur);

// idx_rb_household (household_id) on both stores: one person's list finds
// the household's benefits by it.
void resident_benefits_household_index(Cursor& cur);

// ==== party_members, party_branches, party_excellent_awards (party.cpp) ====

// The tables where missing, in the store's own form. Throws StoreError when
// one cannot be made.
void party_branches_table(Cursor& cur);
void party_excellent_awards_table(Cursor& cur);
// party_members' party_branch_id, apply_date, activist_date,
// probation_date, confirmation_date and introducer where missing.
void party_members_columns(Cursor& cur);

// ==== the five civil-relief lists (civil_relief.cpp) ====
// only_children, two_daughter_households, unsupported_children,
// shidu_elderly, shinen_elderly.

// The stored columns of civil-relief table `table` in insert order, the
// first the link (resident_id or household_id); std::out_of_range for a
// name that is not one of the five.
const std::vector<std::string>& civil_relief_columns(const std::string& table);
// CREATE TABLE IF NOT EXISTS `table` with an id, civil_relief_columns and
// the two stamps (unique on the link on MySQL). On SQLite the stamps are
// local time, as MySQL's CURRENT_TIMESTAMP is, so rows read alike on both
// stores. Throws StoreError when the table cannot be made.
void civil_relief_table(Cursor& cur, const std::string& table);

// ==== head_onecards (head_onecards.cpp) ====

// The column resident_id that links a record to its resident and its index
// idx_hoc_resident, added to a register made before the link existed.
void head_onecards_resident_link(Cursor& cur);

// ==== committee_members (committee_members.cpp) ====

// The table where missing, in the store's own form (MySQL with its keys,
// SQLite with local-time stamps), then the columns team_type, duty_desc and
// grid_id of tables made before the teams other than the committee existed.
// Throws StoreError when the table cannot be made.
void committee_members_table(Cursor& cur);

// ==== users (users.cpp) ====

// The columns later features added to `users` (committee_member_id,
// is_reimburse_clerk, portal_pin_hash, token_version, portal_pin_version)
// where missing, one probe answering for all on a current register. Never
// throws: a column that cannot be added stays missing.
void users_columns(Cursor& cur);

// ==== ledger_records, reimburse_categories, reimburse_records (finance.cpp) ====

// Creates whichever finance table is missing, in the store's own form. A
// table that cannot be made is left to the route's own statement to report;
// this then throws (std::runtime_error naming the table), so the step is
// not recorded as done and runs again.
void finance_tables(Cursor& cur);

// ==== village_doc_templates, village_docs (documents.cpp) ====

// Makes whichever of the two tables is missing and, on an older
// village_docs, adds the seal flag use_seal, the resident link resident_id
// and its index idx_docs_resident; throws (std::runtime_error naming the
// table) when a table is still missing afterwards.
void document_tables(Cursor& cur);

// ==== farm_plots, farm_plantings (farm.cpp) ====

// Creates what is missing in the store's own form with its indexes
// (idx_fp_vgh, idx_fp_id_card, idx_fpl_plot); existing tables are never
// altered. Throws (std::runtime_error naming the table) when one is still
// missing, so the step is not recorded as done and runs again.
void farm_tables(Cursor& cur);

}  // namespace helin::upkeep
