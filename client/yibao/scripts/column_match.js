  // Shared by both page scripts: element text, the heading score, the column
  // index ("v4_header_exact_longfirst") and the choice of the best table.
  function hlStripSpaces(value) {
    return String(value == null ? "" : value).replace(/\s+/g, "");
  }
  function hlLen(value) {
    return Array.from(String(value)).length;
  }
  // Rendered text (inner text, else text content), whitespace runs made one
  // space, ends trimmed.
  function hlText(el) {
    var text = "";
    try { text = el.innerText; } catch (e) { text = ""; }
    if (!text) {
      try { text = el.textContent; } catch (e) { text = ""; }
    }
    return String(text || "").replace(/\s+/g, " ").trim();
  }
  function hlHeaderScore(heading, wanted) {
    var h = hlStripSpaces(heading), w = hlStripSpaces(wanted);
    if (!h || !w) return -1;
    var hl = hlLen(h), wl = hlLen(w);
    if (h === w) return 1000 + wl;
    if (h.indexOf(w) === 0) return 500 + wl;
    if (h.indexOf(w) >= 0) return 300 + wl;
    if (hl >= 2 && w.indexOf(h) === 0) return 200 + hl;
    if (hl >= 2 && w.indexOf(h) >= 0) return 100 + hl;
    return -1;
  }
  // For each wanted column (by position) the position of its heading, or -1.
  function hlColumnIndex(headings, wanted) {
    var index = [], used = [], clean = [], i, j;
    for (j = 0; j < headings.length; j++) { clean.push(hlStripSpaces(headings[j])); used.push(false); }
    for (i = 0; i < wanted.length; i++) {
      index.push(-1);
      var w = hlStripSpaces(wanted[i]);
      for (j = 0; j < clean.length; j++) {
        if (!used[j] && w && clean[j] === w) { index[i] = j; used[j] = true; break; }
      }
    }
    var rest = [];
    for (i = 0; i < wanted.length; i++) if (index[i] < 0) rest.push(i);
    rest.sort(function (a, b) { return (hlLen(wanted[b]) - hlLen(wanted[a])) || (a - b); });
    for (var r = 0; r < rest.length; r++) {
      var col = rest[r], best = -1, bestScore = -1;
      for (j = 0; j < headings.length; j++) {
        if (used[j]) continue;
        var score = hlHeaderScore(headings[j], wanted[col]);
        if (score > bestScore) { bestScore = score; best = j; }
      }
      if (best >= 0 && bestScore >= 0) { index[col] = best; used[best] = true; }
    }
    return index;
  }
  // The rows of the table with the most assigned columns (the first on
  // ties) as objects keyed by the wanted columns; none when no table has one.
  function hlMapTables(tables, wanted) {
    var best = null, bestIndex = null, bestCount = 0, i, j;
    for (i = 0; i < tables.length; i++) {
      var index = hlColumnIndex(tables[i].headers, wanted), count = 0;
      for (j = 0; j < index.length; j++) if (index[j] >= 0) count++;
      if (count > bestCount) { best = tables[i]; bestIndex = index; bestCount = count; }
    }
    var out = [];
    if (!best) return out;
    for (i = 0; i < best.rows.length; i++) {
      var row = best.rows[i], item = {}, any = false;
      for (j = 0; j < wanted.length; j++) {
        var at = bestIndex[j];
        var value = (at >= 0 && at < row.length) ? String(row[at]) : "";
        item[wanted[j]] = value;
        if (value !== "") any = true;
      }
      if (any) out.push(item);
    }
    return out;
  }
