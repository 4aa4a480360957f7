// The farm-subsidy register of the generated 100,000-resident village: one
// plot per household (about 28,500; the household's group, its head's name,
// with the household number when two heads of a group share a name, and the
// head's ID number), each with 1 to 3 planting rows, a part of its land
// left unsplit and a few large planters taking many plots. The plots go in
// by the import route, as a CSV file; the rows by plain statements.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "bench/support/bench_register.h"

namespace helin::bench {

// One plot line of the import files.
struct FarmPlotLine {
  std::string village, group, household, id_card, land;
};

struct FarmRegister {
  BenchRegister* reg = nullptr;
  std::vector<FarmPlotLine> lines;
  std::string csv, xlsx;    // the plots as import files
  std::string village;      // the one village
  std::string first_group;  // the group the page shows first
};

// The farm register on the SQLite register of `recipe`, made on the first
// call and again whenever its planting rows have gone (an import
// benchmark empties the register).
FarmRegister& farm_register(const RegisterRecipe& recipe);

// A client of the register's server (keep-alive, long time-outs, no
// compressed replies) and the administrator's header.
httplib::Client farm_client(const BenchRegister& reg);
httplib::Headers farm_auth(const BenchRegister& reg);

// Deletes every plot and planting row.
void empty_farm(BenchRegister& reg);

// POSTs `bytes` to the import as the file `name`; false with `why` set when
// the server refused it.
bool import_farm_file(BenchRegister& reg, const std::string& bytes, const char* name, const char* type,
                      std::string& why);

}  // namespace helin::bench
