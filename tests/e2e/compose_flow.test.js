// Answering a mail from the inbox detail, as a new team admin does it: the real page and back end
// in corvane-harness, the gateway stand-in behind them, and the mailbox's own servers (Dovecot
// holding the mail, aiosmtpd taking what is sent and refusing anything over 4 MiB with
// "552 5.3.4"). Each mail carries a small PDF and a 9 MiB archive. Ann replies with a file, forwards
// to two addresses (the archive cannot go along), has a forward with a large upload refused and
// resends it from the sent list, lets the AI draft a reply and cancels a second draft: once in
// Chinese and once in English, each language on a mail of its own so that each sees only its own
// sent list. The mailbox's signature, stored by another client with a script and an onerror image,
// runs nothing. Screenshots of both composers, the AI panel and the sent list, in both languages,
// go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { appendToInbox, artifacts, assertAccessible, connectMailServers, control, mailHostsEnvironment, noMailServers, signInToSpace, startMailServers, until } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162', name: 'Ann' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const mailbox = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const MiB = 1024 * 1024;
const recipients = ['boss@corp.corvane.test', 'finance@corp.corvane.test'];

// The two passes, one table: each language's mail and what the page shows and the user types in it.
// The server's refusal text comes from the back end, which words its errors in Chinese only.
const passes = [
  {
    language: '中文',
    lang: 'zh',
    mail: {
      id: '3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f',
      messageId: '<offer-2026-12@client.corvane.test>',
      subject: '报价单和扫描件',
      body: '你好，\n附件是报价单和扫描件，请查收。\n李',
      shown: '附件是报价单和扫描件',
    },
    allTab: /全部/,
    reply: '回复',
    forward: '转发',
    replyingTo: '通过 ann@corvane.test 发送，回复至 Lee Client <lee@client.corvane.test>',
    editor: '正文',
    typed: ['李先生您好，报价已收到，', '明天回复您。'],
    replySent: '邮件回复成功',
    statusSent: '发送成功',
    statusFailed: '发送失败',
    tooLarge: '太大，没法转发',
    to: '收件人',
    note: /想对收件人说的话/,
    forwardNote: '请看客户的报价。',
    forwarded: '已转发给 boss@corp.corvane.test、finance@corp.corvane.test（带 1 个附件）',
    refusedNote: '扫描件太大，单独发给您。',
    refused: '邮件太大，被邮箱服务拒收了，请去掉一些附件后再试',
    notSent: '没发出去，内容还在，可以直接重试',
    discard: '还有没发出的内容，关闭后会丢掉。确定吗？',
    confirm: '确定',
    resend: '重新发送',
    reupload: '上次另外添加的附件（scan-big.bin）没法自动带上',
    ai: 'AI 帮写',
    instruction: '简短一些',
    draft: { draft: '李先生您好：\n报价已收到，我们明天答复。', note: '语气保持客气' },
    drafted: '我们明天答复',
    aiUpdated: '已更新正文，请检查后再发送。',
    example: '更简短',
    aiWriting: 'AI 正在写…',
    cancel: '取消',
    aiCancelled: '已取消，正文没有改动',
  },
  {
    language: 'English',
    lang: 'en',
    mail: {
      id: '4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f80',
      messageId: '<offer-2026-12-en@client.corvane.test>',
      subject: 'Quote and scans',
      body: 'Hello,\nThe quote and the scans are attached.\nLee',
      shown: 'The quote and the scans are attached',
    },
    allTab: /^All/,
    reply: 'Reply',
    forward: 'Forward',
    replyingTo: 'Sent from ann@corvane.test, replying to Lee Client <lee@client.corvane.test>',
    editor: 'Message',
    typed: ['Dear Mr Lee, the quote arrived, ', 'we answer tomorrow.'],
    replySent: 'Reply sent',
    statusSent: 'Sent',
    statusFailed: 'Failed',
    tooLarge: 'Too large to forward',
    to: 'To',
    note: /A note for the recipients/,
    forwardNote: "Please see the client's quote.",
    forwarded: 'Forwarded to boss@corp.corvane.test, finance@corp.corvane.test (1 attachment)',
    refusedNote: 'The scan is too large, sending it apart.',
    // Ours in English, with the server's own refusal under it.
    refused: 'The mail server refused the message as too large. Remove some attachments and try again.',
    serverSaid: /The mail server said: 552 5\.3\.4/,
    notSent: 'Not sent. Your content is kept, so you can retry',
    discard: "You have content that hasn't been sent. Closing will discard it. Continue?",
    confirm: 'Continue',
    resend: 'Resend',
    reupload: "Files you added last time (scan-big.bin) can't be attached automatically.",
    ai: 'AI draft',
    instruction: 'Keep it short',
    draft: { draft: 'Dear Mr Lee,\nThe quote arrived; we answer tomorrow.', note: 'Kept it polite' },
    drafted: 'we answer tomorrow',
    aiUpdated: 'Body updated. Please check it before sending.',
    example: 'Shorter',
    aiWriting: 'AI is writing…',
    cancel: 'Cancel',
    aiCancelled: 'Cancelled. Your text is unchanged',
  },
];

