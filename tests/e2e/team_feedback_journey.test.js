// The team feedback chat ("AI 判错了" on a team mail) as a newcomer meets it under scripts/run:
// the local gateway and the demo mailbox, nothing seeded. Ann creates a team from the space menu,
// which takes her into it, and adds the demo mailbox there; on the Brew Club newsletter, which the
// local AI made a work of, she presses the dialog's own button "重要性或处理判断不对", says in her
// words that it needs no reply and presses "生成修改方案": a plan card with its confirm button;
// she confirms, and the team's AI guidance draft holds the new rule. In English, after switching
// the language in the account menu, the same for the Tea Club. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, noHarness, noMailServers, root, until } from './support.js';
import { addMailboxFromPage, signInFromTerminal, startJourney, switchLanguage } from './journey.js';

const fixtures = join(root, 'tests', 'fixtures', 'feedback');

const savedNotice = '重要性 / 是否处理规则已写入 AI 智能优化草稿，未修改分类判断规则。试一试并发布后，初筛才会带上。';
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const words = {
  zh: {
    inbox: '收件箱', all: /^全部/, refresh: '刷新', feedback: 'AI 判错了', handling: '重要性或处理判断不对', noReply: '不用回复',
    asked: /^这类邮件应该怎么处理？（本地替身/, typed: '这封其实不用回复', saidBack: /^明白了：不用回复。还有别的不对吗？/, draft: '生成修改方案',
    plan: '方案（确认前可以改）', destination: '保存去向：写入「AI 智能优化」草稿；不会修改分类判断规则。',
    instruction: /^重要性 \/ 是否处理规则/, sentence: '这类邮件不用回复（这封其实不用回复）', apply: '就按这个改', guidance: 'AI 智能优化', draftStatus: '草稿',
  },
  en: {
    inbox: 'Inbox', all: /^All/, refresh: 'Refresh', feedback: 'AI got it wrong', handling: 'Wrong importance or handling', noReply: 'Needs no reply',
    asked: /^How should mail like this be handled\? \(Local stand-in/, typed: 'This one needs no reply', saidBack: /^Understood: it needs no reply\. Anything else wrong/, draft: 'Draft the change',
    plan: 'Proposal (editable before you confirm)', destination: 'Destination: save to the AI Optimization draft. Category classification rules are not changed.',
    instruction: /^Importance \/ handling rule/, sentence: 'Mail like this needs no reply (This one needs no reply)', apply: 'Apply this', guidance: 'AI tuning', draftStatus: 'Draft',
  },
};

// Waits, pressing the inbox's refresh button as a person would, until the tab lists the mail.
async function rowInTab(page, w, tab, subject) {
  await page.getByRole('tab', { name: tab }).click();
  const row = page.getByRole('row', { name: new RegExp(subject) });
  await until(async () => {
    if ((await row.count()) > 0) return true;
    await page.getByRole('button', { name: w.refresh }).click();
    return false;
  });
  return row;
}

test('the team feedback chat: its own buttons and her words lead to a plan card, confirmed into the team guidance draft (zh, en)', { skip: noHarness || noMailServers }, async (t) => {
  const world = await startJourney(t, { demoMailbox: { fill: [join(fixtures, 'brew-club-412.eml'), join(fixtures, 'tea-club-87.eml')] } });
  const { page, harness, pageErrors } = await world.person({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, world.gateway, 'ann@example.com', 'zh');

  // A team from the space menu; creating it enters it.
  await page.getByRole('button', { name: /^空间菜单/ }).click();
  await page.getByRole('menuitem', { name: '创建团队' }).click();
  const create = page.getByRole('dialog', { name: '添加团队' });
  await create.getByLabel('团队名称').fill('Sales');
  await create.getByRole('button', { name: '创建' }).click();
  await page.getByRole('button', { name: /^空间菜单 Sales/ }).waitFor();
  await addMailboxFromPage(page, world.mail);

  const rounds = [
    { lang: 'zh', subject: 'Brew Club news 412', where: '只看 brewclub.example · 主题含「Brew Club news #: winter tasting」' },
    { lang: 'en', subject: 'Tea Club letter 87', where: 'Sender: teaclub.example · Subject contains “Tea Club letter 87: spring teas”' },
  ];
  for (const round of rounds) {
    const w = words[round.lang];
    if (round.lang === 'en') await switchLanguage(page, 'English');
    await page.getByRole('navigation').getByRole('link', { name: w.inbox, exact: true }).click();
    (await rowInTab(page, w, w.all, round.subject)).click();
    const detail = page.getByRole('main').getByRole('article');
    await detail.getByRole('heading', { name: new RegExp(round.subject) }).waitFor();
    await detail.getByRole('button', { name: w.feedback }).click();
    const dialog = page.getByRole('dialog', { name: w.feedback });
    await dialog.getByRole('button', { name: w.handling }).click();
    await dialog.getByText(w.asked).waitFor();
    await dialog.getByRole('button', { name: w.noReply }).waitFor();
    await dialog.getByRole('textbox').last().fill(w.typed);
    await dialog.getByRole('textbox').last().press('Enter');
    await dialog.getByText(w.saidBack).waitFor();
    await dialog.getByRole('button', { name: w.draft }).click();
    // The plan card: the handling strand, her words in its sentence, saved to the guidance draft.
    const plan = dialog.getByTestId('team-feedback-plan');
    await plan.getByText(w.plan, { exact: true }).waitFor();
    await plan.getByText(w.destination, { exact: true }).waitFor();
    assert.equal(await plan.getByRole('textbox', { name: w.instruction }).inputValue(), w.sentence);
    await page.screenshot({ path: join(artifacts, `team-feedback-journey-plan-${round.lang}.png`) });
    await dialog.getByRole('button', { name: w.apply }).click();
    await dialog.waitFor({ state: 'detached' });
    // The back end's notice is in Chinese whatever the page's language (the first round's may
    // still be showing).
    await page.getByRole('status').filter({ hasText: savedNotice }).first().waitFor();

    // Where the fix went: a draft rule of the team's AI guidance, for the sender and the subject.
    await page.getByRole('navigation').getByRole('link', { name: w.guidance, exact: true }).click();
    const rule = page.getByRole('row', { name: new RegExp(`^${escape(w.sentence)} ${escape(round.where)} ${w.draftStatus}`) });
    await rule.waitFor();
    await page.screenshot({ path: join(artifacts, `team-feedback-journey-guidance-${round.lang}.png`) });
  }
  assert.deepEqual(pageErrors, []);
});
