// Acting on mail from the inbox as a team manager meets it, against corvane-harness and the
// stand-in: ticking with a shift-click, the batch bar's move and delete (with its confirmation),
// the undo banner and the undo, marking everything read, walking the detail with previous and
// next, unlocking a protected PDF with "remember", asking the AI to read a scan again, analysing a
// mail whose screening failed, and a hostile body that stays inert. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, hanOutsideData, noHarness, root, signInToSpace, until, watchLoopback, wrappedButtons } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const pdfMail = uuid(100);
const hostileMail = uuid(101);
const failedMail = uuid(102);
const scanMail = uuid(103);
const styledMail = uuid(104);
const pdfAttachment = uuid(200);
const pdfServer = uuid(300);
const scanLocal = uuid(211);
const scanAttachment = uuid(201);
const plain = (n) => uuid(n + 1);
const hour = 3600_000;
const base = Date.UTC(2026, 2, 1, 12);

async function seed(standin) {
  await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin, 'POST', 'seed', {
    memberships: [{ profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' }],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
    },
  });
  const mail = (id, i, extra = {}) => ({
    id, organization_id: org, team_id: sales, mailbox_id: box, subject: `任务 ${i}`, sender_name: 'Bob',
    sender_address: 'bob@example.com', received_at: new Date(base - i * hour).toISOString(),
    body_preview: `第 ${i} 封`, processing_status: 'completed', ai_labels: [], handling_state: 'open',
    is_read: false, ...extra,
  });
  await control(standin, 'POST', 'rows/email_messages', [
    ...[1, 2, 3, 4, 5, 6].map((i) => mail(plain(i), i)),
    mail(pdfMail, 0.5, { subject: '加密的合同', has_attachments: true }),
    mail(hostileMail, 0.6, { subject: '奇怪的正文' }),
    mail(failedMail, 0.7, { subject: '初筛失败的邮件', processing_status: 'failed', ai_error: '模型超时' }),
    mail(scanMail, 0.8, { subject: '扫描件', has_attachments: true }),
    mail(styledMail, 0.9, { subject: '带样式的正文' }),
  ]);
  await control(standin, 'POST', 'rows/email_attachments', [{
    id: pdfServer, organization_id: org, team_id: sales, mailbox_id: box, email_message_id: pdfMail,
    filename: 'contract.pdf', content_type: 'application/pdf', content_disposition: 'attachment', size_bytes: 0,
    extraction_status: 'unsupported', analysis_status: 'skipped', password_required: true, parser_id: null,
    created_at: new Date(base).toISOString(),
  }, {
    id: scanAttachment, organization_id: org, team_id: sales, mailbox_id: box, email_message_id: scanMail,
    filename: 'scan.pdf', content_type: 'application/pdf', content_disposition: 'attachment', size_bytes: 0,
    extraction_status: 'unsupported', analysis_status: 'skipped', scan_suspected: true,
    parsed_by: 'AI 识别（Stonewick）', parser_status: 'failed', parser_error: '识别超时', parser_id: null,
    created_at: new Date(base).toISOString(),
  }]);
}

function mime(attachments) {
  let raw = 'Message-ID: <m@example.com>\r\nFrom: bob@example.com\r\nSubject: files\r\n' +
    'Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n';
  for (const { name, bytes } of attachments) {
    raw += `--o\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename="${name}"\r\n` +
      `Content-Transfer-Encoding: base64\r\n\r\n${bytes.toString('base64')}\r\n`;
  }
  return `${raw}--o--\r\n`;
}

