// A flow's pages reach the harness and the servers the flow names, and nothing else: not another
// server on loopback (the stand-in, a mail server), not the outside world; and the flow's own
// requests through the page's context (page.request) reach the same servers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createServer } from 'node:http';
import { flowScratch, launchBrowser, watchLoopback } from './support.js';

test('a page reaches the harness and the named servers only', async (t) => {
  const { scratch, cleanups } = flowScratch(t, 'corvane-reach-');
  const named = await watchLoopback();
  const other = await watchLoopback();
  cleanups.push(named.stop, other.stop);
  // In the harness's place: a page and an answer on one path.
  const harness = createServer((req, res) =>
    req.url === '/api/ping' ? res.writeHead(200, { 'content-type': 'application/json' }).end('{"pong":true}')
      : res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>reach</title>'));
  await new Promise((resolve) => harness.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => harness.close(resolve)));
  const address = `http://127.0.0.1:${harness.address().port}`;
  const { context, page } = await launchBrowser(scratch, address, { reach: [named.address] });
  cleanups.push(() => context.close());

  await page.goto(`${address}/`);
  const tried = await page.evaluate(async (targets) => {
    const outcome = {};
    for (const [name, url] of Object.entries(targets)) {
      // no-cors: a cross-origin answer counts as reached, whatever its headers.
      outcome[name] = await fetch(url, { mode: name === 'harness' ? 'same-origin' : 'no-cors' }).then(() => 'reached', () => 'failed');
    }
    return outcome;
  }, { harness: `${address}/api/ping`, named: `${named.address}/named`, other: `${other.address}/other`, outside: 'http://example.com/outside' });
  assert.deepEqual(tried, { harness: 'reached', named: 'reached', other: 'failed', outside: 'failed' });
  // The flow's own requests through the context reach the same servers.
  assert.deepEqual(await (await page.request.get(`${address}/api/ping`)).json(), { pong: true });
  assert.equal((await page.request.get(`${named.address}/by-flow`)).status(), 404);
  await assert.rejects(page.request.get(`${other.address}/by-flow`));
  await assert.rejects(page.request.get('http://example.com/by-flow'));
  assert.deepEqual(named.paths, ['/named', '/by-flow']);
  assert.deepEqual(other.paths, []);
  // A data: URL needs no server.
  assert.equal(await page.evaluate(() => fetch('data:text/plain,here').then((answer) => answer.text())), 'here');
});
