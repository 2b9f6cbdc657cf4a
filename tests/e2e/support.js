// What every browser flow shares: starting the gateway stand-in and corvane-harness as child
// processes on loopback, the stand-in's control API, and a headless Chromium that reaches only
// the harness. Paths come from the environment or the debug build.
import assert from 'node:assert/strict';
import { after } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { scaled } from './time_scale.js';

const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const root = join(here, '..', '..');
export const harnessBinary =
  process.env.CORVANE_HARNESS ?? join(root, 'build', 'debug', 'tests', 'harness', 'corvane-harness');
export const standinMain = join(root, 'tests', 'standin', 'dist', 'main.js');
export const artifacts = process.env.E2E_ARTIFACTS ?? join(root, 'build', 'e2e');
// The servers end by themselves after this long, should a flow not stop them. The longest flows
// take some six minutes on a small, busy machine.
export const lifetimeSeconds = 900;

// Starts a server process whose first stdout line is its address; stops it with SIGTERM (or
// kills it).
export async function startServer(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    const limit = scaled(30_000);
    const timer = setTimeout(() => reject(new Error(`${command} did not start within ${limit / 1000} s`)), limit);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended before it started (exit ${code})`));
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5_000).unref();
    });
  // As a crash or a power cut ends it: no chance to finish what it was doing.
  const kill = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGKILL');
    });
  // A line to the server's standard input (the mail servers tool reads commands there).
  const send = (line) => child.stdin.write(`${line}\n`);
  return { address, stop, kill, send };
}

export function startStandin() {
  return startServer(process.execPath, [standinMain, '--max-seconds', String(lifetimeSeconds)], {});
}

// A loopback server that only notes the paths asked of it (answering 404), to show what a page
// does or does not request: a browser context reaches it when launchBrowser's `reach` names it.
// It ends by itself after `lifetimeSeconds` and stops noting after 1,000 requests.
export async function watchLoopback() {
  const paths = [];
  const server = createServer((req, res) => {
    if (paths.length < 1000) paths.push(req.url ?? '');
    res.writeHead(404, { 'cache-control': 'no-store' }).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const stopper = setTimeout(() => server.close(), lifetimeSeconds * 1000);
  stopper.unref();
  const address = `http://127.0.0.1:${server.address().port}`;
  return {
    address,
    paths,
    stop: () => {
      clearTimeout(stopper);
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// The harness on a data folder of its own inside `scratch`, talking to the stand-in.
export function harnessEnvironment(scratch, standinAddress) {
  return {
    XDG_DATA_HOME: join(scratch, 'data'),
    XDG_STATE_HOME: join(scratch, 'state'),
    XDG_CONFIG_HOME: join(scratch, 'config'),
    XDG_CACHE_HOME: join(scratch, 'cache'),
    CORVANE_GATEWAY_URL: standinAddress,
    CORVANE_GATEWAY_PROJECT: 'corvane-test',
  };
}

// `env` adds variables, such as the mail test hooks of `mailHostsEnvironment`. Answers once the
// back end is ready: the harness prints its address before the back end has migrated the
// database, and its API answers 503 "starting" until then, for long on a busy machine.
export async function startHarness(scratch, standinAddress, env = {}, args = []) {
  const harness = await startServer(harnessBinary, ['--max-seconds', String(lifetimeSeconds), ...args], {
    ...harnessEnvironment(scratch, standinAddress),
    ...env,
  });
  try {
    // A connection the harness dropped while it starts is an answer not yet given, like the 503.
    await until(() => fetch(`${harness.address}/api/desktop/shell`).then((answer) => answer.status !== 503, () => false));
  } catch (error) {
    await harness.stop();
    throw error;
  }
  return harness;
}

export const mailServersTool =
  process.env.CORVANE_MAIL_SERVERS_TOOL ?? join(root, 'build', 'debug', 'tests', 'mail_servers_tool');

// A private Dovecot and aiosmtpd (tests/tools/mail_servers_tool.cpp) with one user. Answers the
// tool's description ({user, password, imapHost, imapsPort, smtpHost, smtpTlsPort, hosts, caFile,
// ...}) and `stop`. With `smtpMaxSize`, the SMTP server refuses larger messages with "552 5.3.4";
// `fill` names mail files or folders of them stored in the mailbox before it starts; `user` names
// the mailbox's user instead of the tool's own.
export async function startMailServers({ smtpMaxSize, fill = [], user } = {}) {
  const args = ['--max-seconds', String(lifetimeSeconds)];
  if (user) args.push('--user', user);
  if (smtpMaxSize) args.push('--smtp-max-size', String(smtpMaxSize));
  for (const path of fill) args.push('--fill', path);
  const { address, stop, send } = await startServer(mailServersTool, args, {});
  // `deliver(path)` puts that message into INBOX now, as new mail arriving.
  return { ...JSON.parse(address), stop, deliver: (path) => send(`deliver ${path}`) };
}

// The harness variables under which the mail servers' host names reach 127.0.0.1 and their
// certificates are checked against the test CA.
export function mailHostsEnvironment(servers) {
  return { CORVANE_HARNESS_MAIL_HOSTS: servers.hosts, CORVANE_HARNESS_CA_FILE: servers.caFile };
}

// Adds the mail servers' mailbox through the local API, as the mailboxes page does; answers the reply.
export async function connectMailServers(page, harness, servers) {
  const answer = await page.request.post(`${harness}/api/mailboxes/imap`, {
    headers: { Origin: harness, 'x-ui-lang': 'zh' },
    data: {
      email: servers.user, password: servers.password, host: servers.imapHost, port: servers.imapsPort, secure: true,
      smtpHost: servers.smtpHost, smtpPort: servers.smtpTlsPort, smtpSecurity: 'tls',
    },
  });
  const body = await answer.json();
  assert.equal(answer.status(), 200, JSON.stringify(body));
  return body;
}

export async function control(standin, method, path, body) {
  const response = await fetch(`${standin}/__standin/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  assert.ok(response.ok, `${method} ${path}: ${JSON.stringify(answer)}`);
  return answer;
}

// Chromium for every flow of this test file (node --test runs each file in a process of its own):
// started with the file's first flow and closed once its last has ended. Each flow gets a context
// of its own in it, with its own cookies, storage and cache, which is all a profile of its own
// gave it; starting the browser was a second or more of CPU per flow.
const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--no-first-run',
  '--disable-component-update',
  '--disable-sync',
  // A headless window still builds the omnibox's popup as a page of its own, a renderer that
  // costs some two seconds of CPU per browser and that no flow looks at.
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
];
let fileBrowser = null;
function browserOfThisFile() {
  if (fileBrowser === null) {
    const launched = chromium.launch({ executablePath: join(here, 'chromium-features.sh'), headless: true, args: chromiumArgs });
    fileBrowser = launched;
    // A browser that crashed or failed to start is started afresh by the next flow.
    launched.then(
      (browser) => browser.on('disconnected', () => { if (fileBrowser === launched) fileBrowser = null; }),
      () => { if (fileBrowser === launched) fileBrowser = null; },
    );
  }
  return fileBrowser;
}
// The proxy of one browser context, on loopback: a page reaches the servers its context names
// directly (they bypass the proxy), and any other address, loopback ones too, ends at the proxy,
// which drops the connection, so the page fails as an offline one would. The flow's own requests
// (page.request) go through the proxy as CONNECT tunnels, which it opens to the named servers
// only. A route that let each request through or aborted it had cost a round trip through this
// process and some 7 ms of CPU per request, over a thousand of them in a long flow.
async function startReachProxy(reach) {
  const allowed = new Set(reach);
  const tunnels = new Set();
  const proxy = createServer((req) => req.socket.destroy());
  proxy.on('connect', (req, client, head) => {
    if (!allowed.has(req.url)) return client.destroy();
    const [host, port] = [req.url.slice(0, req.url.lastIndexOf(':')), Number(req.url.slice(req.url.lastIndexOf(':') + 1))];
    const server = connect(port, host, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      server.write(head);
      server.pipe(client);
      client.pipe(server);
    });
    tunnels.add(server).add(client);
    for (const end of [server, client]) {
      end.on('error', () => { server.destroy(); client.destroy(); });
      end.on('close', () => { tunnels.delete(end); server.destroy(); client.destroy(); });
    }
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  proxy.unref();
  return {
    address: `http://127.0.0.1:${proxy.address().port}`,
    stop: () => {
      for (const end of tunnels) end.destroy();
      proxy.closeAllConnections();
      proxy.close();
    },
  };
}
after(async () => {
  const browser = await fileBrowser?.catch(() => null);
  await browser?.close();
});

// A headless Chromium context for one flow (`scratch` is the flow's folder, as before); its pages
// reach the harness, the servers `reach` names (their addresses) and data: URLs only. Closing the
// context ends the flow's browser.
export async function launchBrowser(scratch, harnessAddress, { locale = 'zh-CN', viewport = { width: 1200, height: 800 }, reach = [] } = {}) {
  const hosts = [harnessAddress, ...reach].map((address) => new URL(address).host);
  const proxy = await startReachProxy(hosts);
  const context = await (await browserOfThisFile()).newContext({ locale, viewport, proxy: { server: proxy.address, bypass: hosts.join(',') } });
  context.once('close', proxy.stop);
  const page = await context.newPage();
  // Generous: beside a busy build, the first load of the page has needed more than 15 s.
  page.setDefaultTimeout(scaled(60_000));
  return { context, page };
}

// Why a flow cannot run here (no harness built), or false.
export const noHarness = !existsSync(harnessBinary) && `no harness at ${harnessBinary}`;
export const noMailServers =
  noHarness || (!existsSync(mailServersTool) && `no mail servers tool at ${mailServersTool}`);

// A scratch folder for one flow and the list of what to undo when it ends: undone last first
// (the browser, the harness, the stand-in), the scratch folder at the very end.
export function flowScratch(t, prefix) {
  const scratch = mkdtempSync(join(tmpdir(), prefix));
  const cleanups = [() => rmSync(scratch, { recursive: true, force: true })];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  mkdirSync(artifacts, { recursive: true });
  return { scratch, cleanups };
}

// Signs `email` in through the local API with a code set on the stand-in, as the page's sign-in
// does, and enters the space `spaceId`.
export async function signInToSpace(page, harness, standin, email, spaceId) {
  await control(standin, 'POST', 'login-codes', { email, code: '123456' });
  const answer = await page.request.post(`${harness}/api/email-login/verify`, {
    headers: { Origin: harness, 'x-ui-lang': 'zh' },
    data: { email, code: '123456' },
  });
  assert.equal(answer.status(), 200, await answer.text());
  await enterSpace(page, harness, spaceId);
}

// Makes `spaceId` the active space of the signed-in user, as the page's space switch does.
export async function enterSpace(page, harness, spaceId) {
  const entered = await page.request.post(`${harness}/api/context/space`, {
    headers: { Origin: harness, 'x-ui-lang': 'zh' },
    data: { spaceId },
  });
  assert.equal(entered.status(), 200, await entered.text());
}

// Notes, by the page's clock, when each key reached the search field `box` and what it held
// after it. A search field applies its text after a 300 ms pause, and a busy machine can space
// typed keys that far apart, so a search of a shorter text is right after such a pause only.
export async function noteTyping(box) {
  await box.evaluate((field) => {
    window.typedKeys = [];
    field.addEventListener('input', () => window.typedKeys.push({ at: performance.now(), value: field.value }));
  });
}

// What `noteTyping` saw: every key (`typed`) and the texts (trimmed) that a full pause followed.
export async function typedPauses(page, pauseMs = 295) {
  const typed = await page.evaluate(() => window.typedKeys);
  const paused = typed.slice(0, -1).filter((key, i) => typed[i + 1].at - key.at >= pauseMs).map((key) => key.value.trim());
  return { typed, paused };
}

// The first truthy value of `probe` (which may answer a promise), asked every 100 ms for at most
// 30 s on an idle machine (stretched by the time scale).
export async function until(probe) {
  const limit = scaled(30_000);
  for (const end = Date.now() + limit; ; ) {
    const value = await probe();
    if (value) return value;
    if (Date.now() >= end) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`waited ${limit / 1000} s in vain`);
}

export const updateFeedMain = join(root, 'tests', 'standin', 'dist', 'update_feed_main.js');

// An update feed as the updater tests use it, in `scratch`: a test CA and a certificate for
// 127.0.0.1 (openssl), a minisign key pair, the feed host (update_feed.ts) serving the folder,
// and `release(version, size, notes)` that signs a package of that version and puts it on the
// stable channel. Answers {address, caFile, publicKey, release, mode, stop}; the harness takes
// `--updater-key publicKey --updater-ca caFile` and CORVANE_UPDATE_URL = address.
// `installableRelease` makes a real package for `update_install` (give the harness
// `--install-root`).
export async function startUpdateFeed(scratch) {
  const dir = join(scratch, 'feed');
  const root = join(dir, 'root');
  mkdirSync(join(root, 'stable'), { recursive: true });
  const run = (command, args) => execFileSync(command, args, { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Corvane update test CA']);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'host.key', '-out', 'host.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', ['x509', '-req', '-in', 'host.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'host.pem', '-days', '2', '-extfile', 'ext.cnf']);
  run('minisign', ['-G', '-W', '-p', 'test.pub', '-s', 'test.key']);
  const host = await startServer(process.execPath, [updateFeedMain, '--root', root, '--cert', join(dir, 'host.pem'), '--key', join(dir, 'host.key'), '--max-seconds', String(lifetimeSeconds)], {});
  const ca = readFileSync(join(dir, 'ca.pem'));
  // The control routes, over HTTPS with the test CA.
  const feedControl = (method, path, body) =>
    new Promise((resolve, reject) => {
      const call = httpsRequest(`${host.address}/__feed/${path}`, { method, ca, headers: { 'content-type': 'application/json' } }, (answer) => {
        let text = '';
        answer.on('data', (piece) => (text += piece));
        answer.on('end', () => (answer.statusCode < 300 ? resolve(JSON.parse(text)) : reject(new Error(text))));
      });
      call.on('error', reject);
      call.end(body === undefined ? undefined : JSON.stringify(body));
    });
  const release = (version, size = 64 * 1024, notes = null) => {
    const name = `corvane-${version}-linux-x86_64.tar.zst`;
    writeFileSync(join(root, name), Buffer.alloc(size, version));
    run('minisign', ['-S', '-s', 'test.key', '-m', join(root, name), '-x', join(dir, 'out.minisig'), '-t', `timestamp:1\tfile:${name}\tversion:${version}`]);
    const signature = readFileSync(join(dir, 'out.minisig')).toString('base64');
    const feed = { version, platforms: { 'linux-x86_64': { url: `${host.address}/${name}`, signature } } };
    if (notes !== null) feed.notes = notes;
    writeFileSync(join(root, 'stable', 'linux-x86_64.json'), JSON.stringify(feed));
    return name;
  };
  // A release the installer can really install, packed and signed by scripts/package-update:
  // its `corvane` answers --print-version with `printed` and exits with `status`.
  const installableRelease = (version, { printed = version, status = 0 } = {}) => {
    const program = join(dir, `program-${version}`);
    mkdirSync(program, { recursive: true });
    writeFileSync(join(program, 'corvane'), `#!/bin/sh\n[ "$1" = --print-version ] && { echo '${printed}'; exit ${status}; }\nexit 0\n`, { mode: 0o755 });
    writeFileSync(join(program, 'corvane-extract'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    run(join(here, '..', '..', 'scripts', 'package-update'), ['--version', version, '--program', program, '--secret-key', join(dir, 'test.key'), '--out', root, '--url-base', host.address]);
    return `corvane-${version}-linux-x86_64.tar.zst`;
  };
  return {
    address: host.address,
    caFile: join(dir, 'ca.pem'),
    installableRelease,
    publicKey: readFileSync(join(dir, 'test.pub')).toString('base64'),
    release,
    control: feedControl,
    stop: host.stop,
  };
}

// The texts of the page (visible text, titles, labels and placeholders) that hold Han characters
// once every piece of the user's own data (subjects, names, labels, bodies) is taken out: what an
// English page must never show.
export async function hanOutsideData(page, data) {
  const texts = await page.evaluate(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent && parent.closest('script, style, iframe, [hidden]')) continue;
      if (node.textContent.trim() !== '') found.push(node.textContent);
    }
    for (const element of document.body.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const attribute of ['title', 'aria-label', 'placeholder']) {
        const value = element.getAttribute(attribute);
        if (value) found.push(value);
      }
    }
    return found;
  });
  const pieces = [...data].filter((d) => d !== '').sort((a, b) => b.length - a.length);
  const han = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/u;
  return texts.filter((text) => {
    let rest = text;
    for (const piece of pieces) rest = rest.split(piece).join(' ');
    return han.test(rest);
  });
}

// Checks the page as it stands with axe-core and fails on every serious or critical violation,
// naming the rule, the elements and what is wrong with them. `where` names the view in the
// message. The mail body's frame runs no script, so axe looks at the page only, not into frames.
// axe waits on the page's timers: under a paused page clock (`pausedClock`), the clock is moved a
// millisecond at a time until it is done.
export async function assertAccessible(page, where, { pausedClock = false } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  const run = page.evaluate(async () => {
    // A rule that names its impact gives each of its violations that impact, so a rule of minor or
    // moderate impact can fail nothing here. Not running those (landmarks, regions, heading order
    // and the like) halves the time of a check and leaves its verdict as it was.
    const rules = {};
    for (const rule of window.axe._audit.rules) {
      if (rule.impact === 'minor' || rule.impact === 'moderate') rules[rule.id] = { enabled: false };
    }
    const result = await window.axe.run(document, { iframes: false, resultTypes: ['violations'], rules });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({
        rule: v.id,
        impact: v.impact,
        nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(' ')} ${n.html.slice(0, 200)}: ${n.failureSummary.replace(/\s+/g, ' ')}`),
      }));
  });
  if (pausedClock) {
    let running = true;
    run.then(() => { running = false; }, () => { running = false; });
    while (running) await page.clock.runFor(1);
  }
  const violations = await run;
  assert.deepEqual(violations, [], `${where}: ${JSON.stringify(violations, null, 1)}`);
}

// The labels of shown buttons (and links styled as buttons) whose text runs onto a second line: a
// text of its own that the layout broke, not a button that stacks two texts on purpose.
export async function wrappedButtons(page) {
  return page.evaluate(() => {
    const wrapped = [];
    for (const button of document.querySelectorAll('button, [role="button"], [role="tab"], a.rounded-lg')) {
      if (button.getClientRects().length === 0) continue;
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.textContent.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top);
        if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > 4) {
          wrapped.push(button.textContent.trim());
          break;
        }
      }
    }
    return wrapped;
  });
}

// The cells of `table` (a locator) that the layout squeezed: narrower than `minWidth` pixels and
// with a text of theirs broken onto more than one line, as in a table pressed into its box until
// its words stand one under another (a cell that stacks two texts on purpose is not).
export async function squeezedColumns(table, minWidth = 96) {
  return table.evaluate((element, least) => {
    const broken = (cell) => {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.textContent.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) return true;
      }
      return false;
    };
    return [...element.querySelectorAll('th, td')]
      .filter((cell) => cell.getBoundingClientRect().width < least && broken(cell))
      .map((cell) => cell.textContent.trim());
  }, minWidth);
}

// Puts a message into the user's INBOX over IMAP (implicit TLS, the test CA) and answers its
// UIDVALIDITY and UID from the server's APPENDUID.
export async function appendToInbox(servers, raw) {
  const socket = tls.connect({
    host: '127.0.0.1',
    port: servers.imapsPort,
    servername: servers.imapHost,
    ca: readFileSync(servers.caFile),
  });
  let received = '';
  socket.on('data', (chunk) => {
    received += chunk.toString('latin1');
  });
  const waitFor = (pattern) =>
    until(() => {
      const found = received.match(pattern);
      if (found) received = received.slice(found.index + found[0].length);
      return found;
    });
  try {
    await waitFor(/^\* OK[^\r\n]*\r\n/m);
    socket.write(`a1 LOGIN "${servers.user}" "${servers.password}"\r\n`);
    await waitFor(/^a1 OK[^\r\n]*\r\n/m);
    socket.write(`a2 APPEND INBOX {${raw.length}}\r\n`);
    await waitFor(/^\+[^\r\n]*\r\n/m);
    socket.write(raw);
    socket.write('\r\n');
    const done = await waitFor(/^a2 (OK|NO|BAD)([^\r\n]*)\r\n/m);
    assert.equal(done[1], 'OK', done[0]);
    const uid = done[2].match(/APPENDUID (\d+) (\d+)/);
    assert.ok(uid, done[0]);
    socket.write('a3 LOGOUT\r\n');
    return { validity: uid[1], uid: uid[2] };
  } finally {
    socket.end();
  }
}