// A 1×1 PNG that comes with the mail.
const inlinePicture = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// A body whose style sheets and pictures name resources on `watched` in every way HTML and CSS
// can: a sender learns of each request when and where the mail is read.
function styledBody(watched) {
  return '<style>@import url(' + watched + '/import.css);' +
    '@font-face{font-family:Tracker;src:url(' + watched + '/font.woff)}' +
    'body{font-family:Tracker} p{background:url(' + watched + '/style.png)}' +
    'div{background-image:image-set("' + watched + '/set.png" 1x)}' +
    'h3{background:u\\72l(' + watched + '/escaped.png)}</style>' +
    '<h3>样式</h3><p style="background-image:url(\'' + watched + '/inline.png\')">这封邮件的样式里藏着请求。</p>' +
    '<div>图</div><img src="' + watched + '/img.png" alt="图片">' +
    '<img src="' + watched.replace(/^http:/, 'https:') + '/secure.png" alt="加密的图片">' +
    '<img src="data:image/png;base64,' + inlinePicture + '" alt="随信的图片">';
}

// The mails stored on this computer: the protected PDF, the scan, the hostile body and the
// styled one.
function mirror(database, watched) {
  const at = new Date().toISOString();
  const pdf = readFileSync(join(root, 'tests', 'fixtures', 'docs', 'encrypted.pdf'));
  const scan = readFileSync(join(root, 'tests', 'fixtures', 'docs', 'scan.pdf'));
  const hex = (text) => Buffer.from(text).toString('hex');
  const hostile = '<p>你好，这封邮件的正文里藏着脚本、出错的图片和脚本链接。</p><script>top.__ran = "script"</script>' +
    '<img src="x" onerror="top.__ran = \'onerror\'">' +
    '<a href="javascript:top.__ran = \'link\'">点这里</a>';
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
      VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');
    INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, received_at, body_text, raw, created_at)
      VALUES ('${pdfMail}', '${box}', 'INBOX', 1, 1, '加密的合同', '${at}', '合同见附件', X'${hex(mime([{ name: 'contract.pdf', bytes: pdf }]))}', '${at}'),
             ('${scanMail}', '${box}', 'INBOX', 1, 3, '扫描件', '${at}', '扫描件见附件', X'${hex(mime([{ name: 'scan.pdf', bytes: scan }]))}', '${at}');
    INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, received_at, body_html, body_text, created_at)
      VALUES ('${hostileMail}', '${box}', 'INBOX', 1, 2, '奇怪的正文', '${at}', '${hostile.replaceAll("'", "''")}', '你好', '${at}'),
             ('${styledMail}', '${box}', 'INBOX', 1, 4, '带样式的正文', '${at}', '${styledBody(watched).replaceAll("'", "''")}', '样式', '${at}');
    INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, size_bytes, created_at, server_id, processed)
      VALUES ('${pdfAttachment}', '${pdfMail}', 0, 'contract.pdf', 'application/pdf', ${pdf.length}, '${at}', '${pdfServer}', 1),
             ('${scanLocal}', '${scanMail}', 0, 'scan.pdf', 'application/pdf', ${scan.length}, '${at}', '${scanAttachment}', 1);`]);
}

const gatewayMail = async (standin, id) => (await control(standin, 'GET', 'rows/email_messages')).find((m) => m.id === id);

test('acting on mail from the inbox', { skip: noHarness }, async (t) => {
  const watched = await watchLoopback();
  t.after(watched.stop);
  const { standin, harness, page, pageErrors } = await startWorld(t, seed,
    // Requests to the watched server go out for real, so the flow sees what a body would fetch.
    { mirror: (database) => mirror(database, watched.address), browser: { viewport: { width: 1400, height: 900 }, reach: [watched.address] } });
  const row = (subject) => page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: subject });
  const tick = (subject) => row(subject).getByTestId('row-tick');
  const detail = page.getByTestId('inbox-detail');
  const answered = (path, method = 'GET') =>
    page.waitForResponse((r) => new URL(r.url()).pathname === path && r.request().method() === method);

  try {
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');
    await signInToSpace(page, harness, standin, ann.email, sales);
    await page.goto(`${harness}/inbox?tab=todo`);
    await row('任务 1').waitFor();

    await t.test('ticks a range with shift, moves it from the batch bar, and undoes a delete', async () => {
      await tick('任务 1').click();
      await tick('任务 3').click({ modifiers: ['Shift'] });
      const bar = page.getByTestId('batch-bar');
      await bar.getByText('已选 3 封').waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-batch-bar-zh.png') });
      await assertAccessible(page, 'inbox-batch-bar-zh');

      const moved = answered('/api/emails/batch-state', 'POST');
      await bar.getByRole('button', { name: '移动到' }).click();
      await page.getByRole('menuitem', { name: '已完成' }).click();
      assert.deepEqual((await moved).request().postDataJSON(), { ids: [plain(1), plain(2), plain(3)], action: 'done' });
      await page.getByTestId('undo-banner').waitFor();
      await until(async () => (await gatewayMail(standin, plain(2))).handling_state === 'done');
      await page.getByTestId('undo-banner').getByRole('button', { name: '撤销' }).click();
      await until(async () => (await gatewayMail(standin, plain(2))).handling_state === 'open');

      await row('任务 4').waitFor();
      await tick('任务 4').click();
      await tick('任务 5').click();
      await page.getByTestId('batch-bar').getByRole('button', { name: '删除' }).click();
      const dialog = page.getByRole('alertdialog');
      await dialog.getByText('确定删除选中的 2 封邮件吗？30 天内可在“已删除”中恢复。').waitFor();
      await assertAccessible(page, 'inbox-delete-dialog-zh');
      await dialog.getByRole('button', { name: '删除' }).click();
      const banner = page.getByTestId('undo-banner');
      await banner.getByText('已删除 2 封，30 天内可恢复').waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-undo-banner-zh.png') });
      await assertAccessible(page, 'inbox-undo-banner-zh');
      assert.equal(await row('任务 4').count(), 0);
      assert.notEqual((await gatewayMail(standin, plain(4))).deleted_at ?? null, null);
      await banner.getByRole('button', { name: '撤销' }).click();
      await until(async () => (await gatewayMail(standin, plain(4))).deleted_at === null);
      await row('任务 4').waitFor();
    });

    await t.test('marks everything read', async () => {
      const read = answered('/api/inbox/read-all', 'POST');
      await page.getByRole('button', { name: '全部标为已读' }).click();
      await read;
      await page.getByText(/^已把 \d+ 封标为已读$/).waitFor();
    });

    await t.test('opens a mail and walks the list with previous and next', async () => {
      await row('任务 2').click();
      await detail.getByRole('heading', { name: '任务 2' }).waitFor();
      await detail.getByRole('button', { name: '下一封' }).click();
      await detail.getByRole('heading', { name: '任务 3' }).waitFor();
      await detail.getByRole('button', { name: '上一封' }).click();
      await detail.getByRole('heading', { name: '任务 2' }).waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-detail-zh.png') });
      await assertAccessible(page, 'inbox-detail-zh');
    });

    await t.test('a hostile body renders inert', async () => {
      const navigations = [];
      page.on('framenavigated', (frame) => frame === page.mainFrame() && navigations.push(frame.url()));
      const before = page.url();
      await row('奇怪的正文').click();
      const frame = page.frameLocator('[data-testid="inbox-detail"] iframe');
      await frame.getByText(/^你好，这封邮件/).waitFor();
      const sandbox = await detail.locator('iframe').getAttribute('sandbox');
      assert.equal(sandbox, 'allow-popups allow-popups-to-escape-sandbox');
      await frame.getByText('点这里').click().catch(() => {});
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__ran ?? null), null);
      assert.equal(page.url(), before);
      assert.deepEqual(navigations, []);
    });

    await t.test("a body's style sheets and pictures reach no one", async () => {
      await row('带样式的正文').click();
      const frame = detail.locator('iframe');
      await page.frameLocator('[data-testid="inbox-detail"] iframe').getByText('这封邮件的样式里藏着请求。').waitFor();
      // A frame's load event waits for its style sheets, fonts and pictures, fetched or refused.
      const loaded = (source) => page.evaluate((srcdoc) => new Promise((resolve) => {
        const probe = document.createElement('iframe');
        probe.setAttribute('sandbox', 'allow-popups allow-popups-to-escape-sandbox');
        probe.addEventListener('load', () => { probe.remove(); resolve(true); });
        probe.srcdoc = srcdoc;
        document.body.append(probe);
      }), source);
      // The policy alone holds when the cleaner lets something through: the same frame with the
      // uncleaned body fetches nothing either.
      // Its remote pictures wait for the person; the picture that came with it shows.
      const line = detail.getByTestId('remote-pictures');
      await line.getByText('这封邮件的远程图片没有加载，发件人不会因此知道你读了它。').waitFor();
      const policyOf = (source) => /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(source)[1];
      assert.match(policyOf(await frame.getAttribute('srcdoc')), /img-src data:;/);
      await until(() => page.frameLocator('[data-testid="inbox-detail"] iframe').getByAltText('随信的图片')
        .evaluate((img) => img.complete && img.naturalWidth === 1));
      await page.screenshot({ path: join(artifacts, 'inbox-remote-pictures-held-zh.png') });
      await assertAccessible(page, 'inbox-remote-pictures-held-zh');
      // Shown, every remote picture goes through the image scheme, and only the pictures: the
      // cleaner keeps no @import or web font.
      const reloaded = frame.evaluate((f) => new Promise((resolve) => f.addEventListener('load', () => resolve(true), { once: true })));
      await line.getByRole('button', { name: '显示图片' }).click();
      await reloaded;
      assert.equal(await line.count(), 0);
      const shown = await frame.getAttribute('srcdoc');
      assert.match(policyOf(shown), /img-src corvane-img: data:;/);
      const routed = [...shown.matchAll(/corvane-img:\/\/localhost\/\?u=([^"&)\s]+)/g)]
        .map((m) => decodeURIComponent(m[1].replaceAll('+', ' ')).replace(/^https?:\/\/127\.0\.0\.1:\d+/, '')).sort();
      assert.deepEqual(routed, ['/escaped.png', '/img.png', '/inline.png', '/secure.png', '/set.png', '/style.png']);
      assert.ok(!/import\.css|font\.woff/.test(shown), shown);
      // The choice holds for this mail while the page lives: opened again, it shows them at once.
      await row('奇怪的正文').click();
      await detail.getByRole('heading', { name: '奇怪的正文' }).waitFor();
      await row('带样式的正文').click();
      await until(async () => /img-src corvane-img: data:;/.test((await frame.getAttribute('srcdoc')) ?? ''));
      assert.equal(await line.count(), 0);
      await loaded(shown.replace(/<body>[\s\S]*<\/body>/, `<body>${styledBody(watched.address)}</body>`));
      // Without the policy that body does reach the server, so its silence above means something.
      await loaded(`<!doctype html><html><body><img src="${watched.address}/control.png"></body></html>`);
      await until(() => watched.paths.includes('/control.png'));
      assert.deepEqual(watched.paths, ['/control.png']);
    });

    await t.test('unlocks a protected PDF with its password and remember', async () => {
      await row('加密的合同').click();
      const block = page.getByTestId('attachments');
      await block.getByText('contract.pdf').waitFor();
      const form = page.getByTestId('attachment-password');
      await form.waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-attachments-zh.png') });
      await assertAccessible(page, 'inbox-attachments-zh');
      await form.getByLabel('密码', { exact: true }).fill('wrong');
      await form.getByRole('button', { name: '解锁' }).click();
      await form.getByText('PDF 密码不正确，请重新输入').waitFor();
      await form.getByLabel('密码', { exact: true }).fill('secret');
      await form.getByLabel('记住这个密码').check();
      const sent = answered(`/api/emails/${pdfMail}/attachments`, 'POST');
      await form.getByRole('button', { name: '解锁' }).click();
      const answer = await sent;
      assert.equal(answer.status(), 200, await answer.text());
      assert.equal((await answer.json()).queued, true);
      await page.getByText(/^已解锁/).waitFor();
    });

    await t.test('asks the AI to read a failed scan again', async () => {
      await row('扫描件').click();
      const retry = page.getByTestId('attachments').getByRole('button', { name: '让 AI 重新识别' });
      await retry.waitFor();
      const sent = answered(`/api/emails/${scanMail}/attachments/${scanAttachment}/vision`, 'POST');
      await retry.click();
      const answer = await sent;
      const body = await answer.json();
      // The route's own sentence is what the page shows, whichever way it went.
      await page.getByText(body.message ?? body.error).first().waitFor();
    });

    await t.test('analyses a mail whose screening failed again', async () => {
      await row('初筛失败的邮件').click();
      const status = page.getByTestId('ai-status');
      await status.getByText('AI 初筛失败').waitFor();
      const sent = answered(`/api/emails/${failedMail}/analyze`, 'POST');
      await status.getByRole('button', { name: '让 AI 重新分析' }).click();
      const answer = await sent;
      assert.equal(answer.status(), 200, await answer.text());
      await page.getByText('已交给 AI 重新分析，稍等一会儿刷新就能看到结果').waitFor();
      assert.equal((await gatewayMail(standin, failedMail)).processing_status, 'pending');
    });

    await t.test('the English page', async () => {
      await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
      await page.reload();
      await row('任务 1').waitFor();
      await tick('任务 1').click();
      await page.getByTestId('batch-bar').getByText('1 email selected').waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-batch-bar-en.png') });
      await assertAccessible(page, 'inbox-batch-bar-en');
      await row('加密的合同').click();
      await page.getByTestId('attachments').waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-attachments-en.png') });
      // Nothing of the page itself is Chinese; what is, is the user's own mail.
      const data = ['加密的合同', '奇怪的正文', '初筛失败的邮件', '扫描件', '带样式的正文', '模型超时', '合同见附件',
        ...[1, 2, 3, 4, 5, 6].map((i) => `任务 ${i}`),
        ...[0.5, 0.6, 0.7, 0.8, 0.9, 1, 2, 3, 4, 5, 6].map((i) => `第 ${i} 封`)];
      assert.deepEqual(await hanOutsideData(page, data), []);
      await assertAccessible(page, 'inbox-attachments-en');
      await page.screenshot({ path: join(artifacts, 'inbox-detail-en.png') });
      // A new page holds the styled mail's pictures back again.
      await row('带样式的正文').click();
      const held = detail.getByTestId('remote-pictures');
      await held.getByText("Remote pictures are held back for your privacy.").waitFor();
      await held.getByRole('button', { name: 'Show pictures' }).waitFor();
      assert.deepEqual(await hanOutsideData(page, data), []);
      await page.screenshot({ path: join(artifacts, 'inbox-remote-pictures-held-en.png') });
      await assertAccessible(page, 'inbox-remote-pictures-held-en');
      // The longer English labels keep to one line on a desktop's width.
      await page.setViewportSize({ width: 1600, height: 900 });
      assert.deepEqual(await wrappedButtons(page), []);
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.getByTestId('batch-bar').getByRole('button', { name: 'Delete' }).click();
      await page.getByTestId('undo-banner').getByText('Deleted 1. Restorable for 30 days').waitFor();
      await page.screenshot({ path: join(artifacts, 'inbox-undo-banner-en.png') });
      await assertAccessible(page, 'inbox-undo-banner-en');
    });

    assert.deepEqual(pageErrors, []);
  } finally {
    await page.context().addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]).catch(() => {});
  }
});
