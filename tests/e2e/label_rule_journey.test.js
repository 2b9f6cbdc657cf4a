// The label rule chat ("AI 优化规则") as a newcomer meets it under scripts/run: the local gateway
// and the demo mailbox, nothing seeded. Ann adds the demo mailbox on the mailboxes page; the local
// AI files its newsletters under "订阅". She opens the rule chat of "订阅": the page's own opening
// instruction never shows as hers, the AI answers it with what it found and one question; she
// answers in her words, the draft holds the label's rule and her words only, she adopts it, and
// the next mail from that sender is filed under "订阅". In English, after switching the language in
// the account menu, the same for another sender. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { appendToInbox, artifacts, noHarness, noMailServers, until } from './support.js';
import { addDemoMailbox, arrivingMail, signInFromTerminal, startJourney, switchLanguage } from './journey.js';

const pageOpening = '请先研究当前分类规则和已有纠错素材';

const words = {
  zh: {
    labels: '智能分类', optimize: 'AI 优化规则', title: '判断规则优化建议 · 订阅', input: '回答 AI 的问题，或补充希望明确的分类边界',
    findings: /^「订阅」现在的规则：(.+)。还没有纠错素材。哪些邮件该进「订阅」却没进？（本地替身/,
    said: '来自 brewclub.example 的邮件都算订阅', drafted: /^已按你的话写好「订阅」的规则草稿/, proposed: '建议规则', adopt: '采用并保存',
    join: '；', mails: '分进来的邮件', noMails: '近 30 天还没有邮件分进这个分类', empty: '还没有分类',
  },
  en: {
    labels: 'Smart categories', optimize: 'Optimize with AI', title: 'Rule optimization suggestions · 订阅', input: 'Answer AI or clarify the classification boundary',
    findings: /^"订阅" now says: (.+)\. There are no corrections yet\. Which mail should "订阅" take that it misses now\? \(Local stand-in/,
    said: 'Mail from teaclub.example is a newsletter too', drafted: /^Drafted the rule of "订阅" from your words/, proposed: 'Proposed rule', adopt: 'Apply and save',
    join: '; ', mails: 'Mail in this category', noMails: 'No mail in this category in the last 30 days', empty: 'No categories yet',
  },
};

test('the label rule chat answers the page with findings and a question, drafts only her words, and files the next mail (zh, en)', { skip: noHarness || noMailServers }, async (t) => {
  const world = await startJourney(t, { demoMailbox: true });
  const { page, harness, pageErrors } = await world.person({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, world.gateway, 'ann@example.com', 'zh');
  await addDemoMailbox(page, world.mail);

  const rounds = [
    { lang: 'zh', from: 'Brew Club <news@brewclub.example>', subject: 'Brew Club: the January letter' },
    { lang: 'en', from: 'Tea Club <letters@teaclub.example>', subject: 'Tea Club: the January letter' },
  ];
  for (const round of rounds) {
    const w = words[round.lang];
    if (round.lang === 'en') await switchLanguage(page, 'English');
    await page.getByRole('navigation').getByRole('link', { name: w.labels, exact: true }).click();
    // The local AI makes "订阅" of the demo mailbox's newsletters once they are screened.
    const catalogue = page.getByRole('region', { name: /^(分类目录|Categories)$/ });
    const label = catalogue.getByRole('button', { name: /^订阅/ });
    // Until the screening has made it: the page as loaded shows the catalogue or its empty state.
    await until(async () => {
      await catalogue.getByRole('listitem').or(page.getByText(w.empty, { exact: true })).first().waitFor();
      if ((await label.count()) > 0) return true;
      await page.reload();
      return false;
    });
    await label.click();
    const before = await page.getByRole('textbox', { name: /^(分类判断规则|Classification rule)/ }).inputValue();
    assert.notEqual(before, '');
    await page.getByRole('button', { name: w.optimize }).click();

    const dialog = page.getByRole('dialog', { name: w.title });
    const findings = dialog.getByText(w.findings);
    await findings.waitFor();
    assert.equal((await findings.textContent()).match(w.findings)[1], before.length > 60 ? `${before.slice(0, 60)}…` : before);
    assert.equal(await dialog.getByText(pageOpening).count(), 0, 'the page\'s instruction is not shown as hers');
    await dialog.getByRole('textbox', { name: w.input }).fill(w.said);
    await dialog.getByRole('textbox', { name: w.input }).press('Enter');
    await dialog.getByText(w.drafted).waitFor();
    const proposed = dialog.getByRole('textbox', { name: w.proposed });
    assert.equal(await proposed.inputValue(), `${before}${w.join}${w.said}`);
    await page.screenshot({ path: join(artifacts, `label-rule-journey-draft-${round.lang}.png`) });
    await dialog.getByRole('button', { name: w.adopt }).click();
    await dialog.waitFor({ state: 'detached' });
    // The labels page reads the adopted rule back.
    const rule = page.getByRole('textbox', { name: /^(分类判断规则|Classification rule)/ });
    await until(async () => (await rule.inputValue()) === `${before}${w.join}${w.said}`);

    // The next mail from that sender, without a newsletter word, is filed under "订阅".
    await appendToInbox(world.mail, arrivingMail(round.from, round.subject, 'Three new blends this month.'));
    const filed = page.getByRole('region', { name: w.mails }).getByRole('link', { name: round.subject });
    await until(async () => {
      const mails = page.getByRole('region', { name: w.mails });
      await mails.getByRole('listitem').or(mails.getByText(w.noMails, { exact: true })).first().waitFor();
      if ((await filed.count()) > 0) return true;
      await page.reload();
      await label.click();
      return false;
    });
    await page.screenshot({ path: join(artifacts, `label-rule-journey-filed-${round.lang}.png`) });
  }
  assert.deepEqual(pageErrors, []);
});
