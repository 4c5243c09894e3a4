// The line view in a real browser: Debian's chromium, headless, driven by
// playwright-core (never a browser of its own). Run by the LineViewBrowser
// test, which builds the archives with ft, starts ft-line on them, works out
// from the archive what the pages must show, and hands it all over in
// FT_LINE_BROWSER (JSON):
//   line, escape, token, shift  the addresses of four ft-line servers: the
//                        line's archive, the escaping archive, the line's
//                        archive behind a token, a fixture whose mean shifted
//   token                that token
//   expected             counts, yields and Cpk as the test computed them
//   live                 how to start one more run: ft, its arguments, the
//                        station's name
//   shots                where the screenshots go
// Every failed check is printed; the exit status is the number of them.
'use strict';
const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const path = require('path');

const given = JSON.parse(process.env.FT_LINE_BROWSER);
let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.log('FAILED: ' + what);
  } else {
    console.log('ok: ' + what);
  }
}

// A page of its own that records every console error, page error, dialog
// and request beyond `origin`.
async function watched(context, origin, name) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console error: ' + m.text()); });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('dialog', (d) => { problems.push('dialog: ' + d.message()); d.dismiss(); });
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(origin + '/') && !url.startsWith('data:')) problems.push('request beyond the server: ' + url);
  });
  page.done = () => check(problems.length === 0, name + ': no console error, dialog or outside request' +
                                                  (problems.length ? ' (' + problems.join('; ') + ')' : ''));
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(given.shots, name + '.png'), fullPage: true });
}

async function count(page, key) {
  return (await page.textContent('[data-count="' + key + '"] .value')).trim();
}

async function stat(page, key) {
  return (await page.textContent('tr[data-stat="' + key + '"] td')).trim();
}

