// The page script of the medical-insurance check, run in the portal's pages.
// It finds the ID-number input by its label and the query button by its
// text, fills and clicks them, sweeps the three result tabs once the page
// has settled, and posts the kept rows as one capture bundle through
// chrome.webview.postMessage, with the ID number the result page was queried
// for: a bundle names its person by nothing else. It reads the page and changes nothing on it
// but the one input and its clicks. Run as an expression it yields "ok".
(function () {
  // [{key, menu, columns, status}] in page order, filled in when loaded.
  var PAGES = page_specs_json;
/* column_match.js */

  var DEFAULT_SELECTORS = [".el-tabs__item", ".el-menu-item", ".el-radio-button", ".el-radio-button__inner",
    ".ant-tabs-tab", ".ivu-tabs-tab", "[role=tab]", ".van-tab", "button", "a", "span", "div", "li", "label"];
  var QUERY_NAMES = ["查询", "查 询"];

  function post(message) {
    try {
      var hub = window.chrome && window.chrome.webview;
      if (hub && typeof hub.postMessage === "function") hub.postMessage(JSON.stringify(message));
    } catch (e) {}
  }
  function status(phase, extra) {
    var message = { type: "yibao_auto_status", phase: phase };
    if (extra) for (var k in extra) message[k] = extra[k];
    post(message);
  }

  function visible(el) {
    try { return !(el.offsetParent === null && el.getClientRects().length === 0); } catch (e) { return true; }
  }
  function all(root, selector) {
    try { return Array.prototype.slice.call(root.querySelectorAll(selector)); } catch (e) { return []; }
  }

  // The element whose text is one of `names` (the first exact match), else
  // the candidate containing a name with the fewest further characters.
  function findByText(names, selectors) {
    selectors = selectors || DEFAULT_SELECTORS;
    var best = null, bestScore = Infinity;
    for (var s = 0; s < selectors.length; s++) {
      var list = all(document, selectors[s]);
      for (var i = 0; i < list.length; i++) {
        var el = list[i];
        if (!visible(el)) continue;
        var text = hlText(el);
        if (!text || hlLen(text) > 40) continue;
        for (var n = 0; n < names.length; n++) {
          if (text === names[n]) return el;
          if (text.indexOf(names[n]) >= 0) {
            var score = hlLen(text) - hlLen(names[n]);
            if (score < bestScore) { best = el; bestScore = score; }
          }
        }
      }
    }
    return best;
  }

  function click(el) {
    try {
      el.click();
    } catch (e) {
      try { el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })); } catch (e2) {}
    }
  }

  function fill(input, value) {
    try { input.focus(); } catch (e) {}
    var set = false;
    try {
      var own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
      if (own && own.set) { own.set.call(input, value); set = true; }
    } catch (e) { set = false; }
    if (!set) {
      try { input.value = value; } catch (e) {}
    }
    ["input", "change", "keyup"].forEach(function (name) {
      try { input.dispatchEvent(new Event(name, { bubbles: true })); } catch (e) {}
    });
  }

  function contains(text, words) {
    for (var i = 0; i < words.length; i++) if (text.indexOf(words[i]) >= 0) return true;
    return false;
  }
  // Drop-downs and pickers are never filled: the certificate type sits
  // beside the number in the portal's form.
  function selectLike(input) {
    if (!input) return true;
    try {
      if (input.readOnly || input.disabled) return true;
      if (input.closest(".el-select, .ant-select, .ivu-select, .el-date-editor, .el-cascader, [role=combobox]")) return true;
      var role = String(input.getAttribute("role") || "").toLowerCase();
      if (role === "combobox" || role === "listbox") return true;
      var hint = String(input.getAttribute("placeholder") || "");
      if (contains(hint, ["证件类型", "请选择", "选择"]) && !contains(hint, ["号码", "证件号", "身份证"])) return true;
    } catch (e) {}
    return false;
  }
  function firstTextInput(container) {
    var inputs = all(container, "input");
    for (var i = 0; i < inputs.length; i++) {
      var type = String(inputs[i].getAttribute("type") || "text").toLowerCase();
      if (["hidden", "checkbox", "radio", "button", "submit"].indexOf(type) >= 0) continue;
      if (!visible(inputs[i]) || selectLike(inputs[i])) continue;
      return inputs[i];
    }
    return null;
  }
  function isIdLabel(text) {
    var t = String(text || "").replace(/[:：\s*＊]/g, "");
    if (!t) return false;
    if (["身份证号码", "证件号码", "身份证号", "证件号"].indexOf(t) >= 0) return true;
    if (t.indexOf("证件类型") >= 0) return false;
    return t.indexOf("身份证号码") === 0 || t.indexOf("证件号码") === 0;
  }
  function locateIdInput() {
    var i, found;
    var items = all(document, ".el-form-item, .ant-form-item, .ivu-form-item, .form-item");
    for (i = 0; i < items.length; i++) {
      var label = null;
      try { label = items[i].querySelector(".el-form-item__label, .ant-form-item-label, .ivu-form-item-label, label"); } catch (e) {}
      if (!label || !isIdLabel(hlText(label))) continue;
      var content = null;
      try { content = items[i].querySelector(".el-form-item__content, .ant-form-item-control, .ivu-form-item-content"); } catch (e) {}
      found = firstTextInput(content || items[i]);
      if (found) return found;
    }
    var labels = all(document, "label");
    for (i = 0; i < labels.length; i++) {
      if (!isIdLabel(hlText(labels[i]))) continue;
      var target = null;
      try {
        var id = labels[i].getAttribute("for");
        if (id) target = document.getElementById(id);
      } catch (e) {}
      if (target && String(target.tagName).toUpperCase() === "INPUT" && !selectLike(target)) return target;
      var box = null;
      try { box = labels[i].closest(".el-form-item, .ant-form-item, .form-item, tr, li, div") || labels[i].parentElement; } catch (e) {}
      found = box ? firstTextInput(box) : null;
      if (found) return found;
    }
    var inputs = all(document, "input");
    var keys = ["身份证号码", "证件号码", "身份证号", "idcard", "id_card", "certno", "psncertno"];
    for (i = 0; i < inputs.length; i++) {
      if (!visible(inputs[i]) || selectLike(inputs[i])) continue;
      var words = [];
      ["placeholder", "aria-label", "name", "id"].forEach(function (a) { words.push(inputs[i].getAttribute(a) || ""); });
      if (contains(words.join(" ").toLowerCase(), keys)) return inputs[i];
    }
    for (i = 0; i < inputs.length; i++) {
      if (!visible(inputs[i]) || selectLike(inputs[i])) continue;
      var max = inputs[i].maxLength;
      if (max === 18 || max === 20) return inputs[i];
    }
    return null;
  }

  function clickQuery() {
    var el = findByText(QUERY_NAMES, ["button", ".el-button", "a", "[role=button]", ".ant-btn", "span", "div"]);
    if (el && hlLen(hlText(el)) <= 8) { click(el); return true; }
    var buttons = all(document, "button,.el-button,.ant-btn");
    for (var i = 0; i < buttons.length; i++) {
      var text = hlText(buttons[i]);
      if (text === "查询" || text === "查 询") { click(buttons[i]); return true; }
    }
    return false;
  }

  // Tables of one document: component tables and the inner tables they hold,
  // outer first; cells read from their ".cell" part when they have one.
  function tablesOf(doc, out) {
    var list = all(doc, ".el-table, table");
    for (var t = 0; t < list.length; t++) {
      try {
        var headers = [], rows = [], i, j;
        var ths = all(list[t], ".el-table__header-wrapper th, thead th, .el-table__header th");
        for (i = 0; i < ths.length; i++) {
          var heading = hlText(ths[i]);
          if (heading) headers.push(heading);
        }
        var trs = all(list[t], ".el-table__body-wrapper tbody tr, .el-table__body tr, tbody tr");
        for (i = 0; i < trs.length; i++) {
          var tds = all(trs[i], "td"), cells = [];
          for (j = 0; j < tds.length; j++) {
            var part = null;
            try { part = tds[j].querySelector(".cell"); } catch (e) {}
            cells.push(hlText(part || tds[j]));
          }
          if (cells.length && cells.join("").trim()) rows.push(cells);
        }
        if (headers.length || rows.length) out.push({ headers: headers, rows: rows });
      } catch (e) {}
    }
  }
  // The page's document, then every frame that can be read (a frame of
  // another origin is skipped).
  function extractTables() {
    var out = [];
    var docs = [document];
    for (var d = 0; d < docs.length && d < 16; d++) {
      tablesOf(docs[d], out);
      var frames = all(docs[d], "iframe, frame");
      for (var f = 0; f < frames.length; f++) {
        try {
          var inner = frames[f].contentDocument;
          if (inner) docs.push(inner);
        } catch (e) {}
      }
    }
    return out;
  }

  function measure() {
    var n = 0;
    try {
      var tables = extractTables();
      for (var i = 0; i < tables.length; i++) n += tables[i].rows.length;
    } catch (e) {}
    try {
      var body = document.body;
      n += body ? hlLen(hlStripSpaces(body.innerText || body.textContent || "")) : 0;
    } catch (e) {}
    return n;
  }
  // Checks after 600 ms and then every 450 ms; two steady checks in a row
  // (more than 40, within 20 of the last) or the (tries + 1)-th check end it.
  function waitSettled(tries, next) {
    var last = -1, steady = 0, checks = 0;
    function check() {
      checks++;
      var n = measure();
      if (n > 40 && Math.abs(n - last) <= 20) steady++; else steady = 0;
      last = n;
      if (steady >= 2 || checks >= tries + 1) next(); else setTimeout(check, 450);
    }
    setTimeout(check, 600);
  }
  function openTab(names, next) {
    try {
      var tab = findByText(names);
      if (tab) click(tab);
    } catch (e) {}
    setTimeout(next, 500);
  }
  // The ID number the result page shows in its query form ("" when there is
  // none), as the check page compares it: blanks removed, x upper-cased.
  function shownIdCard() {
    try {
      var input = locateIdInput();
      return input ? hlStripSpaces(String(input.value || "")).toUpperCase() : "";
    } catch (e) {
      return "";
    }
  }
  function normal(value) {
    var v = hlStripSpaces(value);
    return v !== "" && v.indexOf("暂停") < 0 && v.indexOf("正常") >= 0;
  }

  function sweep(reason) {
    if (window.__helinYibaoSweeping) return;
    window.__helinYibaoSweeping = true;
    var pages = {};
    for (var p = 0; p < PAGES.length; p++) pages[PAGES[p].key] = [];
    // A number typed into the form while the sweep runs makes the tables
    // nobody's for sure: the bundle then names none.
    var idCard = shownIdCard();
    status("waiting", { reason: reason });
    function finish() {
      window.__helinYibaoSweeping = false;
      var url = "";
      try { url = String(window.location.href || ""); } catch (e) { url = ""; }
      if (shownIdCard() !== idCard) idCard = "";
      post({ type: "yibao_capture_bundle", reason: reason, pages: pages, url: url, ts: Date.now(), id_card: idCard });
      var tabs = 0;
      for (var k in pages) if (pages[k].length > 0) tabs++;
      status("done", { tabs: tabs });
    }
    function step(i) {
      if (i >= PAGES.length) { finish(); return; }
      var page = PAGES[i];
      status(page.key);
      openTab(page.menu, function () {
        waitSettled(10, function () {
          try {
            var rows = hlMapTables(extractTables(), page.columns);
            if (page.status) rows = rows.filter(function (row) { return normal(row[page.status]); });
            pages[page.key] = rows;
          } catch (e) {
            pages[page.key] = [];
          }
          step(i + 1);
        });
      });
    }
    waitSettled(16, function () { step(0); });
  }

  window.__helinYibaoRunAutoSweep = function (reason) {
    sweep(reason || "manual");
  };
  window.__helinYibaoQueryAndCapture = function (idCard) {
    var id = hlStripSpaces(idCard);
    if (!id) { status("error", { message: "无身份证" }); return "no_id"; }
    if (window.__helinYibaoSweeping) return "busy";
    status("fill");
    var input = locateIdInput();
    if (!input) { status("error", { message: "找不到身份证号码输入框" }); return "no_input"; }
    fill(input, id);
    setTimeout(function () {
      if (!clickQuery()) { status("error", { message: "找不到查询按钮" }); return; }
      status("waiting");
      setTimeout(function () { sweep("query_auto"); }, 800);
    }, 250);
    return "ok";
  };

  if (window.__helinYibaoClickHook !== true) {
    window.__helinYibaoClickHook = true;
    document.addEventListener("click", function (event) {
      try {
        var target = event.target;
        var el = (target && target.closest && target.closest("button,.el-button,.ant-btn,a,[role=button]")) || target;
        var text = el ? hlText(el) : "";
        if (text === "查询" || text === "查 询") setTimeout(function () { sweep("query_click"); }, 300);
      } catch (e) {}
    }, true);
  }

  post({ type: "yibao_capture_ready", rule: "v4_header_exact_longfirst" });
  return "ok";
})()
