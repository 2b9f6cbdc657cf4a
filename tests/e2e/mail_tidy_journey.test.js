// Mail tidy over older mail still on the server, as a newcomer meets it under scripts/run: the
// local gateway with its options and rule-based AI, nothing seeded, the program with its mail
// loops (so this computer screens new mail and runs the tidy and the worker jobs). The demo
// mailbox holds 260 mails of varied kinds (the demo's own mails and the first bills, newsletters
// and meeting notes are the oldest); the person signs in with the code off the terminal, adds the
// mailbox on the mailboxes page, and the first sync brings the newest 200. The AI's screening
// makes the categories "账单" and "订阅"; the person adds "会议纪要" on the smart categories page,
// since the tidy sorts into the catalogue as it stands. The tidy of "all" with every step counts
// the 60 still on the server, fetches, analyses, relabels and groups them and reaches its end; its
// card counts what the form said, and the inbox then holds all 260, the older ones in their
// categories. Then the finished card, the inbox and a category in English. Screenshots go to
// build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, assertAccessible, noMailServers, root } from './support.js';
import { addMailboxFromPage, signInFromTerminal, startJourney } from './journey.js';
import { switchLanguage } from './world.js';
import { scaled } from './time_scale.js';

const total = 260;
const firstSync = 200;

// The varied mail of an ordinary inbox, one kind after another: bills, newsletters, questions to
// the reader and plain notes, in Chinese and English, from a few senders each.
const kinds = [
  (n) => ({
    from: `"城市电力" <bill@power${n % 3}.example.cn>`,
    subject: `第 ${n} 期电费账单`,
    body: `尊敬的用户：您本期电费账单已出，应缴金额 ¥${100 + n}.00，请于 2027-01-15 前缴费。`,
  }),
  (n) => ({
    from: `"Weekly Digest" <news@digest${n % 2}.example>`,
    subject: `Weekly digest no. ${n}`,
    body: `This week's stories for our readers. To stop these mails, unsubscribe here: https://digest.example/u/${n}`,
  }),
  (n) => ({
    from: `"Lena" <lena@partner${n % 4}.example>`,
    subject: `Question about order ${n}`,
    body: `Hello, could you tell me when order ${n} ships? Please let me know.`,
  }),
  (n) => ({
    from: `"王工" <wang@office${n % 3}.example.cn>`,
    subject: `会议纪要 ${n}`,
    body: `今天的会议纪要见正文，第 ${n} 项已经完成。`,
  }),
  (n) => ({
    from: `"Acme Billing" <billing@acme${n % 2}.example>`,
    subject: `Invoice ${1000 + n} from Acme`,
    body: `Your invoice ${1000 + n} is ready. Amount due: $${20 + n}.00. Payment due 2027-01-20.`,
  }),
  (n) => ({
    from: `"读书会" <club@reading.example.cn>`,
    subject: `读书会订阅第 ${n} 期`,
    body: `本期书单已经整理好。不想再收到？点此退订。`,
  }),
];

const encoded = (text) => `=?utf-8?b?${Buffer.from(text).toString('base64')}?=`;

// `count` mails as .eml files in `folder`, named so that they sort after the demo's own.
function writeMails(folder, count) {
  mkdirSync(folder, { recursive: true });
  for (let n = 1; n <= count; n++) {
    const mail = kinds[n % kinds.length](n);
    const [, name, address] = /^"(.*)" <(.*)>$/.exec(mail.from);
    writeFileSync(join(folder, `mail-${String(n).padStart(4, '0')}.eml`), [
      `From: ${encoded(name)} <${address}>`,
      'To: Demo <demo@corvane.test>',
      `Subject: ${encoded(mail.subject)}`,
      `Message-ID: <tidy-journey-${n}@corvane.test>`,
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset="utf-8"',
      'Content-Transfer-Encoding: 8bit',
      '',
      mail.body,
      '',
    ].join('\r\n'));
  }
}

// The demo mailbox's own mails (the demo folder and three of tests/fixtures/mail, as journey.js
// fills them), which come first and so are the oldest.
const demoCount = readdirSync(join(root, 'tests', 'fixtures', 'demo')).filter((name) => name.endsWith('.eml')).length + 3;

