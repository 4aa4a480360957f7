/*
 * Builds the fixed tables behind the client's record lists, navigation menus, page titles, column
 * headings and role names. Small builders turn short descriptions into definitions; these are
 * joined into the full kind list and filtered by group into the lists that fill the menus. Each
 * public table is a function-local static, made at its first call and returned by const reference,
 * so one table can be built from another whichever is asked for first. That chain must stay free
 * of cycles, because a static that is reached again during its own initialisation is undefined
 * behaviour.
 */
#include "client/app/kind_tables.h"

#include <sstream>

namespace helin::client {

namespace {

// "id name age" -> {"id", "name", "age"}: keeps the column tables one line each.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The stream skips any run of whitespace, so doubled or trailing blanks add no empty entry and a
  // blank text gives an empty list.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Shared by the committee, stationed and finance rosters; the grid roster writes its own list,
// with grid_name and without address. The remark field of team_fields() is no column here, so it
// belongs to the form alone.
const char* const TEAM_COLUMNS = "id name id_card phone role_title duty_desc term_start term_end is_current_label address";

// Makes a new list at each call, which the roster then owns. duty_desc has no entry in
// COL_LABELS(), so the lists take its heading from here.
std::vector<KeyLabel> team_fields() {
  return {{"role_title", "职务"},           {"duty_desc", "分管分工"}, {"term_start", "任期起(YYYY-MM-DD)"},
          {"term_end", "任期止(YYYY-MM-DD)"}, {"address", "地址"},       {"remark", "备注"}};
}

// The leading arguments are all strings, so two of them in the wrong order still compile. The
// group has to match a text passed to of_group() exactly; otherwise the roster is in TAB_DEFS()
// but reaches no menu. mode and headings keep the struct's defaults.
KindDef roster(std::string kind, std::string title, std::string group, std::string pick, std::string team_type,
               std::string add_label, const std::string& columns, std::vector<KeyLabel> extra, std::string hint) {
  KindDef d;
  d.kind = std::move(kind);
  d.title = std::move(title);
  d.group = std::move(group);
  d.pick = std::move(pick);
  d.team_type = std::move(team_type);
  d.add_label = std::move(add_label);
  d.columns = words(columns);
  d.extra_fields = std::move(extra);
  d.hint = std::move(hint);
  return d;
}

// pick, team_type and extra_fields keep their defaults, so column_heading() finds the headings of
// these kinds in `headings` or in COL_LABELS().
KindDef base(std::string kind, std::string title, std::string mode, std::string add_label,
             const std::string& columns, std::string hint) {
  KindDef d;
  d.kind = std::move(kind);
  d.title = std::move(title);
  // veterans and party_members carry the same group text. of_group() still does not return the
  // tabs built here, because it reads SPECIAL_TABS() and not BASE_TABS().
  d.group = "户籍信息";
  d.mode = std::move(mode);
  d.add_label = std::move(add_label);
  // A column list written as two adjacent literals needs a blank at the join, as after flag_tags
  // house_address in the households entry; without it two names run together into one unknown
  // column.
  d.columns = words(columns);
  d.hint = std::move(hint);
  return d;
}

// Takes and returns the definition by value, so a freshly built one can be wrapped in place inside
// a table's initializer. The list replaces any earlier headings; columns it does not name still
// get theirs from the form fields or COL_LABELS().
KindDef with_headings(KindDef d, std::vector<KeyLabel> headings) {
  d.headings = std::move(headings);
  return d;
}

// Copies the matching definitions in table order. The comparison is exact, and an unknown group
// gives an empty list.
std::vector<KindDef> of_group(const std::string& group) {
  std::vector<KindDef> out;
  for (const KindDef& d : SPECIAL_TABS())
    if (d.group == group) out.push_back(d);
  return out;
}

// card_home, admin_only and feature_cards keep their defaults; NAV_MENUS() sets them afterwards on
// the menus that need them.
NavMenu menu(std::string id, std::string title, std::vector<KeyLabel> items) {
  NavMenu m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.items = std::move(items);
  return m;
}

// The kind becomes the item's key, so find_kind_def() can take a menu key made here straight back
// to its definition.
std::vector<KeyLabel> items_of(const std::vector<KindDef>& defs) {
  std::vector<KeyLabel> out;
  for (const KindDef& d : defs) out.emplace_back(d.kind, d.title);
  return out;
}

}  // namespace

// The order here is also the order at the head of TAB_DEFS() and, through items_of(), of the first
// items in the hukou menu.
const std::vector<KindDef>& BASE_TABS() {
  static const std::vector<KindDef> tabs = {
      base("residents", "居民", "resident", "新增居民",
           "id name age group_name household_no id_card phone gender relation life_status special_tags house_address",
           "按生产组排序；一页可加载较多记录。库中有多个生产组时，请用上方「生产组」筛选或点翻页查看全部"),
      base("households", "户籍户", "household", "新增户籍户",
           "id household_no head_name member_count land_area group_name special_tags flag_tags house_address "
           "actual_address room_no",
           "可归属村民小组；可填户主耕地面积；可标记空挂户/人户分离；实际住址与户籍住址分开填写"),
      base("houses", "房屋", "house", "新增房屋", "id building unit room_no address map_mark",
           "维护楼栋、单元、门牌；可打开卫星地图标注位置"),
      // A group's name and code are not a person's 姓名 and the record's 编号:
      // headed as the group form labels them.
      with_headings(base("groups", "村民小组", "group", "新增村民小组",
                         "id name code leader_name phone household_count sort_order remark",
                         "村民小组管理；户籍户可挂到小组；双击查看本组成员户"),
                    {{"name", "小组名称"}, {"code", "小组编号"}, {"phone", "联系电话"}, {"remark", "备注"}}),
  };
  return tabs;
}

// Within a group the order here becomes the menu order. Lists that pick a resident start with id
// and name, those that pick a household with id and head_name. team_type is filled for the four
// rosters of 村情管理 and empty for the others. The columns remark, duty_desc and grid_name are not in
// COL_LABELS(), so a roster that lists one must label it in its form fields or headings.
const std::vector<KindDef>& SPECIAL_TABS() {
  // This initializer must not call TAB_DEFS(), the group lists or NAV_MENUS(): they are built from
  // this table, and the call would come back here before it is finished.
  static const std::vector<KindDef> tabs = {
      roster("committee_members", "村委成员", "村情管理", "resident", "committee", "添加村委成员", TEAM_COLUMNS,
             team_fields(), "两委班子：从居民中选择并登记职务、分管分工与任期；在任/卸任可切换"),
      roster("stationed_cadres", "驻村干部", "村情管理", "resident", "stationed", "添加驻村干部", TEAM_COLUMNS,
             team_fields(), "登记驻村第一书记、队员、辅警等；可手填非本村人员；可填分管分工"),
      roster("finance_team", "理财小组", "村情管理", "resident", "finance", "添加理财小组成员", TEAM_COLUMNS,
             team_fields(), "登记村级理财监督小组成员；可填写分管分工；在任/卸任可切换"),
      with_headings(roster("grid_workers", "网格员", "村情管理", "resident", "grid", "添加网格员",
                           "id name id_card phone role_title duty_desc grid_name term_start term_end is_current_label",
                           team_fields(), "从居民中选择网格员/网格长，填写分管分工并可挂到具体网格"),
                    {{"grid_name", "负责网格"}}),
      // The list heads its dates without the form's format hint: with it the
      // two headings took 166 px each and the list scrolled sideways.
      with_headings(
          roster("veterans", "军人", "户籍信息", "resident", "", "从居民选择",
                 "id name id_card phone service_status enlist_date discharge_date military_type rank_title merit_info",
                 {{"service_status", "军人类型"},
                  {"enlist_date", "入伍时间(YYYY-MM-DD)"},
                  {"discharge_date", "退伍时间(YYYY-MM-DD)"},
                  {"military_type", "军种类别"},
                  {"rank_title", "军衔职务"},
                  {"disability_level", "伤残等级"},
                  {"merit_info", "立功信息"},
                  {"address", "地址"},
                  {"remark", "备注"}},
                 "从已有居民中选择，区分退役军人/现役军人，并补充入伍/退伍时间、立功等信息"),
          {{"enlist_date", "入伍时间"}, {"discharge_date", "退伍时间"}}),
      roster("party_members", "党建", "户籍信息", "resident", "", "从居民选择",
             "id name id_card phone party_branch party_status join_date duty",
             {{"party_branch", "党支部"},
              {"party_status", "状态(正式党员/预备党员/入党积极分子)"},
              {"join_date", "入党日期(YYYY-MM-DD)"},
              {"duty", "党内职务"},
              {"introducer", "介绍人"},
              {"address", "地址"},
              {"remark", "备注"}},
             "党支部下分正式党员、预备党员、入党积极分子三份名单；点选支部可分别查看三类名册"),
      roster("dibao_households", "低保户", "民政救助", "household", "", "从户籍户选择",
             "id head_name id_card phone member_count category monthly_amount start_date address",
             {{"id_card", "身份证"},
              {"phone", "手机"},
              {"member_count", "保障人数"},
              {"category", "低保类别"},
              {"monthly_amount", "月保障金"},
              {"start_date", "开始日期(YYYY-MM-DD)"},
              {"address", "地址"},
              {"remark", "备注"}},
             "从已有户籍户中选择并补充低保信息"),
      roster("tekun_households", "特困户", "民政救助", "household", "", "从户籍户选择",
             "id head_name id_card phone support_type monthly_amount start_date address",
             {{"id_card", "身份证"},
              {"phone", "手机"},
              {"support_type", "供养方式(集中/分散)"},
              {"monthly_amount", "月救助金"},
              {"start_date", "开始日期(YYYY-MM-DD)"},
              {"address", "地址"},
              {"remark", "备注"}},
             "从已有户籍户中选择并补充特困信息"),
      // The list heads the grade without the form's note on the subsidies:
      // with it the heading took 200 px and pushed the certificate number
      // out of sight.
      with_headings(
          roster("disabled_persons", "残疾人信息", "民政救助", "resident", "", "从居民选择",
                 "id name id_card phone disability_type disability_level nursing_amount living_amount certificate_no "
                 "address",
                 {{"disability_type", "残疾类别"},
                  {"disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
                  {"certificate_no", "残疾证号"},
                  {"nursing_amount", "护理补贴(元/月)"},
                  {"living_amount", "生活补贴(元/月)"},
                  {"address", "地址"},
                  {"remark", "备注"}},
                 "从已有居民中选择并补充残疾信息；一级、二级可填护理补贴与生活补贴"),
          {{"disability_level", "残疾等级"}}),
      roster("only_children", "独生子女", "民政救助", "resident", "", "从居民选择",
             "id name id_card phone certificate_no cert_date address remark",
             {{"certificate_no", "证件号"}, {"cert_date", "办证日期(YYYY-MM-DD)"}, {"address", "地址"}, {"remark", "备注"}},
             "从已有居民中选择并登记独生子女信息"),
      roster("two_daughter_households", "二女户", "民政救助", "household", "", "从户籍户选择",
             "id head_name id_card phone cert_date address remark",
             {{"id_card", "身份证"},
              {"phone", "手机"},
              {"cert_date", "办证日期(YYYY-MM-DD)"},
              {"address", "地址"},
              {"remark", "备注"}},
             "从已有户籍户中选择并登记二女户信息"),
      roster("unsupported_children", "事实无人抚养", "民政救助", "resident", "", "从居民选择",
             "id name id_card phone reason guardian cert_date address remark",
             {{"reason", "认定原因"},
              {"guardian", "监护人"},
              {"cert_date", "认定日期(YYYY-MM-DD)"},
              {"address", "地址"},
              {"remark", "备注"}},
             "从已有居民中选择并登记事实无人抚养儿童信息"),
      roster("shidu_elderly", "失独老人", "民政救助", "resident", "", "从居民选择",
             "id name id_card phone cert_date address remark",
             {{"cert_date", "认定日期(YYYY-MM-DD)"}, {"address", "地址"}, {"remark", "备注"}},
             "从已有居民中选择并登记失独老人信息"),
      roster("shinen_elderly", "失能老人", "民政救助", "resident", "", "从居民选择",
             "id name id_card phone care_level care_info cert_date address remark",
             {{"care_level", "失能等级"},
              {"care_info", "护理情况"},
              {"cert_date", "认定日期(YYYY-MM-DD)"},
              {"address", "地址"},
              {"remark", "备注"}},
             "从已有居民中选择并登记失能老人信息"),
  };
  return tabs;
}

// The 4 base tabs followed by the 14 special ones, 18 in all. They are copies, so the same kind
// has a different address here than in BASE_TABS() or a group list: compare kinds, not pointers.
const std::vector<KindDef>& TAB_DEFS() {
  static const std::vector<KindDef> tabs = [] {
    std::vector<KindDef> all = BASE_TABS();
    // begin() and end() come from two calls, which is sound because both return the same static
    // vector.
    all.insert(all.end(), SPECIAL_TABS().begin(), SPECIAL_TABS().end());
    return all;
  }();
  return tabs;
}

// Yields veterans and party_members, which NAV_MENUS() puts after the base tabs.
const std::vector<KindDef>& HUKOU_EXTRA_TABS() {
  static const std::vector<KindDef> tabs = of_group("户籍信息");
  return tabs;
}
// Yields the four team rosters; the grids page is no KindDef and is added by NAV_MENUS().
const std::vector<KindDef>& VILLAGE_TABS() {
  static const std::vector<KindDef> tabs = of_group("村情管理");
  return tabs;
}
const std::vector<KindDef>& CIVIL_TABS() {
  static const std::vector<KindDef> tabs = of_group("民政救助");
  return tabs;
}

// A linear search by exact kind. The pointer leads into the static table, so it stays valid while
// the program runs and must not be deleted.
const KindDef* find_kind_def(const std::string& kind) {
  for (const KindDef& d : TAB_DEFS())
    if (d.kind == kind) return &d;
  // Pages without a record table, such as workbench or grids, end here, so a caller has to test
  // the result before using it.
  return nullptr;
}

// Items for record tables are derived from the kind lists, so a new roster with a known group
// appears in its menu without a change here. Any other page needs its item written here and its
// title in PAGE_TITLES().
const std::vector<NavMenu>& NAV_MENUS() {
  static const std::vector<NavMenu> menus = [] {
    std::vector<NavMenu> m;
    m.push_back(menu("office",
                 "日常办公",
                 {{"workbench", "工作台"},
                  {"todos", "待办中心"},
                  {"notices", "通知公告"},
                  {"visits", "巡查记录"},
                  {"buildings", "楼栋视图"},
                  {"disputes", "调解诉求"},
                  {"change_logs", "变更历史"},
                  {"recycle", "回收站"}}));
    // The result is residents, households, houses, groups, then veterans and party_members: six
    // items.
    NavMenu hukou = menu("hukou", "户籍信息", items_of(BASE_TABS()));
    for (const KeyLabel& item : items_of(HUKOU_EXTRA_TABS())) hukou.items.push_back(item);
    m.push_back(hukou);
    NavMenu cunqing = menu("cunqing", "村情管理", items_of(VILLAGE_TABS()));
    // Comes last, as the fifth item after the four rosters. Its key leads to an entry in
    // PAGE_TITLES(), not to a KindDef.
    cunqing.items.emplace_back("grids", "网格管理");
    m.push_back(cunqing);
    m.push_back(menu("civil", "民政救助", items_of(CIVIL_TABS())));
    NavMenu assistant = menu("assistant",
                      "禾邻助手",
                      {{"assistant_home", "功能中心"},
                       {"farm_subsidy", "种田补贴助手"},
                       {"ledger", "禾邻账本"},
                       {"reimburse", "村账报账登记"},
                       {"head_card", "一卡通"},
                       {"yibao_check", "湘医保核对"},
                       {"docs", "文书"},
                       {"cert_archive", "证件归档"}});
    assistant.card_home = true;
    // One card for each item of this menu except assistant_home, in an order of its own. Keys and
    // titles are written out a second time, so renaming or adding an item means changing both
    // lists.
    assistant.feature_cards = {
        {"farm_subsidy", "种田补贴助手", "导入耕地、标注种植人、分解面积，并查看数据分析", "#E7F5F0"},
        {"ledger", "禾邻账本", "单位收支记账、摘要说明、按月汇总与导出", "#F5F0E7"},
        {"reimburse", "村账报账登记", "待报账到已支付五库登记，费用项可设，支持组合开票", "#EAF1F8"},
        {"docs", "文书", "证明开具与起草存稿，模板可预览并改样式", "#F8F0E8"},
        {"head_card", "一卡通", "每人可登记银行账号与开户行", "#F0EAF5"},
        {"yibao_check", "湘医保核对", "半自动：打开湘医保查询，回填参保与2026缴费结论", "#EAF6F0"},
        {"cert_archive", "证件归档", "归档身份证、户口本等证件照片；人员卡片可点击查看", "#F3EEE6"},
    };
    m.push_back(assistant);
    m.push_back(menu("analytics",
                 "分析质检",
                 {{"dashboard", "数据看板"},
                  {"screen", "统计大屏"},
                  {"reports", "报表中心"},
                  {"duplicates", "智能查重"},
                  {"checkup", "数据质检"}}));
    NavMenu system = menu("system",
                   "系统管理",
                   {{"op_logs", "操作日志"},
                    {"update_log", "更新记录"},
                    {"users", "账号权限"},
                    {"village", "村名设置"},
                    {"security", "安全备份"}});
    // The flag belongs to the menu as a whole, so it covers update_log as much as users or
    // security. The other menus keep the default.
    system.admin_only = true;
    m.push_back(system);
    // The two keys that begin with an underscore have neither a KindDef nor an entry in
    // PAGE_TITLES(), so a lookup by key finds nothing for them.
    m.push_back(menu("personal",
                 "个人设置",
                 {{"theme", "界面风格"}, {"autostart", "开机启动"}, {"_check_update", "检查更新"}, {"_password", "修改密码"}}));
    return m;
  }();
  return menus;
}

// Turns NAV_MENUS() round, from item key to menu id: veterans gives hukou, grids gives cunqing.
const std::map<std::string, std::string>& KIND_TO_MENU() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    // emplace() leaves an existing key alone, so an item listed under two menus would stay with
    // the first.
    for (const NavMenu& m : NAV_MENUS())
      for (const auto& item : m.items) t.emplace(item.first, m.id);
    return t;
  }();
  return table;
}

