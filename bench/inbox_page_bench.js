// The inbox page in headless Chromium against corvane-harness and the stand-in, with 2,000 mails
// loaded into the list: the time from a tab click to the first painted row of the new tab, and
// of one j step (key press to the next painted frame with the new selection). Targets: 200 ms
// and 16 ms. A benchmark, not a test: run it with `node bench/inbox_page_bench.js` after a debug
// build; it prints the medians, and one "bench:" line of figures that scripts/bench-report reads
// (CORVANE_HARNESS names the harness to use, as in the browser flows).
// target: inbox_page tab_switch_ms <= 200 ms
// target: inbox_page j_step_paint_ms <= 16 ms
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { control, launchBrowser, startHarness, startStandin } from '../tests/e2e/support.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const team = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const mails = 2100;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const scratch = mkdtempSync(join(tmpdir(), 'corvane-page-bench-'));
const standin = await startStandin();
const stops = [standin.stop];
try {
  await control(standin.address, 'POST', 'reset');
  await control(standin.address, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin.address, 'POST', 'seed', {
    memberships: [{ profile_id: ann.profile, organization_id: org, team_id: team, role: 'team_admin' }],
    rows: { organizations: [{ id: org, name: 'Org' }], teams: [{ id: team, organization_id: org, name: 'Sales', team_type: 'general' }] },
  });
  const rows = [];
  const facts = [];
  for (let i = 0; i < mails; i++) {
    const id = `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`;
    rows.push({ id, organization_id: org, team_id: team, subject: `Mail ${i + 1}`, received_at: new Date(Date.UTC(2026, 2, 1) - i * 60_000).toISOString() });
    facts.push({ email_id: id, organization_id: org, team_id: team, effective_display_state: i % 10 === 0 ? 'done' : 'todo' });
  }
  await control(standin.address, 'POST', 'rows/email_messages', rows);
  await control(standin.address, 'POST', 'rows/inbox_feed_rows', facts);

  const harness = await startHarness(scratch, standin.address);
  stops.push(harness.stop);
  const { context, page } = await launchBrowser(scratch, harness.address, { viewport: { width: 1400, height: 900 } });
  // The shared browser closes only at the end of a test file, and this script is none: closed
  // here, or node waits for it after the figures and the script never ends.
  stops.push(async () => {
    const browser = context.browser();
    await context.close();
    await browser?.close();
  });
  await page.goto(`${harness.address}/`);
  await control(standin.address, 'POST', 'login-codes', { email: ann.email, code: '123456' });
  await page.request.post(`${harness.address}/api/email-login/verify`, {
    headers: { Origin: harness.address },
    data: { email: ann.email, code: '123456' },
  });
  await page.request.post(`${harness.address}/api/context/space`, {
    headers: { Origin: harness.address },
    data: { spaceId: team },
  });
  await page.goto(`${harness.address}/inbox?tab=all`);
  await page.getByText('Mail 1', { exact: true }).waitFor().catch(async (error) => {
    await page.screenshot({ path: '/tmp/inb_e2e/bench-failure.png' });
    throw error;
  });
  const list = page.getByTestId('inbox-list');
  while ((await page.getByText('已加载全部').count()) === 0) {
    const before = await page.evaluate(() => document.querySelector('[data-testid=inbox-list] [role=grid]').style.height);
    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction((h) => document.querySelector('[data-testid=inbox-list] [role=grid]').style.height !== h || document.body.innerText.includes('已加载全部'), before);
  }

  const tabSwitches = [];
  for (let i = 0; i < 5; i++) {
    for (const [tab, first] of [['已完成', 'Mail 1'], ['全部', 'Mail 1']]) {
      const took = await page.evaluate(
        ([name, text]) =>
          new Promise((resolve) => {
            const start = performance.now();
            const tabButton = [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith(name));
            tabButton.click();
            const poll = () => {
              const row = document.querySelector('[data-testid=inbox-list] [data-mail-id]');
              if (row && row.textContent.includes(text) && tabButton.getAttribute('aria-selected') === 'true') {
                requestAnimationFrame(() => resolve(performance.now() - start));
              } else requestAnimationFrame(poll);
            };
            poll();
          }),
        [tab, first],
      );
      tabSwitches.push(took);
    }
  }
  // A j step: the key press to the committed selection (the row's aria-selected changed), and to
  // the frame painted after it.
  const commits = [];
  const paints = [];
  for (let i = 0; i < 20; i++) {
    const [commit, paint] = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const list = document.querySelector('[data-testid=inbox-list]');
          const start = performance.now();
          const observer = new MutationObserver(() => {
            const row = list.querySelector('[aria-selected=true][data-mail-id]');
            if (!row) return;
            observer.disconnect();
            const committed = performance.now() - start;
            requestAnimationFrame(() => resolve([committed, performance.now() - start]));
          });
          observer.observe(list, { attributes: true, subtree: true, attributeFilter: ['aria-selected'], childList: true });
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true }));
        }),
    );
    commits.push(commit);
    paints.push(paint);
  }
  console.log(`rows loaded: ${mails}`);
  console.log(`tab switch to first painted row: median ${median(tabSwitches).toFixed(1)} ms (target 200 ms)`);
  console.log(`one j step to the committed selection: median ${median(commits).toFixed(1)} ms, to the next painted frame ${median(paints).toFixed(1)} ms (target 16 ms)`);
  console.log(`bench: inbox_page tab_switch_ms=${median(tabSwitches)} j_step_commit_ms=${median(commits)} j_step_paint_ms=${median(paints)}`);
} finally {
  for (const stop of stops.reverse()) await stop();
  rmSync(scratch, { recursive: true, force: true });
}
