// Resident ID numbers as typed into forms and workbooks: normalising,
// reading birth date, gender and age, the resident body's ID step and the
// age of a row. The day is fixed so that a crash reproduces on any date.
// Checks what callers rely on: a number that reads as valid has a birth date
// between 1900 and today, a gender of 男 or 女 and an age of 0 or more; the
// ID step never changes a gender or birth date the body carries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/id_card_util.h"

namespace idc = helin::id_card_util;
using namespace std::chrono;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const idc::Date kToday{year{2024}, month{6}, day{15}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string gender = in.ConsumeRandomLengthString(8);
  const std::string birth = in.ConsumeRandomLengthString(16);
  const std::string id = in.ConsumeRemainingBytesAsString();

  const std::string normal = idc::normalize_id_card(id);
  check(normal.size() <= id.size());

  if (auto info = idc::parse_id_card(id, kToday)) {
    check(info->birth_date.ok() && info->birth_date >= idc::Date{year{1900}, month{1}, day{1}} &&
          info->birth_date <= kToday);
    check(info->gender == "男" || info->gender == "女");
    check(info->age >= 0);
    check(idc::gender_from_id_card(id, kToday) == info->gender);
    check(idc::birth_date_from_id_card(id, kToday) == info->birth_date);
  } else {
    check(idc::gender_from_id_card(id, kToday).empty());
  }
  if (auto age = idc::row_age_from_id_card(id, kToday)) check(*age >= 0 && *age <= 120);
  if (auto d = idc::parse_iso_date(birth)) check(d->ok() && idc::format_date(*d) == birth.substr(0, 10));
  if (auto age = idc::age_from_birth_date(birth, kToday)) check(*age >= 0);

  nlohmann::json body = {{"id_card", id}};
  if (!gender.empty()) body["gender"] = gender;
  if (!birth.empty()) body["birth_date"] = birth;
  nlohmann::json out = idc::apply_id_card_to_resident_body(body, kToday);
  if (!gender.empty() && gender != "未知") check(out.at("gender") == gender);
  if (!birth.empty()) check(out.at("birth_date") == birth);

  nlohmann::json row = {{"id_card", id}, {"birth_date", birth.empty() ? nlohmann::json() : nlohmann::json(birth)}};
  idc::attach_resident_age(row, kToday);
  check(row.contains("age") && (row["age"].is_number_integer() || row["age"] == ""));
  return 0;
}
