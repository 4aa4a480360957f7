// The table-capture script: every table of the page's own document (frames
// are not read) and the rows of the best one keyed by the wanted headings.
// Run as an expression it yields {tables, mapped, url}.
(function () {
  var wanted = want_headers_json;
/* column_match.js */
  function tablesOf(doc) {
    var out = [], list = [];
    try { list = doc.querySelectorAll(".el-table, table"); } catch (e) { return out; }
    for (var t = 0; t < list.length; t++) {
      try {
        var headers = [], rows = [], i, j;
        var ths = list[t].querySelectorAll(".el-table__header-wrapper th, thead th, .el-table__header th");
        for (i = 0; i < ths.length; i++) {
          var heading = hlText(ths[i]);
          if (heading) headers.push(heading);
        }
        var trs = list[t].querySelectorAll(".el-table__body-wrapper tbody tr, .el-table__body tr, tbody tr");
        for (i = 0; i < trs.length; i++) {
          var tds = trs[i].querySelectorAll("td"), cells = [];
          for (j = 0; j < tds.length; j++) cells.push(hlText(tds[j]));
          if (cells.join("").trim()) rows.push(cells);
        }
        if (headers.length || rows.length) out.push({ headers: headers, rows: rows });
      } catch (e) {}
    }
    return out;
  }
  var tables = tablesOf(document);
  var mapped = wanted.length ? hlMapTables(tables, wanted) : [];
  var url = "";
  try { url = String(window.location.href || ""); } catch (e) { url = ""; }
  return { tables: tables, mapped: mapped, url: url };
})()