// General headings, used where a kind brings none of its own. Some are worded for one kind:
// certificate_no is 残疾证号 here, while only_children replaces it with 证件号 in its form fields. A
// change here reaches just the kinds without such a replacement.
const std::vector<KeyLabel>& COL_LABELS() {
  static const std::vector<KeyLabel> labels = {
      {"id", "编号"},
      {"name", "姓名"},
      {"id_card", "身份证号"},
      {"phone", "手机号"},
      {"gender", "性别"},
      {"age", "年龄"},
      {"relation", "与户主关系"},
      {"ethnicity", "民族"},
      {"education", "学历"},
      {"identity_info", "身份信息"},
      {"work_info", "务工信息"},
      {"house_address", "房屋地址"},
      {"household_no", "户号"},
      {"head_name", "户主"},
      {"room_no", "门牌"},
      {"building", "楼栋"},
      {"unit", "单元"},
      {"address", "地址"},
      {"map_mark", "地图"},
      {"special_tags", "专项身份"},
      {"flag_tags", "空挂/人户分离"},
      {"actual_address", "实际住址"},
      {"group_name", "生产组"},
      {"group_code", "小组编号"},
      {"card_no", "银行账号"},
      {"bank_name", "开户行"},
      {"bank_account", "银行账号"},
      {"issue_date", "发卡日期"},
      {"land_area", "户主耕地"},
      {"status", "状态"},
      {"leader_name", "组长"},
      {"code", "编号"},
      {"household_count", "户籍户数"},
      {"sort_order", "排序"},
      {"planter_name", "种植人"},
      {"plant_area", "种植面积"},
      {"early_rice", "早稻"},
      {"middle_rice", "中稻"},
      {"late_rice", "晚稻"},
      {"ratoon_rice", "再生稻"},
      {"year", "年度"},
      {"village", "村"},
      {"life_status", "在世状态"},
      {"death_date", "去世日期"},
      {"death_cause", "去世原因"},
      {"enlist_date", "入伍时间"},
      {"discharge_date", "退伍时间"},
      {"military_type", "军种类别"},
      {"rank_title", "军衔职务"},
      {"service_status", "军人类型"},
      {"disability_level", "伤残/残疾等级"},
      {"nursing_amount", "护理补贴"},
      {"living_amount", "生活补贴"},
      {"merit_info", "立功信息"},
      {"party_branch", "党支部"},
      {"party_branch_id", "党支部ID"},
      {"join_date", "入党日期"},
      {"apply_date", "申请入党日期"},
      {"confirmation_date", "转正日期"},
      {"party_status", "党员状态"},
      {"duty", "党内职务"},
      {"introducer", "介绍人"},
      {"secretary_name", "书记"},
      {"member_count", "人口数"},
      {"award_year", "评选年度"},
      {"award_title", "荣誉称号"},
      {"award_level", "表彰层级"},
      {"award_date", "表彰日期"},
      {"role_title", "职务"},
      {"term_start", "任期起"},
      {"term_end", "任期止"},
      {"is_current_label", "在任状态"},
      {"category", "低保类别"},
      {"monthly_amount", "月保障金"},
      {"start_date", "开始日期"},
      {"support_type", "供养方式"},
      {"disability_type", "残疾类别"},
      {"certificate_no", "残疾证号"},
      {"cert_date", "办证/认定日期"},
      {"reason", "认定原因"},
      {"guardian", "监护人"},
      {"care_level", "失能等级"},
      {"care_info", "护理情况"},
  };
  return labels;
}

