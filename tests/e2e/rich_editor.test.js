// The reply editor in Chromium, worked with the keyboard and the mouse: every case of
// editor_cases.js, each sent, its plain text and HTML read from the send request. The desktop
// program's suite runs the same cases in WebKitGTK.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, noHarness, signInToSpace } from './support.js';
import { editorCases, editorMarkup, formFields, richSource } from './editor_cases.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const mail = '3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f';

const seed = (standin) => seedSalesAdmin(standin, {
  email_messages: [{
    id: mail, organization_id: org, team_id: sales, mailbox_id: box, subject: '报价', sender_name: 'Lee',
    sender_address: 'lee@client.example', received_at: '2026-12-01T08:00:00.000Z', body_preview: '请报价',
    processing_status: 'completed', ai_labels: [], handling_state: 'open',
  }],
  inbox_feed_rows: [{ email_id: mail, organization_id: org, team_id: sales, effective_display_state: 'todo' }],
});

function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
      VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');
    INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, received_at, body_text, created_at)
      VALUES ('${mail}', '${box}', 'INBOX', 1, 1, '报价', '${at}', '请报价', '${at}');`]);
}

// The X key names of the cases as Playwright names them.
const playwrightKey = (key) => key.replace(/ctrl\+/g, 'Control+').replace(/shift\+/g, 'Shift+').replace('Return', 'Enter');

test('the reply editor writes the same HTML and text as in the desktop program', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed,
    { mirror, browser: { viewport: { width: 1400, height: 900 } } });
  const sends = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === `/api/emails/${mail}/reply`)
      sends.push(formFields(request.postDataBuffer().toString('utf8'), request.headers()['content-type']));
  });

  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/inbox`);
  await page.locator(`[data-mail-id="${mail}"]`).click();
  await page.getByTestId('inbox-detail').getByRole('button', { name: '回复', exact: true }).first().click();
  const composer = page.getByRole('dialog', { name: '回复' });
  const editor = composer.getByTestId('reply-editor');
  await editor.waitFor();

  // What the paste case pastes: copied from the page itself, formatted, with a link.
  await composer.evaluate((dialog, html) => {
    const source = document.createElement('div');
    source.id = 'rich-source';
    source.innerHTML = html;
    dialog.appendChild(source);
    getSelection().selectAllChildren(source);
  }, richSource);
  await page.keyboard.press('Control+c');
  await composer.evaluate(() => document.getElementById('rich-source').remove());

  for (const [n, { name, steps, text, html }] of editorCases.entries()) {
    await editor.evaluate((element) => {
      element.innerHTML = '';
      element.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await editor.click();
    for (const step of steps) {
      if (step.type) await page.keyboard.type(step.type);
      else if (step.key) await page.keyboard.press(playwrightKey(step.key));
      else if (step.tool) await composer.getByRole('button', { name: step.tool, exact: true }).click();
      else if (step.paste) await page.keyboard.press('Control+v');
    }
    const answered = page.waitForResponse((r) => r.request().method() === 'POST' &&
      new URL(r.url()).pathname === `/api/emails/${mail}/reply`);
    await page.keyboard.press('Control+Enter');
    await answered;
    await composer.getByRole('button', { name: '发送回复' }).waitFor();
    assert.equal(sends.length, n + 1, name);
    // Chromium sends a form field's line breaks as CR LF, WebKitGTK as they are; the mail
    // built from them is the same.
    assert.equal(sends[n].content.replace(/\r\n/g, '\n'), text, name);
    assert.equal(editorMarkup(sends[n].html), html, name);
  }
  await page.screenshot({ path: join(artifacts, 'editor-chromium.png') });
  assert.deepEqual(pageErrors, []);
});
