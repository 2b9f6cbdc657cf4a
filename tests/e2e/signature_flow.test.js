// The signature editor as a new team admin meets it: the real page and back end in
// corvane-harness and the gateway stand-in behind them, with one team mailbox. Ann types her
// signature (one save follows when she stops typing), makes a word bold, links another and
// inserts a picture, reloads and finds it all in the editor and the preview. A row another client
// stored with a script, an image with an onerror attribute, a "javascript:" link and more renders
// inert for her and, after she signs out, read-only for Mia, a plain member. Screenshots of the
// editor with its preview in both languages and of the read-only view go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, control, noHarness, signInByCode, startWorld } from './world.js';
import { assertAccessible, until } from './support.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162', name: 'Ann' };
const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273', name: 'Mia' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const mailbox = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const address = 'sales@example.com';

// Every way in that the page must shut: each one, if it ran, would call `window.__ran`.
const hostile = [
  '<p>Mia Chen<script>window.__ran("script")</script></p>',
  '<img src="nowhere.png" onerror="window.__ran(\'img onerror\')">',
  '<p><a href="javascript:window.__ran(\'link\')">Website</a></p>',
  '<div onclick="window.__ran(\'onclick\')" style="background:url(javascript:1)">Call us</div>',
  '<iframe srcdoc="<script>parent.__ran(\'iframe\')</script>"></iframe>',
  '<svg><image href="x" onerror="window.__ran(\'svg\')"></image></svg>',
  '<form action="javascript:window.__ran(\'form\')"><button>Send</button></form>',
  '<img src="sig-image:00000000-0000-4000-8000-000000000001" onerror="window.__ran(\'unknown image\')">',
].join('');

function seed(signature) {
  return async (standin) => {
    for (const user of [ann, mia]) {
      await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.name });
    }
    await control(standin, 'POST', 'seed', {
      memberships: [
        { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' },
        { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'member' },
      ],
      rows: {
        organizations: [{ id: org, name: 'Org' }],
        teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
        // Mia manages the account, so the mailbox pages are hers to open, but not the team's
        // mailboxes: she reads their signature and may not change it.
        organization_members: [{ organization_id: org, profile_id: mia.profile, role: 'admin', status: 'active' }],
      },
    });
    await control(standin, 'POST', 'rows/mailbox_connections', [
      {
        id: mailbox, organization_id: org, team_id: sales, email: address, provider: 'imap', status: 'connected',
        last_synced_at: '2026-03-01T08:00:00.000Z', created_at: '2026-01-01T00:00:00.000Z',
        settings: { host: 'imap.example.com', port: 993, secure: true, smtpHost: 'smtp.example.com', smtpPort: 465, smtpSecurity: 'tls' },
      },
    ]);
    if (signature !== undefined) {
      await control(standin, 'POST', 'rows/mailbox_signatures', [
        { organization_id: org, mailbox_email: address, html: signature, images: [], updated_by: mia.profile },
      ]);
    }
  };
}

// Signs in by code from the sign-in page and enters the team space (a first sign-in lands in
// the personal space the back end makes for a new account).
async function signInToSales(world, user) {
  const { page, harness, standin } = world;
  await signInByCode(page, standin, user.email);
  await page.getByRole('button', { name: '账号菜单' }).getByText(user.name).waitFor();
  const entered = await page.request.post(`${harness}/api/context/space`, {
    headers: { Origin: harness, 'x-ui-lang': 'zh' },
    data: { spaceId: sales },
  });
  assert.equal(entered.status(), 200, await entered.text());
}

