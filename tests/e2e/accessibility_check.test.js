// The accessibility check the flows share runs only the axe rules that can fail it: on a page with
// faults of every impact it must name exactly the serious and critical ones a full axe run finds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertAccessible, flowScratch, launchBrowser } from './support.js';

const faulty = `<!doctype html><html lang="en"><head><title>faults</title></head><body>
  <h1>Title</h1><h4>skipped levels</h4><h2></h2>
  <img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
  <button></button>
  <p style="color:#bbb;background:#fff">pale text</p>
  <div role="button">no name</div>
  <ul><div>not an item</div></ul>
</body></html>`;

test('the shared accessibility check fails on exactly the serious and critical faults', async (t) => {
  const { scratch, cleanups } = flowScratch(t, 'corvane-axe-');
  const { context, page } = await launchBrowser(scratch, 'http://127.0.0.1:9');
  cleanups.push(() => context.close());
  await page.setContent(faulty);

  let named = [];
  await assert.rejects(assertAccessible(page, 'faults'), (error) => {
    named = [...new Set([...error.message.matchAll(/"rule": "([^"]+)"/g)].map((found) => found[1]))];
    return true;
  });
  const all = await page.evaluate(async () => (await window.axe.run(document, { iframes: false, resultTypes: ['violations'] })).violations);
  const failing = all.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id).sort();
  // The page holds faults of every impact, so the equality says something.
  assert.ok(all.some((v) => v.impact === 'minor' || v.impact === 'moderate'), JSON.stringify(all.map((v) => [v.id, v.impact])));
  assert.ok(failing.length >= 3, JSON.stringify(failing));
  assert.deepEqual(named.sort(), failing);
});
