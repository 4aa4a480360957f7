#include "api/register/change_log.h"

#include <unordered_map>

#include "api/http/validate.h"

namespace helin {

std::string field_label(const std::string& field) {
  static const std::unordered_map<std::string, std::string> labels = {
      {"name", "姓名"},         {"id_card", "身份证号"},   {"phone", "手机号"},   {"gender", "性别"},
      {"relation", "与户主关系"}, {"household_id", "户籍户"}, {"remark", "备注"},    {"household_no", "户号"},
      {"head_name", "户主"},     {"house_id", "房屋"},      {"building", "楼栋"}, {"unit", "单元"},
      {"room_no", "门牌"},       {"address", "地址"},
  };
  auto it = labels.find(field);
  return it == labels.end() ? field : it->second;
}

void insert_change(Cursor& cur, const ChangeRow& row, size_t value_chars) {
  cur.execute(
      "INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, user_id) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
      {row.entity_type, row.entity_id, row.action, row.field_name, utf8_prefix(row.old_value, value_chars),
       utf8_prefix(row.new_value, value_chars), utf8_prefix(row.detail, kChangeDetailChars),
       row.user_id ? Json(*row.user_id) : Json()});
}

std::vector<Json> household_history(Cursor& cur, std::int64_t hid, std::int64_t limit) {
  return cur
      .execute("SELECT c.*, u.display_name, u.username FROM change_logs c LEFT JOIN users u ON u.id = c.user_id "
               "WHERE (c.entity_type = 'household' AND c.entity_id = %s) OR (c.entity_type = 'resident' AND "
               "c.entity_id IN (SELECT id FROM residents WHERE household_id = %s UNION "
               "SELECT id FROM residents WHERE last_household_id = %s)) ORDER BY c.id DESC LIMIT " +
                   std::to_string(limit),
               {hid, hid, hid})
      .fetchall();
}

}  // namespace helin
