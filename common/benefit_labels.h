// The benefit types of the benefit history, with the label and unit each
// one shows, in the order every list of them keeps (server replies and the
// registration dialog alike).
#pragma once

#include <array>
#include <string_view>

namespace helin::benefits {

struct BenefitLabel {
  std::string_view type;
  std::string_view label;
  std::string_view unit;  // "" for a benefit without an amount unit
};

inline constexpr std::array<BenefitLabel, 10> kBenefitLabels = {{
    {"dibao", "低保", "元/月"},
    {"tekun", "特困救助", "元/月"},
    {"farm_subsidy", "种田补贴", "元/年"},
    {"veteran", "退役军人优待", ""},
    {"disabled", "残疾人保障", ""},
    {"disabled_nursing", "护理补贴", "元/月"},
    {"disabled_living", "生活补贴", "元/月"},
    {"party", "党内身份", ""},
    {"head_card", "一卡通", ""},
    {"other", "其他待遇", ""},
}};

// The entry of `type`; a type not in the table reads as "其他待遇" without a unit.
constexpr BenefitLabel benefit_label_of(std::string_view type) {
  for (const BenefitLabel& b : kBenefitLabels)
    if (b.type == type) return b;
  return {type, "其他待遇", ""};
}

// The type a label typed or picked in the dialog stands for: a label of the
// table, "户主一卡通" for the one-card, and any other text "other".
constexpr std::string_view benefit_type_of_label(std::string_view label) {
  if (label == "户主一卡通") return "head_card";
  for (const BenefitLabel& b : kBenefitLabels)
    if (b.label == label) return b.type;
  return "other";
}

}  // namespace helin::benefits
