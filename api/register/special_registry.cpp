/*
 * Keeps the roster kinds in a deque, whose push_back leaves references to earlier records valid,
 * and finds them by a linear scan.
 */
#include "api/register/special_registry.h"

#include <stdexcept>


namespace helin {

const SpecialKind& SpecialRegistry::add(SpecialKind kind) {
  if (find(kind.kind)) throw std::logic_error("roster kind entered twice: " + kind.kind);
  kinds_.push_back(std::move(kind));
  return kinds_.back();
}

const SpecialKind* SpecialRegistry::find(std::string_view kind) const {
  for (const auto& k : kinds_)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace helin
