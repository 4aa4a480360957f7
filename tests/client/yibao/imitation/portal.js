// The imitation portal's own script: the query form, the tabs and the result
// tables, filled a while after a query or a tab change as the real portal's
// do. It records every query (the ID number as the query button found it) in
// the body's data-queries, so tests can see what was asked.
(function () {
  var PEOPLE = {
    "430101199001011234": {
      insure: [
        ["1", "城乡居民基本医疗保险", "城乡居民", "正常参保", "长沙县", "2020-01-01", "", "DW0001", "长沙县星沙街道"],
        ["2", "职工基本医疗保险", "在职", "暂停参保", "长沙市", "2015-03-01", "2019-12-31", "DW0002", "某某公司"],
        ["3", "大病保险", "城乡居民", "正常 暂停", "长沙县", "2020-01-01", "", "DW0001", "长沙县星沙街道"]
      ],
      resident_fee: [
        ["430100", "430121", "43012101", "普通居民", "无", "已缴费", "2024", "2024-01-01", "2024-12-31", "380", "640", "0", "2023-11-02"],
        ["430100", "430121", "43012101", "普通居民", "无", "暂停", "2023", "2023-01-01", "2023-12-31", "350", "610", "0", "2022-10-20"]
      ],
      national_insure: [
        ["DW0001", "长沙县星沙街道", "城乡居民基本医疗保险", "长沙县", "202001", "2020-01-01", "", "城乡居民", "正常参保"],
        ["DW0002", "某某公司", "职工基本医疗保险", "长沙市", "201503", "2015-03-01", "2019-12-31", "在职", "暂停参保"]
      ]
    }
  };
  var HEADINGS = {
    insure: ["序号", "险种名称", "人员类型", "人员参保状态", "参保地", "参保开始时间", "暂停参保时间", "参保单位编号", "参保单位名称"],
    resident_fee: ["医保区划", "乡镇医保区划", "基层医保区划", "人员类别", "特殊身份", "缴费状态", "费款所属期",
                   "对应费款所属期起始", "对应费款所属期结束", "个人实缴金额", "财政补助金额", "其他金额", "缴费时间"],
    national_insure: ["单位编号", "单位名称", "险种类型", "统筹区", "首次参保年月", "本次参保日期", "暂停参保日期", "人员类型", "状态"]
  };
  var current = null;

  function cell(tag, text) {
    var el = document.createElement(tag);
    var inner = document.createElement("div");
    inner.className = "cell";
    inner.textContent = text;
    el.appendChild(inner);
    return el;
  }
  // An el-table: a header table and a body table inside one component.
  function renderTable(key, rows) {
    var pane = document.getElementById("pane-" + key);
    pane.innerHTML = "";
    var table = document.createElement("div");
    table.className = "el-table";
    var head = document.createElement("div");
    head.className = "el-table__header-wrapper";
    var headTable = document.createElement("table");
    headTable.className = "el-table__header";
    var thead = document.createElement("thead"), tr = document.createElement("tr");
    HEADINGS[key].forEach(function (h) { tr.appendChild(cell("th", h)); });
    var gutter = document.createElement("th");
    gutter.className = "gutter";
    tr.appendChild(gutter);
    thead.appendChild(tr);
    headTable.appendChild(thead);
    head.appendChild(headTable);
    var body = document.createElement("div");
    body.className = "el-table__body-wrapper";
    var bodyTable = document.createElement("table");
    bodyTable.className = "el-table__body";
    var tbody = document.createElement("tbody");
    rows.forEach(function (row) {
      var r = document.createElement("tr");
      r.className = "el-table__row";
      row.forEach(function (v) { r.appendChild(cell("td", v)); });
      tbody.appendChild(r);
    });
    bodyTable.appendChild(tbody);
    body.appendChild(bodyTable);
    if (!rows.length) {
      var empty = document.createElement("div");
      empty.className = "el-table__empty-text";
      empty.textContent = "暂无数据";
      body.appendChild(empty);
    }
    table.appendChild(head);
    table.appendChild(body);
    pane.appendChild(table);
  }
  function fillLater(key) {
    var pane = document.getElementById("pane-" + key);
    pane.innerHTML = "<div class='el-loading-text'>加载中</div>";
    setTimeout(function () {
      var person = current && PEOPLE[current];
      renderTable(key, person ? person[key] : []);
    }, 300);
  }
  function activeKey() {
    var tab = document.querySelector(".el-tabs__item.is-active");
    return tab ? tab.dataset.pane : "insure";
  }
  window.addEventListener("DOMContentLoaded", function () {
    document.body.dataset.queries = "";
    document.body.dataset.seesBridge = typeof (window.chrome && window.chrome.webview);
    var button = document.getElementById("query");
    if (button) {
      button.addEventListener("click", function () {
        var input = document.getElementById("idno");
        current = input ? input.value : "";
        var q = document.body.dataset.queries;
        document.body.dataset.queries = q ? q + "," + current : current;
        fillLater(activeKey());
      });
    }
    Array.prototype.forEach.call(document.querySelectorAll(".el-tabs__item"), function (tab) {
      tab.addEventListener("click", function () {
        Array.prototype.forEach.call(document.querySelectorAll(".el-tabs__item, .el-tab-pane"), function (el) {
          el.classList.remove("is-active");
        });
        tab.classList.add("is-active");
        document.getElementById("pane-" + tab.dataset.pane).classList.add("is-active");
        if (current !== null) fillLater(tab.dataset.pane);
      });
    });
    ["insure", "resident_fee", "national_insure"].forEach(function (key) { renderTable(key, []); });
  });
})();