std::string col_label(const std::string& key) {
  // Built once from the ordered list for quick lookup. Should a key ever be listed twice, the map
  // keeps the first label.
  static const std::map<std::string, std::string> index(COL_LABELS().begin(), COL_LABELS().end());
  const auto it = index.find(key);
  // The empty string means that there is no label; column_heading() relies on this to fall back to
  // the key.
  return it == index.end() ? std::string() : it->second;
}

// Goes from the most specific source to the most general. For veterans, enlist_date gives 入伍时间
// from the headings, although the form label carries a date format. For committee_members,
// term_start has no heading and gives the form's 任期起(YYYY-MM-DD). For residents, age is in neither
// and gives 年龄 from COL_LABELS().
std::string column_heading(const KindDef& def, const std::string& key) {
  for (const KeyLabel& h : def.headings)
    if (h.first == key) return h.second;
  // Has to come before the general labels: member_count of dibao_households is 保障人数 here, where
  // COL_LABELS() would say 人口数.
  for (const KeyLabel& f : def.extra_fields)
    if (f.first == key) return f.second;
  std::string label = col_label(key);
  // A column without any label shows its raw key, so the heading is not blank.
  return label.empty() ? key : label;
}

// Title and hint by menu item key. Record tables are not listed, because their KindDef carries
// both texts. The map is const, so operator[] is not available; use find() for a key that may be
// absent.
const std::map<std::string, PageTitle>& PAGE_TITLES() {
  static const std::map<std::string, PageTitle> titles = {
      {"op_logs", {"操作日志", "仅管理员可查；记录登录与增删改导入导出"}},
      {"users", {"账号权限", "管理员 / 录入员 / 只读；只读账号不可写入且敏感字段脱敏"}},
      {"visits", {"巡查记录", "登记巡查；可关联户籍户或居民"}},
      {"buildings", {"楼栋视图", "按楼栋 → 单元 → 室号浏览，双击户籍户打开一户一档"}},
      {"change_logs", {"变更历史", "迁入迁出、关系变更、字段修改留痕"}},
      {"dashboard", {"数据看板", "点数字进入居民/户籍/专项等明细列表"}},
      {"screen", {"统计大屏", "全屏投屏用；人口、专项、趋势、网格热力"}},
      {"duplicates", {"智能查重", "身份证完全相同、同名同生日、同名同手机尾号、同址不同户同名"}},
      {"checkup", {"数据质检", "缺户主、空身份证、人户分离未填住址、专项未关联等"}},
      {"workbench", {"工作台", "待办与居民概况；点数字直接进入对应列表"}},
      {"todos", {"待办中心", "未办结调解、逾期巡查、待指定户主、弱密码等汇总"}},
      {"notices", {"通知公告", "村委内部通知公告；手机端可同步查看"}},
      {"reports", {"报表中心", "专项报表一键导出；人口结构季报/年报（按楼栋或网格）"}},
      {"recycle", {"回收站", "软删除的居民/户籍户可恢复；彻底删除仅管理员"}},
      {"grids", {"网格管理", "按楼栋划分网格；显示巡查覆盖率与未办结调解"}},
      {"disputes", {"调解诉求", "矛盾调解 / 诉求反映台账，可关联户籍户与网格"}},
      {"security", {"安全备份", "修改密码、库加密、JWT、加密备份 / 恢复 / 清空数据库"}},
      {"village", {"村名设置", "设置本村名称与村情介绍，显示在登录页、侧栏与工作台"}},
      {"update_log", {"更新记录", "查看本客户端各版本功能更新说明，并可检查在线更新"}},
      {"theme", {"界面风格", "自由选择界面风格，应用后自动重启客户端"}},
      {"autostart", {"开机启动", "Windows 登录后自动打开禾邻系统，本机接口随之启动，供其它电脑/手机连接"}},
      {"farm_subsidy", {"种田补贴助手", "种田补贴助手：按组填种植人、拆分耕地、稻作全种"}},
      {"ledger", {"禾邻账本", "禾邻账本：记收入/支出，看资金结余与流水；可按月筛选导出"}},
      {"reimburse", {"村账报账登记", "村账报账：待报账→已开票→已统计→已报账→已支付；支持组合开票"}},
      {"docs", {"文书", "证明开具（居住、情况说明等）与起草存稿，可打印留存；模板可预览并改样式"}},
      {"cert_archive", {"证件归档", "归档身份证、户口本等证件照片；人员卡片可点击查看"}},
      {"head_card", {"一卡通", "一卡通：每位居民均可登记银行账号；可从居民批量同步"}},
      {"yibao_check",
       {"湘医保核对",
        "湘医保半自动核对：独立进程内嵌登录 → 加载名单 → 打开下一位 → 点查询自动收录；也可用外开+快捷回填"}},
      {"assistant_home", {"禾邻助手", "点选下方功能卡片进入对应业务"}},
  };
  return titles;
}