async function pages(browser) {
  const e = given.expected;
  const context = await browser.newContext();
  const q = '?period=all&simulated=1';

  const line = await watched(context, given.line, 'line page');
  await line.goto(given.line + '/' + q);
  check(await count(line, 'tested') === String(e.tested), 'line page: tested ' + e.tested);
  check(await count(line, 'passed') === String(e.passed), 'line page: passed ' + e.passed);
  check(await count(line, 'failed') === String(e.failed), 'line page: failed ' + e.failed);
  check(await count(line, 'retests') === String(e.retests), 'line page: retests ' + e.retests);
  check(await count(line, 'first-pass-yield') === e.first_pass_yield, 'line page: first-pass yield ' + e.first_pass_yield);
  check(await count(line, 'final-yield') === e.final_yield, 'line page: final yield ' + e.final_yield);
  check(await line.locator('svg.chart.yield rect.bar').count() === e.hours, 'line page: a yield bar for each hour');
  check(await line.locator('svg.chart.pareto polyline.cumulative').count() === 1, 'line page: the Pareto\'s cumulative line');
  check(await line.locator('#stations tr[data-station]').count() === 2, 'line page: both stations');
  await shot(line, 'line');
  line.done();

  const runs = await watched(context, given.line, 'runs page');
  await runs.goto(given.line + '/runs' + q);
  check((await runs.textContent('#total')).trim() === String(e.runs), 'runs page: ' + e.runs + ' runs');
  await runs.click('a.sort:has-text("station")');
  await runs.waitForURL(/sort=station/);
  check(runs.url().includes('period=all'), 'runs page: sorting keeps the period in the address');
  await shot(runs, 'runs');
  runs.done();

  const m = await watched(context, given.line, 'measurement page');
  await m.goto(given.line + '/measurement/' + e.measurement + q);
  check(await stat(m, 'n') === String(e.n), 'measurement page: n ' + e.n);
  check(await stat(m, 'Cpk') === e.cpk, 'measurement page: Cpk ' + e.cpk);
  check(await m.locator('svg.chart.histogram line.limit').count() === 2, 'measurement page: both limits on the histogram');
  check(await m.locator('svg.chart.control line.centre').count() === 1, 'measurement page: the centre line');
  await shot(m, 'measurement');
  m.done();

  const h = await watched(context, given.line, 'handset page');
  // Through the search box, as an operator would.
  await h.goto(given.line + '/' + q);
  await h.fill('input[name="q"]', e.handset);
  await h.press('input[name="q"]', 'Enter');
  await h.waitForURL(/\/handset\//);
  check(await h.locator('section.session').count() === e.handset_sessions, 'handset page: ' + e.handset_sessions + ' sessions');
  const download = h.waitForEvent('download');
  await h.click('a.file >> nth=0');
  const file = await download;
  const fs = require('fs');
  const saved = path.join(given.shots, 'downloaded-file');
  await file.saveAs(saved);
  check(fs.statSync(saved).size > 0, 'handset page: a file downloads');
  await shot(h, 'handset');
  h.done();
  await context.close();
}

// The control chart of a shifted mean: its breaks marked, each named on
// hover (its <title>), Cpk as the test computed it.
async function shifted(browser) {
  const context = await browser.newContext();
  const e = given.shift_expected;
  const m = await watched(context, given.shift, 'shifted measurement page');
  await m.goto(given.shift + '/measurement/rssi?period=all&simulated=1');
  check(await stat(m, 'n') === String(e.n), 'shifted measurement page: n ' + e.n);
  check(await stat(m, 'Cpk') === e.cpk, 'shifted measurement page: Cpk ' + e.cpk);
  const marks = m.locator('svg.chart.control circle.point.break');
  check(await marks.count() >= e.rule4, 'shifted measurement page: the breaks marked (' + (await marks.count()) + ')');
  const titles = await marks.evaluateAll((cs) => cs.map((c) => c.querySelector('title').textContent));
  check(titles.length > 0 && titles.every((t) => /rule [1-4]: /.test(t)), 'shifted measurement page: each mark names its rule');
  check(titles.some((t) => t.includes('rule 4: eight points in a row')), 'shifted measurement page: rule 4 among them');
  check(await m.locator('svg.chart.control line.control-limit').count() === 2, 'shifted measurement page: both control limits');
  await marks.first().hover();
  await shot(m, 'measurement-shifted');
  m.done();
  await context.close();
}

async function escaping(browser) {
  const context = await browser.newContext();
  const q = '?period=all&simulated=1';
  const cases = [['/', 'escape-line'], ['/runs', 'escape-runs'], ['/handset/35891200000001002', 'escape-handset']];
  for (const [where, name] of cases) {
    const page = await watched(context, given.escape, name);
    await page.goto(given.escape + where + q);
    const body = await page.textContent('main');
    check(await page.locator('img').count() === 0, name + ': no <img> made of handset text');
    check(await page.locator('main script, main svg[onload]').count() === 0, name + ': no script made of handset text');
    check(body.includes('<script>alert(1)</script>') || body.includes('"><svg/onload=1'), name + ': the texts shown as text');
    if (where.startsWith('/handset')) {
      check(body.includes('"><img src=x onerror=alert(1)>-35891200000001002.txt'), name + ': the file name shown as text');
    }
    await shot(page, name);
    page.done();
  }
  await context.close();
}

async function token(browser) {
  const context = await browser.newContext();
  const page = await watched(context, given.token, 'token');
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await page.goto(given.token + '/?period=all&simulated=1');
  check(await page.locator('input[name="token"]').count() === 1, 'token: the page asks for it');
  await shot(page, 'token-asked');
  await page.fill('input[name="token"]', given.token_value);
  await page.press('input[name="token"]', 'Enter');
  await page.waitForSelector('#counts');
  check(await count(page, 'tested') === String(given.expected.tested), 'token: the line is served with it');
  const cookies = await context.cookies();
  check(cookies.length === 1 && cookies[0].httpOnly && cookies[0].sameSite === 'Strict', 'token: an HttpOnly, SameSite=Strict cookie');
  check(cookies.every((c) => !c.value.includes(given.token_value)), 'token: the cookie is not the token');
  await page.goto(given.token + '/runs?period=all&simulated=1');
  check((await page.textContent('#total')).trim() === String(given.expected.runs), 'token: asked once, the next page is served');
  check(asked.every((u) => !u.includes(given.token_value)), 'token: never in an address');
  check(!(await page.content()).includes(given.token_value), 'token: never in a page');
  page.done();
  await context.close();
}

// A run started with the page open: each of its steps is on the page within
// a second of its start, and its verdict within a second of its end.
async function live(browser) {
  const context = await browser.newContext();
  const page = await watched(context, given.line, 'live');
  await page.goto(given.line + '/?simulated=1');
  await page.waitForTimeout(300);
  const seen = [];  // [time, step number] as the page showed them
  let verdict = null;
  const started = Date.now();
  const ft = spawn(given.live.ft, given.live.args, { env: Object.assign({}, process.env, { FT_STATION: given.live.station }), stdio: 'ignore' });
  let ended = false;
  ft.on('exit', () => { ended = true; });
  while (Date.now() - started < 60000) {
    const state = await page.evaluate((station) => {
      const row = document.querySelector('#stations tr[data-station="' + station + '"]');
      const latest = document.querySelector('#latest tbody tr');
      return {
        now: row ? row.textContent : '',
        outcome: latest && latest.textContent.includes(station) ? latest.querySelector('td.outcome').textContent : '',
      };
    }, given.live.station);
    const step = /step (\d+) of (\d+)/.exec(state.now);
    if (step) seen.push([Date.now(), Number(step[1])]);
    if (state.outcome === 'passed' || state.outcome === 'failed') {
      verdict = [Date.now(), state.outcome];
      break;
    }
    await page.waitForTimeout(40);
  }
  while (!ended) await new Promise((r) => setTimeout(r, 50));
  await shot(page, 'live');
  check(verdict !== null && verdict[1] === 'passed', 'live: the run\'s verdict is shown');
  // The run's steps and end, as the archive has them.
  const api = await (await fetch(given.line + '/api/handset/' + given.live.handset)).json();
  const session = api.sessions[api.sessions.length - 1];
  const runs = await (await fetch(given.line + '/api/runs?simulated=1&station=' + given.live.station)).json();
  const end = Date.parse(runs.runs[0].ended_at);
  let late = [];
  for (const s of session.steps) {
    if (s.phase !== 'main') continue;
    const at = Date.parse(s.started_at);
    // This step, or one after it, on the page within a second (or the
    // verdict, for a step that ended the run sooner).
    const shown = seen.find(([t, n]) => n >= s.number && t >= at - 50);
    const by = shown ? shown[0] : verdict ? verdict[0] : Infinity;
    if (by - at > 1000) late.push('step ' + s.number + ' after ' + (by - at) + ' ms');
  }
  check(seen.length > 0, 'live: the running station\'s steps were shown (' + seen.length + ' looks)');
  check(late.length === 0, 'live: every step within 1 s' + (late.length ? ' (' + late.join(', ') + ')' : ''));
  check(verdict !== null && verdict[0] - end <= 1000, 'live: the verdict within 1 s of the end (' + (verdict ? verdict[0] - end : '-') + ' ms)');
  page.done();
  await context.close();
}

(async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    await pages(browser);
    await shifted(browser);
    await escaping(browser);
    await token(browser);
    await live(browser);
  } catch (e) {
    failures++;
    console.log('FAILED: ' + (e && e.stack ? e.stack : e));
  } finally {
    await browser.close();
  }
  process.exit(Math.min(failures, 100));
})();