// Every script the page must not run calls this, if it runs at all.
const hostileSignature =
  '<p>Sales team<script>parent.__ran("script")</script></p>' +
  '<img src="nowhere.png" onerror="parent.__ran(\'img onerror\')">' +
  '<p onclick="parent.__ran(\'onclick\')">+86 10 1234</p>';

function base64Lines(bytes) {
  return bytes.toString('base64').replace(/.{76}/g, '$&\r\n');
}

function encodedWord(text) {
  return `=?UTF-8?B?${Buffer.from(text).toString('base64')}?=`;
}

// A pass's mail as the client's server delivered it: a text part, a small PDF and a 9 MiB archive.
function offerMail(to, mail) {
  return Buffer.from(
    [
      'From: Lee Client <lee@client.corvane.test>',
      `To: ${to}`,
      `Subject: ${encodedWord(mail.subject)}`,
      'Date: Tue, 01 Dec 2026 08:00:00 +0000',
      `Message-ID: ${mail.messageId}`,
      'MIME-Version: 1.0',
      'Content-Type: multipart/mixed; boundary="part-boundary"',
      '',
      '--part-boundary',
      'Content-Type: text/plain; charset=utf-8',
      'Content-Transfer-Encoding: base64',
      '',
      base64Lines(Buffer.from(mail.body)),
      '--part-boundary',
      'Content-Type: application/pdf; name="offer.pdf"',
      'Content-Disposition: attachment; filename="offer.pdf"',
      'Content-Transfer-Encoding: base64',
      '',
      base64Lines(Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(30_000)])),
      '--part-boundary',
      'Content-Type: application/zip; name="scans.zip"',
      'Content-Disposition: attachment; filename="scans.zip"',
      'Content-Transfer-Encoding: base64',
      '',
      base64Lines(randomBytes(9 * MiB)),
      '--part-boundary--',
      '',
    ].join('\r\n'),
  );
}

// `appended`: for each pass, its mail's UIDVALIDITY and UID in the INBOX.
function seed(servers, appended) {
  return async (standin) => {
    await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: ann.name });
    await control(standin, 'POST', 'seed', {
      memberships: [{ profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' }],
      rows: {
        organizations: [{ id: org, name: 'Org' }],
        teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
      },
    });
    // The mailbox exists with other servers; connecting it below saves its servers and password.
    await control(standin, 'POST', 'rows/mailbox_connections', [
      {
        id: mailbox, organization_id: org, team_id: sales, email: servers.user, provider: 'imap', status: 'connected',
        last_synced_at: '2026-12-01T09:00:00.000Z', created_at: '2026-01-01T00:00:00.000Z',
        settings: { host: 'imap.example.com', port: 993, secure: true, smtpHost: 'smtp.example.com', smtpPort: 465, smtpSecurity: 'tls' },
      },
    ]);
    await control(standin, 'POST', 'rows/email_messages', passes.map(({ mail }, i) => ({
      id: mail.id, organization_id: org, team_id: sales, mailbox_id: mailbox,
      provider_message_id: `${appended[i].validity}:${appended[i].uid}`, rfc_message_id: mail.messageId,
      subject: mail.subject, sender_name: 'Lee Client', sender_address: 'lee@client.corvane.test',
      to_recipients: [{ name: '', address: servers.user }], cc_recipients: [], reply_to: [],
      received_at: '2026-12-01T08:00:00.000Z', body_preview: mail.shown,
      processing_status: 'completed', ai_labels: [], handling_state: 'open', has_attachments: true,
    })));
    await control(standin, 'POST', 'rows/inbox_feed_rows', passes.map(({ mail }) => (
      { email_id: mail.id, organization_id: org, team_id: sales, effective_display_state: 'todo' }
    )));
    await control(standin, 'POST', 'rows/mailbox_signatures', [
      { organization_id: org, mailbox_email: servers.user, html: hostileSignature, images: [], updated_by: ann.profile },
    ]);
  };
}

async function connectMailbox(page, harness, servers) {
  const body = await connectMailServers(page, harness, servers);
  assert.equal(body.mailboxId, mailbox);
}

