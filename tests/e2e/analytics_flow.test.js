// Usage analytics as a new user's run produces it: the real page and back end in corvane-harness
// with shortened uploader periods, the gateway stand-in collecting. Signing in and opening the
// works page reach the stand-in's analytics-collect with the run's identity, analytics.db ends
// empty, and the server's switch turned off clears the queue and stops the reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { assertAccessible, control, noHarness, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, signInByCode, startWorld } from './world.js';

const collected = async (standin) => control(standin, 'GET', 'rows/standin_analytics_events');
const queued = (database) =>
  Number(execFileSync('sqlite3', [join(database, '..', 'analytics.db'), 'SELECT COUNT(*) FROM analytics_queue']).toString().trim());

function shell(analyticsEnabled) {
  return {
    success: true,
    data: {
      profileId: mia.profile,
      user: { name: 'Mia', email: mia.email },
      activeSpace: { id: sales, organizationId: org, spaceKind: 'team', chainRole: 'team_admin', name: 'Sales' },
      spaces: [{ id: sales, organizationId: org, name: 'Sales', relationship: 'joined' }],
      ...(analyticsEnabled === undefined ? {} : { analyticsEnabled }),
    },
  };
}

test('the run\'s usage events reach the gateway, and the server\'s switch stops them', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const { standin, harness, page, database } = await startWorld(
    t,
    async (standin) => {
      await seedSalesAdmin(standin);
      await control(standin, 'POST', 'scripts', { name: 'desktop-shell', sticky: true, reply: { body: shell() } });
    },
    { harnessArgs: ['--analytics-timings', '1,1'] },
  );
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, mia.email);
  await page.waitForURL((url) => url.pathname !== '/login');
  await page.goto(`${harness}/works`);
  await page.getByTestId('works-list').waitFor();
  await assertAccessible(page, 'analytics-works-zh');

  const rows = await until(async () => {
    const got = await collected(standin);
    return got.some((r) => r.event_name === 'feature_used') && got.length >= 4 ? got : null;
  });
  const names = rows.map((r) => r.event_name);
  for (const name of ['app_first_launch', 'app_session_started', 'login_succeeded', 'feature_used'])
    assert.ok(names.includes(name), `${name} in ${names}`);
  assert.deepEqual(rows.find((r) => r.event_name === 'feature_used').event.properties, { feature: 'works' });
  const installs = new Set(rows.map((r) => r.event.install_id));
  assert.equal(installs.size, 1);
  for (const row of rows) {
    assert.equal(row.event.os, 'linux');
    assert.equal(typeof row.event.session_id, 'string');
    assert.equal(row.via, 'token');
  }
  await until(() => queued(database) === 0);

  // The switch off, seen on the next shell read: nothing more is queued or sent.
  await control(standin, 'POST', 'scripts', { name: 'desktop-shell', sticky: true, reply: { body: shell(false) } });
  const read = await page.request.get(`${harness}/api/desktop/shell?fresh=1`, { headers: { Origin: harness, 'x-ui-lang': 'zh' } });
  assert.equal(read.status(), 200);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const before = (await collected(standin)).length;
  const invoked = await page.request.post(`${harness}/__shell/invoke`, {
    headers: { Origin: harness },
    data: { command: 'analytics_track', args: { name: 'billing_page_viewed', properties: { source: 'home' } } },
  });
  assert.equal(invoked.status(), 200, await invoked.text());
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.equal((await collected(standin)).length, before);
  assert.equal(queued(database), 0);
});
