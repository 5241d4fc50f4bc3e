// The search page's script. Published, it reads the index the publish wrote
// (search/manifest.js and its chunks, loaded as scripts so that the pages
// work opened straight from the disk): the chunks of one sorted list are
// loaded from the first that may hold the text on, until a page of hits is
// shown, the hits end, or a search has loaded 5 MB. Served, it asks /api/find.
#include "web/pages.h"

namespace web {

// load() adds one script tag per key, and arrive() resolves every waiter when floppoManifest,
// floppoDisks or floppoChunk fires. Each start() puts a new token in run, and work that resumes
// under an older token stops, so stale results never mix in. Only the first filled field is
// searched. ListRun binary-searches for the last chunk whose first key sorts below the prefix,
// reads on until keys pass the prefix, and stops before loading more than LIMIT bytes. For a path,
// '/' becomes '\', * and ? are wildcards, and the text before the first wildcard is the prefix.
const char* const SearchScript = R"JS('use strict';
(function () {
  var form = document.getElementById('search');
  if (!form) return;
  var live = form.dataset.live === '1';
  var tbody = document.querySelector('#results tbody');
  var statusLine = document.getElementById('status');
  var moreButton = document.getElementById('more');
  var LIMIT = 5000000, PAGE = 200;
  var waiting = {}, loaded = {};
  var manifest = null, disks = null, run = null;

  window.floppoManifest = function (m) { manifest = m; arrive('manifest', m); };
  window.floppoDisks = function (d) { disks = d; arrive('disks', d); };
  window.floppoChunk = function (kind, i, rows) { arrive(kind + ':' + i, rows); };
  function arrive(key, value) {
    loaded[key] = value;
    var w = waiting[key];
    if (w) { delete waiting[key]; w.forEach(function (f) { f(value); }); }
  }
  function load(src, key) {
    if (key in loaded) return Promise.resolve(loaded[key]);
    return new Promise(function (resolve, reject) {
      if (!waiting[key]) {
        waiting[key] = [];
        var s = document.createElement('script');
        s.src = src;
        s.onload = function () { s.remove(); };
        s.onerror = function () { s.remove(); delete waiting[key]; reject(new Error(src)); };
        document.head.appendChild(s);
      }
      waiting[key].push(resolve);
    });
  }
  function upper(t) { return t.replace(/[a-z]/g, function (c) { return c.toUpperCase(); }); }
  function base(p) { var i = p.lastIndexOf('\\'); return i < 0 ? p : p.substring(i + 1); }
  function ext3(n) { return n.length <= 3 ? n : n.substring(n.length - 3); }
  var keyOf = {
    n: function (r) { return upper(base(r[0])); },
    e: function (r) { var b = upper(base(r[0])); return ext3(b) + '\t' + b; },
    p: function (r) { return upper(r[0]); }
  };
  function patternRegex(p) {
    var s = '^';
    for (var i = 0; i < p.length; ++i) {
      var c = p[i];
      if (c === '*') s += '.*';
      else if (c === '?') s += '.';
      else s += c.replace(/[.+^${}()|[\]\\]/g, '\\$&');
    }
    return new RegExp(s + '$');
  }
  function cell(text, href) {
    var td = document.createElement('td');
    if (href) { var a = document.createElement('a'); a.href = href; a.textContent = text; td.appendChild(a); }
    else td.textContent = text;
    return td;
  }
  function addRow(box, number, program, path, size, date, href) {
    var tr = document.createElement('tr');
    tr.appendChild(cell(box + '/' + number, href));
    tr.appendChild(cell(program));
    tr.appendChild(cell(path, href));
    var s = cell(size === null || size === undefined || size === '' ? '' : String(size)); s.className = 'n';
    tr.appendChild(s);
    tr.appendChild(cell(date || ''));
    tbody.appendChild(tr);
  }
  function say(t) { statusLine.textContent = t; }

  // A search over one sorted list of the published index.
  function ListRun(kind, prefix, test) {
    this.kind = kind; this.prefix = prefix; this.test = test; this.bytes = 0;
    var chunks = manifest[kind], lo = 0, hi = chunks.length - 1, start = 0;
    while (lo <= hi) { var mid = (lo + hi) >> 1; if (chunks[mid][0] < prefix) { start = mid; lo = mid + 1; } else hi = mid - 1; }
    this.next = start; this.shown = 0; this.done = chunks.length === 0; this.limited = false; this.row = 0;
  }
  ListRun.prototype.more = async function (token) {
    var chunks = manifest[this.kind], found = 0;
    while (!this.done && found < PAGE) {
      var c = chunks[this.next];
      if (c[0] > this.prefix && c[0].lastIndexOf(this.prefix, 0) !== 0) { this.done = true; break; }
      if (this.row === 0) {
        if (this.bytes + c[1] > LIMIT) { this.done = true; this.limited = true; break; }
        this.bytes += c[1];
      }
      var rows = await load('search/' + this.kind + '-' + this.next + '.js', this.kind + ':' + this.next);
      if (token !== run) return;
      var key = keyOf[this.kind];
      for (; this.row < rows.length && found < PAGE; ++this.row) {
        var r = rows[this.row], k = key(r);
        if (k > this.prefix && k.lastIndexOf(this.prefix, 0) !== 0) { this.done = true; break; }
        if (k.lastIndexOf(this.prefix, 0) === 0 && this.test(r, k)) {
          var d = disks[r[3]] || ['', '', ''];
          addRow(d[0], d[1], d[2], r[0], r[1], r[2], 'disk/' + r[3] + '.html');
          ++found;
        }
      }
      if (this.row >= rows.length) { this.row = 0; if (++this.next >= chunks.length) this.done = true; }
    }
    this.shown += found;
  };

  // A search over the diskettes (program, box/number).
  function DiskRun(test) { this.test = test; this.done = false; this.shown = 0; this.ids = Object.keys(disks); this.at = 0; }
  DiskRun.prototype.more = async function () {
    var found = 0;
    for (; this.at < this.ids.length && found < PAGE; ++this.at) {
      var id = this.ids[this.at], d = disks[id];
      if (this.test(d)) { addRow(d[0], d[1], d[2], '', '', '', 'disk/' + id + '.html'); ++found; }
    }
    this.done = this.at >= this.ids.length;
    this.shown += found;
  };

  // Served: the server's find, shown a page at a time.
  function ApiRun(query) { this.query = query; this.rows = null; this.at = 0; this.done = false; this.shown = 0; }
  ApiRun.prototype.more = async function (token) {
    if (this.rows === null) {
      var answer = await fetch('api/find?' + this.query);
      if (token !== run) return;
      this.rows = answer.ok ? await answer.json() : [];
    }
    var end = Math.min(this.rows.length, this.at + PAGE);
    for (; this.at < end; ++this.at) {
      var r = this.rows[this.at];
      addRow(r.box, r.number, r.program, r.path, r.size, r.modified,
             'goto?box=' + encodeURIComponent(r.box) + '&number=' + encodeURIComponent(r.number));
    }
    this.done = this.at >= this.rows.length;
    this.shown = this.at;
  };

  async function start() {
    var q = {};
    ['name', 'ext', 'path', 'program', 'box'].forEach(function (f) { q[f] = document.getElementById('q-' + f).value.trim(); });
    tbody.textContent = '';
    moreButton.hidden = true;
    var token = {};
    run = token;
    var r = null;
    say(form.dataset.busy + ' …');
    try {
      if (live) {
        var parts = [];
        if (q.name) parts.push('name=' + encodeURIComponent(q.name));
        else if (q.program) parts.push('name=' + encodeURIComponent(q.program));
        else if (q.ext) parts.push('ext=' + encodeURIComponent(q.ext));
        else if (q.path) parts.push('path=' + encodeURIComponent(q.path));
        else if (q.box) parts.push('box=' + encodeURIComponent(q.box));
        if (!parts.length) { say(''); return; }
        r = new ApiRun(parts.join('&'));
      } else {
        await load('search/manifest.js', 'manifest');
        await load('search/disks.js', 'disks');
        if (token !== run) return;
        if (q.name) r = new ListRun('n', upper(q.name), function () { return true; });
        else if (q.ext) r = new ListRun('e', upper(q.ext) + '\t', function () { return true; });
        else if (q.path) {
          var p = upper(q.path).replace(/\//g, '\\'), re = patternRegex(p), lit = p.search(/[*?]/);
          r = new ListRun('p', lit < 0 ? p : p.substring(0, lit), function (row, k) { return re.test(k); });
        } else if (q.program) {
          var t = upper(q.program);
          r = new DiskRun(function (d) { return upper(d[2]).indexOf(t) >= 0; });
        } else if (q.box) {
          var slash = q.box.indexOf('/'), b = slash < 0 ? q.box : q.box.substring(0, slash), n = slash < 0 ? null : q.box.substring(slash + 1);
          r = new DiskRun(function (d) { return d[0] === b && (n === null || d[1] === n); });
        } else { say(''); return; }
      }
      await page(r, token);
    } catch (e) {
      if (token === run) say(String(e));
    }
  }
  async function page(r, token) {
    await r.more(token);
    if (token !== run) return;
    say(r.shown ? r.shown + ' ' + form.dataset.hits + (r.done ? '' : ' …') : form.dataset.none);
    if (r.limited) say(r.shown + ' – ' + form.dataset.limit);
    moreButton.hidden = r.done;
    moreButton.onclick = function () { page(r, token); };
  }
  var timer = null;
  form.addEventListener('submit', function (e) { e.preventDefault(); start(); });
  form.addEventListener('input', function () { clearTimeout(timer); timer = setTimeout(start, 200); });
  var params = new URLSearchParams(location.search);
  var any = false;
  params.forEach(function (v, k) { var i = document.getElementById('q-' + k); if (i) { i.value = v; any = true; } });
  if (any) start();
})();
)JS";

}  // namespace web
