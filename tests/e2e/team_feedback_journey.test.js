// The team feedback chat ("AI 判错了" on a team mail) as a newcomer meets it under scripts/run:
// the local gateway and the demo mailbox, nothing seeded. Ann creates a team from the space menu,
// which takes her into it, and adds the demo mailbox there; on the Brew Club newsletter, which the
// local AI made a work of, she presses the dialog's own button "重要性或处理判断不对", says in her
// words that it needs no reply and presses "生成修改方案": a plan card with its confirm button;
// she confirms, and the team's AI guidance draft holds the new rule. Then, on the guidance page, she
// writes a rule of her own for an older mail the AI left waiting with no action suggested, publishes
// it and applies it to the older mail: it is judged again and moves to the to-do tab, needing a reply. In
// English, after switching the language in the account menu, the same for the Tea Club and another
// older mail. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, noHarness, noMailServers, root, until } from './support.js';
import { addMailboxFromPage, rowInTab, signInFromTerminal, startJourney, switchLanguage } from './journey.js';

const fixtures = join(root, 'tests', 'fixtures', 'feedback');

const savedNotice = '重要性 / 是否处理规则已写入 AI 智能优化草稿，未修改分类判断规则。试一试并发布后，初筛才会带上。';
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const words = {
  zh: {
    inbox: '收件箱', all: /^全部/, refresh: '刷新', feedback: 'AI 判错了', handling: '重要性或处理判断不对', noReply: '不用回复',
    asked: /^这类邮件应该怎么处理？（本地替身/, typed: '这封其实不用回复', saidBack: /^明白了：不用回复。还有别的不对吗？/, draft: '生成修改方案',
    add: '新增规则', domain: '发件域（可不填）', subjectField: '主题里出现（可不填）', action: '要不要处理（可不填）', replyRequired: '需要回复',
    note: '这一句', saveNew: '存成草稿', publish: '发布', tick: '选中这条，使用到旧邮件', rescreen: '使用到旧邮件',
    rescreenTitle: '让旧邮件按勾选的规则再判断一次？', rescreenText: /^勾选了 1 条已发布的规则。待判定、由 AI 判过、人还没处理的邮件里，这次先处理最近的 (\d+) 封/,
    rescreenConfirm: '开始重新判断', handlingRegion: '邮件处理', confirmNone: '确认无需处理', verdictNone: 'AI 建议无需处理（仅知会），请确认', verdictReply: /AI 判定：需回信/, received: '收到邮件', rescreenReason: '按勾选的规则重新交给 AI 判断', resortedStep: 'AI · 待判定 → 待办', queued: (n) => `已交给 AI 重新判断 ${n} 封`, triage: /^待判定/, todo: /^待办/,
    plan: '方案（确认前可以改）', destination: '保存去向：写入「AI 智能优化」草稿；不会修改分类判断规则。',
    instruction: /^重要性 \/ 是否处理规则/, sentence: '这类邮件不用回复（这封其实不用回复）', apply: '就按这个改', guidance: 'AI 智能优化', draftStatus: '草稿',
  },
  en: {
    inbox: 'Inbox', all: /^All/, refresh: 'Refresh', feedback: 'AI got it wrong', handling: 'Wrong importance or handling', noReply: 'Needs no reply',
    asked: /^How should mail like this be handled\? \(Local stand-in/, typed: 'This one needs no reply', saidBack: /^Understood: it needs no reply\. Anything else wrong/, draft: 'Draft the change',
    add: 'Add rule', domain: 'Sender domain (optional)', subjectField: 'Subject contains (optional)', action: 'Handling requirement (optional)', replyRequired: 'Reply required',
    note: 'Instruction', saveNew: 'Save as draft', publish: 'Publish', tick: 'Select this rule to apply it to existing emails', rescreen: 'Apply to existing emails',
    rescreenTitle: 'Re-evaluate existing emails with the selected rules?', rescreenText: /^1 published rule selected\. The (\d+) most recent pending/,
    rescreenConfirm: 'Start re-evaluation', handlingRegion: 'Email handling', confirmNone: 'Confirm no action', verdictNone: /^The AI suggests no action \(.+\): please confirm$/, verdictReply: /AI verdict: Reply required/, received: 'Received', rescreenReason: 'Handed to the AI again under the ticked rules', resortedStep: 'AI · To triage → To-do', queued: (n) => `${n} emails queued for AI re-evaluation`, triage: /^To triage/, todo: /^To-do/,
    plan: 'Proposal (editable before you confirm)', destination: 'Destination: save to the AI Optimization draft. Category classification rules are not changed.',
    instruction: /^Importance \/ handling rule/, sentence: 'Mail like this needs no reply (This one needs no reply)', apply: 'Apply this', guidance: 'AI tuning', draftStatus: 'Draft',
  },
};

test("a team's feedback chat ends in a plan confirmed into the guidance draft, and a published rule re-sorts an older mail (zh, en)", { skip: noHarness || noMailServers }, async (t) => {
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
    {
      lang: 'zh', subject: 'Brew Club news 412', where: '只看 brewclub.example · 主题含「Brew Club news #: winter tasting」',
      older: { subject: 'Team offsite agenda', domain: 'northwind.example', word: 'offsite', note: '团队外出活动的安排要回复能不能参加' },
    },
    {
      lang: 'en', subject: 'Tea Club letter 87', where: 'Sender: teaclub.example · Subject contains “Tea Club letter 87: spring teas”',
      older: { subject: 'Photos from Saturday', domain: 'friends.example', word: 'Photos', note: 'Photos from friends get a thank-you reply' },
    },
  ];
  for (const round of rounds) {
    const w = words[round.lang];
    if (round.lang === 'en') await switchLanguage(page, 'English');
    await page.getByRole('navigation').getByRole('link', { name: w.inbox, exact: true }).click();
    const detail = page.getByRole('main').getByRole('article');
    const handling = detail.getByRole('region', { name: w.handlingRegion });
    // The older mail waits to be triaged, once screened with the AI suggesting no action.
    (await rowInTab(page, w, w.triage, `${round.older.subject}.*${w.confirmNone}`)).click();
    await detail.getByRole('heading', { name: round.older.subject }).waitFor();
    await handling.getByText(w.verdictNone).waitFor();

    (await rowInTab(page, w, w.todo, round.subject)).click();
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

    // An older mail the AI left waiting for her with no action suggested, which needs a reply: she
    // writes the rule on the guidance page, publishes it and applies it to the older mail.
    const older = round.older;
    await page.getByRole('button', { name: w.add, exact: true }).click();
    const ruleDialog = page.getByRole('dialog', { name: w.add });
    await ruleDialog.getByLabel(w.domain).fill(older.domain);
    await ruleDialog.getByLabel(w.subjectField).fill(older.word);
    await ruleDialog.getByLabel(w.action).selectOption({ label: w.replyRequired });
    await ruleDialog.getByLabel(w.note).fill(older.note);
    await ruleDialog.getByRole('button', { name: w.saveNew }).click();
    await ruleDialog.waitFor({ state: 'detached' });
    const written = page.getByRole('row').filter({ hasText: older.note });
    await written.getByRole('switch', { name: w.publish }).click();
    await written.getByRole('checkbox', { name: w.tick }).check();
    await page.getByRole('button', { name: w.rescreen }).click();
    const ask = page.getByRole('alertdialog', { name: w.rescreenTitle });
    const counted = ask.getByText(w.rescreenText);
    await counted.waitFor();
    // The mails the AI left waiting to be triaged are judged again (fewer than the limit of 200),
    // as many as the question said.
    const count = Number((await counted.textContent()).match(w.rescreenText)[1]);
    assert.ok(count > 0);
    await ask.getByRole('button', { name: w.rescreenConfirm }).click();
    await page.getByRole('status').filter({ hasText: w.queued(count) }).waitFor();

    // The older mail, re-sorted by the rule: to do, needing a reply, no longer waiting to be triaged.
    await page.getByRole('navigation').getByRole('link', { name: w.inbox, exact: true }).click();
    (await rowInTab(page, w, w.todo, older.subject)).click();
    await detail.getByRole('heading', { name: older.subject }).waitFor();
    await handling.getByText(w.verdictReply).waitFor();
    // Its history tells who had it judged again (each rescreen takes every mail still waiting, so
    // the English round's older mail was judged again twice, the first time without a change) and
    // what the AI made of it, in the page's language.
    const history = detail.getByRole('list').filter({ has: page.getByRole('listitem').filter({ hasText: w.received }) });
    await history.getByRole('listitem').filter({ hasText: `ann@example.com · ${w.rescreenReason}` }).first().waitFor();
    await history.getByRole('listitem').filter({ hasText: w.resortedStep }).waitFor();
    // It has left the mails waiting to be triaged, where the newsletter still waits.
    await rowInTab(page, w, w.triage, 'The Weekly Brew');
    assert.equal(await page.getByRole('row', { name: new RegExp(older.subject) }).count(), 0);
    await page.screenshot({ path: join(artifacts, `team-feedback-journey-resorted-${round.lang}.png`) });
  }
  assert.deepEqual(pageErrors, []);
});
