// The flows' browser turns off what no flow looks at without losing what Playwright turns off:
// Chromium heeds only the last --disable-features, so the launcher joins them into one.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';
import { flowScratch, launchBrowser } from './support.js';

// The command lines of this process's descendants.
function descendants() {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {} // ended meanwhile
  }
  const mine = (pid) => { for (let up = pid; up && up !== '1'; up = parent.get(up)) if (up === String(process.pid)) return true; return false; };
  return [...parent.keys()].filter((pid) => pid !== String(process.pid) && mine(pid)).flatMap((pid) => {
    try { return [readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ')]; } catch { return []; }
  });
}

test("the browser's renderers carry Playwright's disabled features and the flows' own", async (t) => {
  const { scratch, cleanups } = flowScratch(t, 'corvane-features-');
  const { context, page } = await launchBrowser(scratch, 'http://127.0.0.1:9');
  cleanups.push(() => context.close());
  await page.setContent('<p>here</p>');
  const renderers = descendants().filter((line) => line.includes('--type=renderer'));
  assert.ok(renderers.length > 0);
  for (const line of renderers) {
    const disabled = line.match(/--disable-features=(\S*)/)[1].split(',');
    // One of Playwright's own (other sites' storage kept apart would change what a page sees) and the flows' one.
    assert.ok(disabled.includes('ThirdPartyStoragePartitioning') && disabled.includes('WebUIOmniboxPopup'), line);
    assert.ok(!line.includes('--top-chrome-webui'), line);
  }
});
