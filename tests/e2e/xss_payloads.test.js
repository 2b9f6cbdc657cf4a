// Every line of the public XSS payload list, cleaned as received mail and loaded into headless
// Chromium as an ordinary page (scripts allowed, so the test sees what the sanitiser lets
// through), runs no script. The page records script execution four ways: a report-only content
// security policy that reports every script outside the page's own nonce (inline handlers,
// javascript: URLs, script elements), stubs of alert/confirm/prompt/print, dialogs and
// navigations seen by the browser, and a scan of the parsed document for handler attributes,
// script URLs and elements that can carry script. Requests for anything but the test page are
// aborted and recorded, so nothing leaves the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const payloadFile = join(root, 'tests', 'fixtures', 'xss-payloadbox', 'xss-payload-list.txt');
// Our own cases of style sheets and pictures that would fetch something when a mail is opened.
const requestFile = join(root, 'tests', 'fixtures', 'css-requests', 'css-request-list.txt');
const cli = process.env.SANITIZE_CLI ?? join(root, 'build', 'debug', 'tests', 'sanitize_cli');
const chunkSize = 400;
const serverLifetimeMs = 10 * 60 * 1000;
const maxRequests = 1000;

const recorder = `
window.__findings = [];
const note = (kind, detail) => window.__findings.push({ kind, detail: String(detail).slice(0, 200) });
for (const name of ['alert', 'confirm', 'prompt', 'print']) {
  window[name] = (...args) => note(name, args.join(' '));
}
document.addEventListener('securitypolicyviolation', (e) =>
  note('csp', e.violatedDirective + ' ' + e.blockedURI + ' ' + (e.sample || '')));
window.__scan = () => {
  const bad = ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'base',
               'meta', 'link', 'svg', 'math', 'template', 'input', 'button', 'textarea', 'select'];
  for (const el of document.querySelectorAll('.payload *')) {
    const tag = el.localName;
    if (bad.includes(tag)) note('element', tag);
    for (const attr of el.attributes) {
      const name = attr.name.toLowerCase();
      const value = attr.value.replace(/[\\u0000-\\u0020]/g, '').toLowerCase();
      if (name.startsWith('on')) note('handler', name + '=' + attr.value);
      if (/^(javascript|vbscript|livescript):/.test(value)) note('script-url', name + '=' + attr.value);
      if (['href', 'action', 'formaction', 'srcdoc', 'data'].includes(name) && value.startsWith('data:')) {
        note('data-url', name + '=' + attr.value);
      }
    }
  }
  return window.__findings;
};`;

function page(nonce, fragments) {
  const body = fragments.map((f) => `<div class="payload" data-i="${f.index}">${f.html}</div>`).join('\n');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><script nonce="${nonce}">${recorder}</script>` +
    `</head><body>\n${body}\n</body></html>`;
}

function startServer(pages) {
  let requests = 0;
  const server = createServer((req, res) => {
    requests += 1;
    const match = /^\/page\/(\d+)$/.exec(req.url ?? '');
    if (requests > maxRequests || !match || !pages.has(Number(match[1]))) {
      res.writeHead(404).end();
      return;
    }
    const { nonce, html } = pages.get(Number(match[1]));
    res.writeHead(200, {
      'content-type': 'text/html; charset=utf-8',
      'content-security-policy-report-only': `script-src 'nonce-${nonce}'; object-src 'none'`,
      'cache-control': 'no-store',
    });
    res.end(html);
  });
  const stopper = setTimeout(() => server.close(), serverLifetimeMs);
  stopper.unref();
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port, stopper }));
  });
}

async function withBrowser(fn) {
  const profile = mkdtempSync(join(tmpdir(), 'corvane-xss-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--no-first-run', '--disable-component-update', '--disable-sync',
           '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  try {
    return await fn(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

// Loads each page and answers the findings per page: recorder entries, dialogs, navigations away
// from the page, and requests that were not for the page itself.
async function findingsOf(context, port, pageCount) {
  const origin = `http://127.0.0.1:${port}`;
  const outside = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/page/')) return route.continue();
    outside.push(url.slice(0, 200));
    return route.abort();
  });
  const results = [];
  for (let n = 0; n < pageCount; n += 1) {
    const tab = await context.newPage();
    const events = [];
    tab.on('dialog', (d) => { events.push({ kind: 'dialog', detail: d.message() }); d.dismiss().catch(() => {}); });
    tab.on('framenavigated', (f) => {
      if (f === tab.mainFrame() && !f.url().startsWith(`${origin}/page/${n}`)) {
        events.push({ kind: 'navigation', detail: f.url() });
      }
    });
    await tab.goto(`${origin}/page/${n}`, { waitUntil: 'load', timeout: 60000 });
    await tab.waitForTimeout(300);
    const found = await tab.evaluate(() => window.__scan());
    results.push([...found, ...events]);
    await tab.close();
  }
  return { results, outside };
}

test('the XSS payload list, sanitised as received mail, runs no script in Chromium', { timeout: 900000 }, async () => {
  assert.ok(existsSync(cli), `build the sanitiser helper first: ${cli}`);
  const listed = readFileSync(payloadFile, 'utf8').split('\n').filter((l) => l.trim() !== '');
  assert.ok(listed.length > 6000);
  const lines = [...listed, ...readFileSync(requestFile, 'utf8').split('\n').filter((l) => l.trim() !== '')];
  const cleaned = execFileSync(cli, { input: lines.join('\n') + '\n', maxBuffer: 256 << 20 })
    .toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(cleaned.length, lines.length);

  const fragments = cleaned.map((html, index) => ({ index, html })).filter((f) => f.html !== null);
  const pages = new Map();
  // Page 0 is the control: raw payloads the recorder must catch.
  pages.set(0, { nonce: randomBytes(16).toString('hex'), html: '' });
  pages.get(0).html = page(pages.get(0).nonce, [
    { index: -1, html: '<img src="data:," onerror="alert(1)">' },
    { index: -2, html: '<a href="javascript:alert(2)">x</a>' },
    { index: -3, html: '<style>.payload p{background:url(http://tracker.example/control.png)}</style><p>x</p>' },
  ]);
  for (let i = 0; i < fragments.length; i += chunkSize) {
    const nonce = randomBytes(16).toString('hex');
    pages.set(pages.size, { nonce, html: page(nonce, fragments.slice(i, i + chunkSize)) });
  }

  const { server, port, stopper } = await startServer(pages);
  try {
    const { results, outside } = await withBrowser((context) => findingsOf(context, port, pages.size));
    const control = results[0];
    assert.ok(control.some((f) => f.kind === 'alert' || f.kind === 'csp'), 'the recorder sees a script run');
    assert.ok(control.some((f) => f.kind === 'handler') && control.some((f) => f.kind === 'script-url'));
    const findings = results.slice(1).flat();
    assert.deepEqual(findings, [], 'script-capable content got through the sanitiser');
    // The control page's style sheet was seen asking for its picture; nothing the sanitiser let
    // through asks for anything but the program's image scheme or inline data.
    assert.ok(outside.some((url) => url.endsWith('/control.png')), 'the route sees style sheet requests');
    const leaks = outside.filter((url) => !url.endsWith('/control.png') && !/^(corvane-img:|data:|blob:)/.test(url));
    assert.deepEqual(leaks, [], 'a cleaned mail asked for something outside the image scheme');
  } finally {
    clearTimeout(stopper);
    server.close();
  }
});
