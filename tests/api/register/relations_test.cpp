// The relation vocabularies: normalising a relation-to-head word, inferring
// one member's word for another, the reverse of a link word and its group,
// each as a table of cases (the odd results the rules give included).
#include <gtest/gtest.h>

#include "api/register/relations.h"

namespace helin::relations {
namespace {

// Two results need telling apart: 其他 is a recognised word for people outside the named kinds (家属,
// 非亲属), while an empty string means the word gave no relation at all, as for 叔叔, 朋友 or blank
// input.
TEST(RelationWords, NormalisesWrittenFormsOfTheRelationToTheHead) {
  // Generations and side branches are not kept: 侄子 comes out as 子, 祖父 as 父 and 堂弟 as 兄弟, yet 表哥
  // gives nothing. Spaces around a word are ignored, so " 本人 " still becomes 户主.
  const std::pair<const char*, const char*> cases[] = {
      {"户主", "户主"},   {" 本人 ", "户主"}, {"原户主", "户主"}, {"妻子", "配偶"},   {"丈夫", "配偶"},
      {"妹夫", "配偶"},   {"长子", "子"},     {"继女", "女"},     {"公公", "父"},     {"岳母", "母"},
      {"弟", "兄弟"},     {"妹", "姐妹"},     {"孙媳妇", "孙媳"}, {"外孙女婿", "外孙女"}, {"外孙子", "外孙"},
      {"曾孙", "孙子"},   {"孙女儿", "孙女"}, {"孙女婿", "孙女婿"}, {"大儿媳", "儿媳"}, {"二女婿", "女婿"},
      {"侄子", "子"},     {"祖父", "父"},     {"外祖母", "母"},   {"叔叔", ""},       {"家属", "其他"},
      {"非亲属", "其他"}, {"堂弟", "兄弟"}, {"表哥", ""},   {"", ""},           {"   ", ""},       {"朋友", ""},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(_norm_head_rel(word), want) << word;
}

// Builds just the three fields these cases vary; the id matters, since two records with the same
// id are one person and yield no relation.
Json member(int id, const char* relation, const char* gender) {
  return Json{{"id", id}, {"relation", relation}, {"gender", gender}};
}

// The answer says what `other` is to `me`, so swapping the pair turns 妻 into 夫.
TEST(RelationWords, InfersWhatOneMemberIsToAnotherFromTheirRelationsToTheHead) {
  struct Case {
    Json me, other;
    const char* want;
  };
  // An empty result means nothing could be inferred, as between 子 and 父亲, where the head would be
  // the link. Missing genders differ by case: the head's spouse of gender 未知 stays 配偶, but a
  // child's view of a spouse with a blank gender gives 父.
  const Case cases[] = {
      {member(1, "户主", "男"), member(2, "妻子", "女"), "妻"},
      {member(2, "妻子", "女"), member(1, "户主", "男"), "夫"},
      {member(1, "户主", "男"), member(2, "配偶", "未知"), "配偶"},
      {member(1, "户主", "男"), member(3, "长子", "男"), "子"},
      {member(1, "户主", "男"), member(3, "孙女", "女"), "孙女"},
      {member(1, "户主", "男"), member(3, "儿媳", "女"), "其他"},
      {member(1, "户主", "男"), member(3, "家属", "女"), ""},
      {member(2, "配偶", "女"), member(3, "次女", "女"), "女"},
      {member(2, "配偶", "女"), member(3, "孙子", "男"), ""},
      {member(3, "子", "男"), member(1, "户主", "女"), "母"},
      {member(3, "子", "男"), member(2, "配偶", ""), "父"},
      {member(3, "长子", "男"), member(4, "次子", "男"), "兄弟"},
      {member(3, "长子", "男"), member(4, "女儿", "女"), "姐妹"},
      {member(3, "子", "男"), member(5, "父亲", "男"), ""},
      {member(5, "父", "男"), member(1, "户主", "女"), "女"},
      {member(5, "父", "男"), member(6, "母", "女"), "配偶"},
      {member(5, "父", "男"), member(7, "父", "男"), ""},
      {member(8, "弟", "男"), member(9, "姐", "女"), "姐妹"},
      {member(8, "兄", "男"), member(1, "户主", "男"), "兄弟"},
      {member(8, "兄", "男"), member(3, "子", "男"), ""},
      {member(1, "户主", "男"), member(1, "妻子", "女"), ""},
      {member(1, "户主", "男"), member(2, "叔叔", "男"), ""},
      {member(1, "叔叔", "男"), member(2, "户主", "男"), ""},
      {Json(), member(2, "户主", "男"), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(infer_relation_by_head(c.me, c.other), c.want) << c.me.dump() << " / " << c.other.dump();
}

// `word` is what the related person is to `self`, and the result is what `self` is to them, so it
// takes the gender of `self`: 子 with a female `self` gives 母.
TEST(RelationWords, GivesTheReverseOfALinkWord) {
  struct Case {
    const char *word, *self, *related, *want;
  };
  // With a blank gender for `self`, 子 falls back to 父, 父 to 子, but 母 to 女. Words without a reverse
  // here, such as 孙子 or an empty one, give 其他 and not an empty string.
  const Case cases[] = {
      {"妻", "男", "女", "夫"},   {"夫", "女", "男", "妻"},   {"配偶", "男", "男", "配偶"}, {"配偶", "女", "女", "配偶"},
      {"夫", "未知", "男", "配偶"}, {"妻", "", "女", "配偶"}, {"子", "男", "男", "父"},     {"女", "女", "女", "母"},
      {"子", "", "男", "父"},     {"父", "男", "男", "子"},   {"父", "女", "男", "女"},     {"父", "", "男", "子"},
      {"母", "男", "女", "子"},   {"母", "女", "女", "女"},   {"母", "", "女", "女"},       {"兄弟", "女", "男", "姐妹"},
      {"姐妹", "男", "女", "兄弟"}, {"姐妹", "", "女", "兄弟"}, {" 子 ", "女", "男", "母"},  {"孙子", "男", "男", "其他"},
      {"其他", "女", "男", "其他"}, {"", "男", "男", "其他"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_inverse_relation(c.word, c.self, c.related), c.want) << c.word << " " << c.self;
}

// Each word lands in some group: unknown and empty ones go to 其他, and a grandchild's spouse such
// as 孙女婿 counts with the grandchildren.
TEST(RelationWords, SortsLinkWordsIntoDisplayGroups) {
  const std::pair<const char*, const char*> cases[] = {
      {"夫", "配偶"},    {"配偶", "配偶"},   {" 妻 ", "配偶"}, {"子", "子女"},     {"女", "子女"},
      {"父", "父母"},    {"母", "父母"},     {"兄弟", "兄弟姐妹"}, {"姐妹", "兄弟姐妹"}, {"孙", "孙子女"},
      {"外孙女", "孙子女"}, {"孙女婿", "孙子女"}, {"其他", "其他"}, {"表亲", "其他"},   {"", "其他"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(_group_key(word), want) << word;
}

}  // namespace
}  // namespace helin::relations