async function signedInOnTheSignaturePage(world, user) {
  const { page, harness } = world;
  await page.goto(`${harness}/mailboxes/${mailbox}/signature`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSales(world, user);
  await page.goto(`${harness}/mailboxes/${mailbox}/signature`);
  await page.getByTestId('signature-page').getByText(`用 ${address} 回复、转发时自动附上`).waitFor();
}

// A small PNG drawn by the browser itself.
async function logoPng(page) {
  const base64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 48;
    const context = canvas.getContext('2d');
    context.fillStyle = '#047857';
    context.fillRect(0, 0, 160, 48);
    context.fillStyle = '#ffffff';
    context.font = '24px sans-serif';
    context.fillText('Sales', 40, 32);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  return Buffer.from(base64, 'base64');
}

async function storedSignature(standin) {
  const rows = await control(standin, 'GET', 'rows/mailbox_signatures');
  assert.equal(rows.length, 1);
  return rows[0];
}

test('a team admin writes a signature with bold, a link and a picture, and finds it after a reload', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed(undefined), { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin } = world;
  const puts = [];
  page.on('request', (request) => {
    if (request.method() === 'PUT' && new URL(request.url()).pathname === `/api/mailboxes/${mailbox}/signature`) {
      puts.push({ at: Date.now(), html: JSON.parse(request.postData()).html });
    }
  });
  await signedInOnTheSignaturePage(world, ann);
  const editor = page.getByTestId('signature-editor');
  const status = page.getByTestId('save-status');
  const preview = page.getByRole('region', { name: '对方收到的样子' });
  await preview.getByText('还没有签名，发出的信只带 Sent by。').waitFor();

  // Typing: nothing is sent while the keys come, one save when they stop.
  await editor.click();
  await editor.pressSequentially('Ann Lee, Sales', { delay: 40 });
  const typed = Date.now();
  await status.getByText('有修改，稍后自动保存').waitFor();
  await status.getByText('已自动保存').waitFor();
  await page.waitForTimeout(2_000);
  assert.equal(puts.length, 1, JSON.stringify(puts));
  assert.ok(puts[0].at - typed >= 1_000, `the save waited for the typing to stop (${puts[0].at - typed} ms)`);
  assert.equal(puts[0].html, 'Ann Lee, Sales');
  await preview.getByText('Ann Lee, Sales').waitFor();

  // Bold: the last word, selected with the keyboard.
  for (let i = 0; i < 'Sales'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.getByRole('button', { name: '加粗' }).click();
  await editor.locator('b', { hasText: 'Sales' }).waitFor();

  // A link on a new word, typed after bold is switched off again.
  await page.keyboard.press('End');
  await page.getByRole('button', { name: '加粗' }).click();
  await page.keyboard.type(' · Website');
  for (let i = 0; i < 'Website'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.getByRole('button', { name: '链接' }).click();
  await page.getByLabel('链接地址').fill('corvane.test/sales');
  await page.getByLabel('链接地址').press('Enter');
  await editor.locator('a[href="https://corvane.test/sales"]', { hasText: 'Website' }).waitFor();

  // The picture goes up while the link's save may still be on its way: the upload waits for it,
  // so the picture is not dropped by an older text reaching the gateway last.

  // A picture on a line of its own.
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: '插入图片' }).click();
  await (await chooser).setFiles({ name: 'logo.png', mimeType: 'image/png', buffer: await logoPng(page) });
  await editor.locator('img[data-signature-image]').waitFor();
  await preview.locator('img[data-signature-image]').waitFor();
  await status.getByText('已自动保存').waitFor();
  await page.waitForTimeout(2_000);
  await status.getByText('已自动保存').waitFor();

  // On a loaded machine the picture's save can still be on its way after the status read.
  const stored = await until(async () => {
    const row = await storedSignature(standin);
    return /<img /.test(row.html) ? row : null;
  });
  assert.match(stored.html, /^Ann Lee, <b>Sales<\/b>(?: |&nbsp;)· <a href="https:\/\/corvane\.test\/sales"[^>]*>Website<\/a>/);
  assert.match(stored.html, /<\/a>.*<img src="sig-image:[0-9a-f-]{36}"[^>]*>/);
  assert.equal(stored.images.length, 1);

  // After a reload the editor and the preview show what was saved.
  await page.reload();
  for (const where of [editor, page.getByTestId('signature-preview')]) {
    await where.locator('b', { hasText: 'Sales' }).waitFor();
    await where.locator('a[href="https://corvane.test/sales"]', { hasText: 'Website' }).waitFor();
    assert.match(await where.locator('img').getAttribute('src'), /^data:image\/png;base64,/);
  }
  await page.getByText('图片 1/3 张').waitFor();
  await page.screenshot({ path: join(artifacts, 'signature-editor-zh.png'), fullPage: true });
  await assertAccessible(page, 'signature-editor-zh');

  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  // The change of language keeps the editor as it was, picture count included.
  await page.getByRole('region', { name: 'What recipients see' }).locator('b', { hasText: 'Sales' }).waitFor();
  await page.getByText('Images 1/3').waitFor();
  await editor.locator('a[href="https://corvane.test/sales"]', { hasText: 'Website' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'signature-editor-en.png'), fullPage: true });
  await assertAccessible(page, 'signature-editor-en');
  assert.deepEqual(world.pageErrors, []);
});

test('a stored hostile signature renders inert, for an admin and read-only for a member', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed(hostile), { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, harness, standin } = world;
  const ran = [];
  await page.exposeFunction('__ran', (what) => ran.push(what));
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });

  const inert = async (label) => {
    const editor = page.getByTestId('signature-editor');
    const preview = page.getByTestId('signature-preview');
    for (const where of [editor, preview]) {
      await where.getByText('Mia Chen').waitFor();
      assert.equal(await where.locator('script, iframe, svg, img, form, button, [style]').count(), 0, label);
      assert.equal(await where.locator('a').count(), 0, `${label}: the javascript: link keeps only its text`);
      const attributes = await where.locator('*').evaluateAll((all) =>
        all.flatMap((element) => Array.from(element.attributes, (a) => a.name)));
      assert.deepEqual(attributes.filter((name) => name.startsWith('on')), [], label);
    }
    // Clicking what used to be the link and the clickable block neither runs nor navigates.
    const before = page.url();
    await preview.getByText('Website').click();
    await preview.getByText('Call us').click();
    await page.waitForTimeout(500);
    assert.equal(page.url(), before, label);
    assert.deepEqual(ran, [], label);
    assert.deepEqual(dialogs, [], label);
  };

  await signedInOnTheSignaturePage(world, ann);
  await page.getByRole('toolbar').waitFor();
  await inert('admin');
  const untouched = await storedSignature(standin);
  assert.equal(untouched.html, hostile, 'opening the page writes nothing');

  // Mia, who is no mailbox administrator of the team, reads the same signature without toolbar
  // or save status.
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('menuitem', { name: '退出登录' }).click();
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSales(world, mia);
  await page.goto(`${harness}/mailboxes/${mailbox}/signature`);
  await page.getByText('只有邮箱管理员可以修改').waitFor();
  await inert('member');
  assert.equal(await page.getByRole('toolbar').count(), 0);
  assert.equal(await page.getByTestId('save-status').count(), 0);
  assert.equal(await page.getByTestId('signature-editor').getAttribute('contenteditable'), 'false');
  await page.screenshot({ path: join(artifacts, 'signature-read-only-zh.png'), fullPage: true });
  await assertAccessible(page, 'signature-read-only-zh');
  assert.deepEqual(world.pageErrors, []);
});
