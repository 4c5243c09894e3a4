// The stylesheet and the script every page loads from the server itself: no
// font, no library, nothing from outside.
#include "line_view.h"

const char kLineCss[] = R"css(
body { font-family: sans-serif; margin: 0; color: #222; background: #fafafa; }
header { background: #234; color: #fff; padding: 0.5em 1em; display: flex; flex-wrap: wrap; gap: 1em; align-items: center; }
header a { color: #fff; }
header nav a { margin-right: 1em; font-weight: bold; }
.periods a.current { text-decoration: none; border-bottom: 2px solid #fc6; }
.period-label { margin-left: 1em; opacity: 0.8; }
main { padding: 0.5em 1em 2em; }
h1 { font-size: 1.4em; }
h2 { font-size: 1.1em; margin-top: 1.2em; }
table { border-collapse: collapse; margin: 0.3em 0; background: #fff; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td.outcome.pass { color: #060; } td.outcome.fail, span.outcome.fail { color: #a00; font-weight: bold; }
td.outcome.running, span.outcome.running { color: #05a; }
.counts { display: flex; flex-wrap: wrap; gap: 0.6em; }
.count { background: #fff; border: 1px solid #ccc; padding: 0.4em 0.8em; min-width: 6em; }
.count .value { display: block; font-size: 1.6em; font-weight: bold; }
.count .name { font-size: 0.85em; color: #555; }
.charts { display: flex; flex-wrap: wrap; gap: 1em; }
.charts section { flex: 1 1 30em; }
svg.chart { width: 100%; max-width: 640px; background: #fff; border: 1px solid #ccc; font-size: 10px; }
svg .axis { stroke: #444; } svg .grid { stroke: #ddd; }
svg .bar { fill: #58a; } svg .cumulative { fill: none; stroke: #c60; stroke-width: 2; }
svg .limit { stroke: #c00; stroke-width: 2; stroke-dasharray: 6 3; }
svg .centre { stroke: #080; } svg .control-limit { stroke: #e90; stroke-dasharray: 4 2; }
svg .series { fill: none; stroke: #58a; } svg .point { fill: #58a; } svg .point.break { fill: #d00; stroke: #000; }
.digest, .bytes { font-family: monospace; font-size: 0.8em; word-break: break-all; }
.running { color: #05a; } .idle { color: #666; }
.error { color: #a00; }
form.search input { width: 18em; }
)css";

// Live updates of the line page: the server answers /api/changes when the
// archive has changed since the change number given (or after a while with
// none); the page then takes its main part anew. A request goes at most
// once a second unless a change is waiting.
const char kLineJs[] = R"js(
(function () {
  var data = document.getElementById('data');
  if (!data) return;
  var page = JSON.parse(data.textContent);
  if (!page.live) return;
  var change = null;
  function later(f, ms) { window.setTimeout(f, ms); }
  function refresh(then) {
    fetch('/?' + page.query + '&part=main', { credentials: 'same-origin' })
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.text(); })
      .then(function (html) { document.getElementById('main').innerHTML = html; then(); })
      .catch(function () { later(then, 1000); });
  }
  function wait() {
    var asked = Date.now();
    fetch('/api/changes' + (change === null ? '' : '?after=' + change), { credentials: 'same-origin' })
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
      .then(function (c) {
        var first = change === null, changed = !first && c.change !== change;
        change = c.change;
        if (changed) refresh(wait);
        else if (first && !c.busy) wait();
        else later(wait, Math.max(0, 1000 - (Date.now() - asked)));
      })
      .catch(function () { later(wait, 1000); });
  }
  wait();
})();
)js";