// The sent records of one mail, oldest first.
async function sentRows(standin, mail) {
  const rows = await control(standin, 'GET', 'rows/sent_email_messages');
  return rows
    .filter((r) => r.source_email_message_id === mail.id)
    .sort((a, b) => String(a.created_at).localeCompare(String(b.created_at)));
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}


// Every flow of the composer in one language, on that language's mail.
async function composeFlows(world, pass) {
  const { page, harness, standin } = world;
  const shot = async (name) => {
    await page.screenshot({ path: join(artifacts, `compose-${name}-${pass.lang}.png`) });
    await assertAccessible(page, `compose-${name}-${pass.lang}`);
  };
  const confirmDiscard = async () => {
    await page.getByRole('alertdialog', { name: pass.discard }).getByRole('button', { name: pass.confirm }).click();
  };

  // The mail in the detail.
  await page.goto(`${harness}/inbox`);
  await page.getByTestId('inbox-page').waitFor();
  await switchLanguage(page, pass.language);
  await page.getByRole('tab', { name: pass.allTab }).click();
  await page.getByText(pass.mail.subject).first().click();
  const detail = page.getByTestId('inbox-detail');
  await detail.getByText(pass.mail.shown).first().waitFor();

  // Reply with a file.
  await detail.getByRole('button', { name: pass.reply, exact: true }).first().click();
  let composer = page.getByRole('dialog', { name: pass.reply });
  await composer.getByText(pass.replyingTo).waitFor();
  // The signature from the gateway is shown only inside a frame that runs nothing.
  await composer.getByTestId('signature-preview').waitFor();
  assert.equal(await composer.getByTestId('signature-preview').getAttribute('sandbox'), '');
  await composer.getByText('Sent by').waitFor();
  const editor = composer.getByRole('textbox', { name: pass.editor });
  await editor.click();
  await editor.pressSequentially(pass.typed[0], { delay: 10 });
  await page.keyboard.press('Control+b');
  await editor.pressSequentially(pass.typed[1]);
  await composer.getByTestId('reply-files').setInputFiles({ name: 'quote-notes.txt', mimeType: 'text/plain', buffer: Buffer.from('notes') });
  await composer.getByText('quote-notes.txt').waitFor();
  await shot('reply');
  await composer.getByTestId('composer-send').click();
  await detail.getByTestId('compose-status').getByText(pass.replySent).waitFor();
  await composer.waitFor({ state: 'detached' });
  const sentList = detail.getByTestId('sent-messages');
  await sentList.getByText(pass.statusSent, { exact: true }).waitFor();
  let rows = await sentRows(standin, pass.mail);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].status, 'sent');
  assert.equal(rows[0].reply_mode, 'reply');
  assert.deepEqual(rows[0].attachments.map((a) => a.filename), ['quote-notes.txt']);
  const bold = pass.typed[1];
  assert.ok([`<b>${bold}</b>`, `<strong>${bold}</strong>`].some((html) => (rows[0].body_html ?? '').includes(html)), rows[0].body_html);

  // Forward to two chips: the 9 MiB archive stays behind.
  await detail.getByRole('button', { name: pass.forward, exact: true }).first().click();
  composer = page.getByRole('dialog', { name: pass.forward });
  const archive = composer.getByRole('checkbox', { name: /scans\.zip/ });
  await archive.waitFor();
  assert.equal(await archive.isChecked(), false);
  assert.equal(await archive.isDisabled(), true);
  await composer.getByText(pass.tooLarge).waitFor();
  assert.equal(await composer.getByRole('checkbox', { name: /offer\.pdf/ }).isChecked(), true);
  const to = composer.getByRole('textbox', { name: pass.to, exact: true });
  await to.click();
  await to.pressSequentially(`${recipients.join(' ')},`);
  assert.deepEqual(await composer.getByTestId('address-chip').allTextContents(), recipients);
  await composer.getByRole('textbox', { name: pass.note }).fill(pass.forwardNote);
  await shot('forward');
  await composer.getByTestId('composer-send').click();
  await detail.getByTestId('compose-status').getByText(pass.forwarded, { exact: true }).waitFor();
  rows = await sentRows(standin, pass.mail);
  assert.equal(rows.length, 2);
  assert.deepEqual(rows[1].attachments.map((a) => a.filename), ['offer.pdf']);

  // A forward with a 5 MiB upload: the server refuses it, and nothing typed is lost.
  await detail.getByRole('button', { name: pass.forward, exact: true }).first().click();
  composer = page.getByRole('dialog', { name: pass.forward });
  await to.click();
  await to.pressSequentially(recipients[0]);
  await to.press('Enter');
  await composer.getByRole('textbox', { name: pass.note }).fill(pass.refusedNote);
  await composer.getByTestId('forward-files').setInputFiles({ name: 'scan-big.bin', mimeType: 'application/octet-stream', buffer: randomBytes(5 * MiB) });
  await composer.getByTestId('composer-send').click();
  const error = composer.getByTestId('composer-error');
  await error.getByText(pass.refused).waitFor();
  if (pass.serverSaid) await error.getByText(pass.serverSaid).waitFor();
  await error.getByText(pass.notSent).waitFor();
  assert.deepEqual(await composer.getByTestId('address-chip').allTextContents(), [recipients[0]]);
  assert.equal(await composer.getByRole('textbox', { name: pass.note }).inputValue(), pass.refusedNote);
  await composer.getByText('scan-big.bin').waitFor();
  // Closing asks first, since the forward was not sent.
  await page.keyboard.press('Escape');
  await confirmDiscard();
  await composer.waitFor({ state: 'detached' });

  // Shown again, the mail's sent list has the failed record, with a resend that brings back last
  // time's recipient and note.
  await page.reload();
  await page.getByText(pass.mail.subject).first().click();
  await detail.getByText(pass.mail.shown).first().waitFor();
  const failed = sentList.getByTestId('sent-record').filter({ hasText: pass.statusFailed });
  await failed.waitFor();
  await shot('sent-list');
  await failed.getByRole('button', { name: pass.resend }).click();
  composer = page.getByRole('dialog', { name: pass.forward });
  assert.deepEqual(await composer.getByTestId('address-chip').allTextContents(), [recipients[0]]);
  assert.equal(await composer.getByRole('textbox', { name: pass.note }).inputValue(), pass.refusedNote);
  await composer.getByText(pass.reupload).waitFor();
  await page.keyboard.press('Escape');
  await confirmDiscard();
  await composer.waitFor({ state: 'detached' });
  rows = await sentRows(standin, pass.mail);
  assert.deepEqual(rows.map((r) => r.status), ['sent', 'sent', 'failed']);

  // An AI draft replaces the body and shows its note; a cancelled one leaves the body alone.
  await control(standin, 'POST', 'scripts', {
    name: 'tessaline-reply-draft',
    reply: { body: { success: true, data: pass.draft } },
  });
  await detail.getByRole('button', { name: pass.reply, exact: true }).first().click();
  composer = page.getByRole('dialog', { name: pass.reply });
  await composer.getByRole('button', { name: pass.ai }).click();
  const instruction = composer.getByRole('textbox', { name: pass.ai });
  await instruction.fill(pass.instruction);
  await instruction.press('Enter');
  await composer.getByText(pass.aiUpdated).waitFor();
  await composer.getByText(pass.draft.note).waitFor();
  await until(async () => (await editor.innerText()).includes(pass.drafted));
  await shot('ai');
  const before = await editor.innerText();
  await control(standin, 'POST', 'scripts', {
    name: 'tessaline-reply-draft',
    reply: { delayMs: 20_000, body: { success: true, data: { draft: 'a draft that must not appear' } } },
  });
  await composer.getByRole('button', { name: pass.example }).click();
  await composer.getByText(pass.aiWriting).waitFor();
  await composer.getByTestId('ai-draft-panel').getByRole('button', { name: pass.cancel }).click();
  await composer.getByText(pass.aiCancelled).waitFor();
  assert.equal(await editor.innerText(), before);
  // Escape in the instruction closes only the panel.
  await instruction.press('Escape');
  await composer.getByTestId('ai-draft-panel').waitFor({ state: 'detached' });
  assert.equal(await composer.isVisible(), true);
  await page.keyboard.press('Escape');
  await confirmDiscard();
  await composer.waitFor({ state: 'detached' });
}

test('reply, forward, a refused forward resent, and AI drafts from the inbox detail, in both languages', { skip: noMailServers }, async (t) => {
  const servers = await startMailServers({ smtpMaxSize: 4 * MiB });
  t.after(servers.stop);
  const appended = [];
  for (const { mail } of passes) appended.push(await appendToInbox(servers, offerMail(servers.user, mail)));
  const world = await startWorld(t, seed(servers, appended), {
    harnessEnv: mailHostsEnvironment(servers),
    browser: { viewport: { width: 1400, height: 900 } },
  });
  const { page, harness, standin, pageErrors } = world;
  // Kept by the test itself, so that a script run before a reload is still counted.
  const ran = [];
  await page.exposeFunction('__ran', (what) => {
    ran.push(what);
  });

  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, ann.email, sales);
  await connectMailbox(page, harness, servers);

  for (const pass of passes) {
    await t.test(`in ${pass.language}`, () => composeFlows(world, pass));
  }

  assert.deepEqual(ran, []);
  assert.deepEqual(pageErrors, []);
});
