// The one village register every shot of docs/ is taken on: 青山村 with four
// villager groups, twelve houses, ten households of 29 people (one of them
// deceased), the special rosters, the party, the four village teams, three
// grids, disputes, visits and notices. Written so that nothing in it
// contradicts anything else: every ID number carries its holder's birth day
// and sex and a true check digit, a spouse is of the other sex, a child is a
// generation younger and of the sex its relation says, every household's head
// is its member of relation 户主, every group holds the households that name
// it, every roster entry is about a person or household of the register.
// Dates that pages count by their recency (visits, disputes, follow-ups) lie
// a few days before or after the day the shots are taken.
#pragma once

#include <string>
#include <vector>

#include "client/net/json_util.h"

namespace helin {
class Cursor;
}

namespace helin::test {

class RegisterServer;

struct VillagePerson {
  long long id;
  int household;
  const char* name;
  const char* gender;  // 男 / 女
  const char* relation;
  const char* born;   // YYYY-MM-DD
  const char* phone;  // empty for children and the very old
  const char* died;   // YYYY-MM-DD, or empty while living
};

// The register's residents in id order.
const std::vector<VillagePerson>& village_people();
// The person called `name`; throws when the register has nobody of that name.
const VillagePerson& village_person(const std::string& name);
// The resident id and the ID number of the person called `name`.
long long village_resident_id(const std::string& name);
std::string village_id_card(const std::string& name);
// An ID number of the register's county for someone born on `born`
// (YYYY-MM-DD) of `gender` (男 / 女), `serial` (0-499) telling people of one
// birthday apart; its check digit is the true one.
std::string village_make_id_card(const std::string& born, const std::string& gender, int serial);
// How many residents are living.
int village_living_count();

// The villager groups' names, in order (第一村民小组 ...).
const std::vector<std::string>& village_group_names();
// The number of households and of houses.
inline constexpr int kVillageHouseholds = 10;
inline constexpr int kVillageHouses = 12;

// A civil-relief record: its kind, the person it is about (for a household
// kind, that person's household) and its own fields, as the picker sends them.
struct VillageRelief {
  const char* kind;
  const char* who;
  client::Record extras;
};
const std::vector<VillageRelief>& village_relief_rows();

// Writes the whole register through `reg`: its rows, then the rosters and
// teams through the API as the client sends them (the API signed in as an
// administrator).
void write_village_register(RegisterServer& reg);

}  // namespace helin::test