// The first truthy value of `probe`, asked every 500 ms for at most `seconds`: the person comes
// back to the page now and then while the mail loops work through 260 mails.
async function within(seconds, probe) {
  const end = Date.now() + scaled(seconds * 1000);
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error(`waited ${seconds} s in vain`);
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// The categories an older mail (one the first sync left on the server) shows in the inbox's detail,
// found by the search box as a person finds it.
async function categoriesOf(page, subject, search) {
  await page.getByRole('searchbox', { name: search }).fill(subject);
  await page.getByText(subject, { exact: true }).first().click();
  const chips = page.getByTestId('labels-widget');
  await chips.waitFor();
  return chips;
}

test('a tidy of all mail fetches the older 60 from the server and runs to its end', { skip: noMailServers }, async (t) => {
  const started = Date.now();
  const mails = mkdtempSync(join(tmpdir(), 'corvane-tidy-mails-'));
  t.after(() => rmSync(mails, { recursive: true, force: true }));
  writeMails(mails, total - demoCount);
  const { gateway, mail, person } = await startJourney(t, { demoMailbox: { fill: [mails] } });
  assert.equal(mail.filled, total);
  const { harness, page, pageErrors } = await person({ viewport: { width: 1280, height: 1000 } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, gateway, 'nia@example.com');
  await page.waitForURL((url) => url.pathname !== '/login');
  await addMailboxFromPage(page, mail);

  // The first sync brings the newest 200; the inbox's "all" tab counts them.
  await page.getByRole('link', { name: '收件箱' }).first().click();
  await page.getByRole('tab', { name: /^全部/ }).click();
  await within(180, async () => {
    if ((await page.getByText(`共 ${firstSync} 封邮件`).count()) > 0) return true;
    await page.getByRole('button', { name: '刷新' }).click();
    return false;
  });
  await page.screenshot({ path: join(artifacts, 'tidy-journey-inbox-before-zh.png'), fullPage: true });

  // The person's own category for the meeting notes the AI leaves without one.
  await page.getByRole('navigation').getByRole('link', { name: '智能分类', exact: true }).click();
  await page.getByRole('button', { name: /^(手动)?新建分类$/ }).first().click();
  await page.getByLabel(/^名称/).fill('会议纪要');
  await page.getByLabel(/^分类判断规则/).fill('会议纪要和会议记录');
  await page.getByLabel(/^正例邮件/).fill('会议纪要');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.getByText('已新建分类「会议纪要」').waitFor();

  // The tidy of all mail. With the relabel step alone the form says how many mails still wait for
  // their first analysis; the person comes back until none does, then ticks the AI steps.
  await page.getByRole('link', { name: '邮件整理' }).first().click();
  const footer = page.getByTestId('tidy-footer');
  await within(300, async () => {
    await page.getByRole('button', { name: '最近 30 天', exact: true }).click();
    await page.getByRole('button', { name: '全部', exact: true }).click();
    // The count of the mail on the server, or the line that says the server did not answer within
    // the count's time (a busy machine, the mail loops at work): then the person asks again.
    const counted = footer.getByText(/邮箱里有 \d+ 封邮件本地还没有/);
    await counted.or(footer.getByText(/没能及时查到数量|连不上，未计入|暂时查不到邮箱里的情况/)).first().waitFor();
    if ((await counted.count()) === 0) return false;
    return (await footer.getByText(/还在等 AI 分析/).count()) === 0;
  });
  await page.getByRole('checkbox', { name: /补全 AI 摘要/ }).check();
  await page.getByRole('checkbox', { name: /把同一件事的邮件归到一起/ }).check();
  // The estimate of the form as it stands: the local count, and the mail on the server in the
  // words of a tidy with AI steps (those mails are analysed too).
  await footer.getByText(/^本地已有的邮件将处理 \d+ 封/).waitFor();
  await footer.getByText(new RegExp(`^邮箱里有 ${total - firstSync} 封邮件本地还没有（最早 .+），开始后先同步到本地再整理$`)).waitFor();
  const estimate = await footer.textContent();
  t.diagnostic(`estimate: ${estimate}`);
  const local = Number(/本地已有的邮件将处理 (\d+) 封/.exec(estimate)[1]);
  const scope = Number(/范围内共 (\d+) 封/.exec(estimate)?.[1] ?? 0);
  await page.screenshot({ path: join(artifacts, 'tidy-journey-estimate-zh.png'), fullPage: true });

  // Started as the page does: the confirmation names the fetch.
  await page.getByRole('button', { name: '开始整理' }).click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText(`将先同步约 ${total - firstSync} 封更早的邮件`, { exact: false }).waitFor();
  await confirm.getByRole('button', { name: '开始', exact: true }).click();
  await page.getByTestId('tidy-active-card').or(page.getByTestId('tidy-finished-card')).first().waitFor();
  await page.screenshot({ path: join(artifacts, 'tidy-journey-running-zh.png'), fullPage: true });
  const finished = page.getByTestId('tidy-finished-card');
  await finished.getByText('整理完成').waitFor({ timeout: scaled(300_000) });
  const result = await finished.textContent();
  t.diagnostic(`finished: ${result}`);
  await page.screenshot({ path: join(artifacts, 'tidy-journey-finished-zh.png'), fullPage: true });
  await assertAccessible(page, 'tidy-journey-finished-zh');

  // The card counts what the form said: the 60 from the server fetched, the local mails it was to
  // process and those 60 in its range, nothing failed, and every mail it queued to group done.
  await finished.getByText(`同步了 ${total - firstSync} 封更早的邮件，已完成 AI 分析，并按分类库自动分类`).waitFor();
  const inRange = Math.max(local, scope) + total - firstSync;
  const line = await finished.getByTestId('tidy-result').textContent();
  const changed = Number(new RegExp(`^范围内共 ${inRange} 封，分类变了 (\\d+) 封，失败 0 封$`).exec(line)?.[1]);
  assert.ok(changed >= 0 && changed <= inRange, line);
  const grouped = /共 (\d+) 封，已完成 (\d+) 封，待处理 0 封/.exec(await finished.getByTestId('tidy-group').textContent());
  assert.ok(grouped && grouped[1] === grouped[2] && Number(grouped[1]) > 0);

  // The inbox holds all 260, and the older mails sit in their categories.
  await page.getByRole('link', { name: '收件箱' }).first().click();
  await page.getByRole('tab', { name: /^全部/ }).click();
  await page.getByText(`共 ${total} 封邮件`).waitFor();
  await page.screenshot({ path: join(artifacts, 'tidy-journey-inbox-after-zh.png'), fullPage: true });
  const search = '搜主题、发件人、正文或编号';
  for (const [subject, category] of [['Invoice 1004 from Acme', '账单'], ['Weekly digest no. 1', '订阅'], ['会议纪要 3', '会议纪要']]) {
    const chips = await categoriesOf(page, subject, search);
    await chips.getByText(category, { exact: true }).waitFor();
  }
  await page.screenshot({ path: join(artifacts, 'tidy-journey-older-mail-zh.png'), fullPage: true });

  // In English: the finished card, the inbox's count and an older bill's category.
  await switchLanguage(page, 'English');
  await page.getByRole('link', { name: 'Mail tidy' }).first().click();
  const card = page.getByTestId('tidy-finished-card');
  await card.getByText(`Synced ${total - firstSync} older emails, analyzed them with AI and categorized them with your category library`).waitFor();
  assert.equal(await card.getByTestId('tidy-result').textContent(), `${inRange} emails in range, category changed on ${changed}, 0 failed`);
  await page.screenshot({ path: join(artifacts, 'tidy-journey-finished-en.png'), fullPage: true });
  await assertAccessible(page, 'tidy-journey-finished-en');
  await page.getByRole('link', { name: 'Inbox' }).first().click();
  await page.getByRole('tab', { name: /^All/ }).click();
  await page.getByText(`${total} emails`, { exact: false }).first().waitFor();
  const chips = await categoriesOf(page, 'Invoice 1010 from Acme', 'Search subject, sender, body or ID');
  await chips.getByText('账单', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'tidy-journey-older-mail-en.png'), fullPage: true });
  assert.deepEqual(pageErrors, []);
  t.diagnostic(`ran ${Math.round((Date.now() - started) / 1000)} s`);
});