// From role code to label, the reverse of ROLE_EN(). It is written separately from ROLE_CHOICES(),
// so a new role has to be added to both.
const std::map<std::string, std::string>& ROLE_LABELS() {
  static const std::map<std::string, std::string> labels = {
      {"admin", "管理员"}, {"staff", "录入员"}, {"viewer", "只读"}};
  return labels;
}

// The label comes first and the code second, the reverse of the other KeyLabel tables here.
const std::vector<KeyLabel>& ROLE_CHOICES() {
  static const std::vector<KeyLabel> choices = {{"管理员", "admin"}, {"录入员", "staff"}, {"只读", "viewer"}};
  return choices;
}

const std::map<std::string, std::string>& ROLE_EN() {
  // The pair order of the choices makes the label the map key, so 管理员 gives admin. Two roles with
  // the same label would leave just the first.
  static const std::map<std::string, std::string> table(ROLE_CHOICES().begin(), ROLE_CHOICES().end());
  return table;
}

const std::vector<std::string>& HEAD_RELATION_OPTIONS() {
  // The trailing underscore matters: a variable called words would hide the function in its own
  // initializer. The blanks at the ends of the first two literals keep 继母 and 岳父, and 外甥女 and 伯父,
  // apart.
  static const std::vector<std::string> words_ = words(
      "户主 配偶 夫 妻 丈夫 妻子 子 女 长子 次子 三子 长女 次女 三女 养子 养女 继子 继女 父 母 父亲 母亲 继父 继母 "
      "岳父 岳母 公公 婆婆 兄 弟 姐 妹 兄弟 姐妹 孙子 孙女 外孙 外孙女 孙媳 孙女婿 儿媳 女婿 侄 侄女 外甥 外甥女 "
      "伯父 叔父 姑母 舅父 姨母 家属 非亲属 其他");
  return words_;
}

}  // namespace helin::client
