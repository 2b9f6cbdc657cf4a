// The personal feedback chat as a newcomer meets it under scripts/run: the local gateway and the
// demo mailbox (with two newsletters that ask their readers a question, so the local AI makes a
// work of each), nothing seeded. Ann signs in, adds the demo mailbox on the mailboxes page, tells
// the AI in plain words that the Brew Club newsletter needs no reply, tries the plan (kept to the
// sender's domain), confirms it; then a new mail from the Brew Club needs no action while a
// question from another sender still becomes a work. In English, after switching the language in
// the account menu, the same with the Tea Club. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { appendToInbox, artifacts, noHarness, noMailServers, root, until } from './support.js';
import { addDemoMailbox, arrivingMail, rowInTab, signInFromTerminal, startJourney, switchLanguage } from './journey.js';

const fixtures = join(root, 'tests', 'fixtures', 'feedback');

const words = {
  zh: {
    inbox: '收件箱', all: /^全部/, todo: /^待办/, triage: /^待判定/, refresh: '刷新', feedback: 'AI 判错了', placeholder: '说说哪里不对…', send: '发送',
    said: '这是订阅通讯，不用回复', understood: /^明白了：来自 (\S+) 的邮件不用处理。/, domainOnly: (d) => `只管 ${d} 发来的`, anySender: '不限发件域',
    trial: /^加上这条后：这 1 封里 1 封不再成为工作，0 封仍会成为工作$/, sameKind: '最近 30 天没有别的同类邮件要改',
    apply: '就按这个改', done: '改好了', ok: '好的', verdictNone: 'AI 建议无需处理（仅知会），请确认', verdictWork: '所属工作',
  },
  en: {
    inbox: 'Inbox', all: /^All/, todo: /^To-do/, triage: /^To triage/, refresh: 'Refresh', feedback: 'AI got it wrong', placeholder: "Tell me what's wrong…", send: 'Send',
    said: 'This is a newsletter, it needs no reply', understood: /^Understood: Mail from (\S+) needs no action\./, domainOnly: (d) => `Only emails from ${d}`, anySender: 'Any sender',
    trial: /^With this rule: of these 1 emails, 1 would no longer become tasks and 0 still would$/, sameKind: 'No other similar emails from the last 30 days need changes',
    apply: 'Apply this', done: 'Done', ok: 'OK', verdictNone: /^The AI suggests no action \(.+\): please confirm$/, verdictWork: 'Work',
  },
};

test('a plain-words correction becomes a rule for the sender, tried and confirmed, that judges the next mail (zh, en)', { skip: noHarness || noMailServers }, async (t) => {
  const world = await startJourney(t, { demoMailbox: { fill: [join(fixtures, 'brew-club-412.eml'), join(fixtures, 'tea-club-87.eml')] } });
  const { page, harness, pageErrors } = await world.person({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, world.gateway, 'ann@example.com', 'zh');
  await addDemoMailbox(page, world.mail);

  const rounds = [
    { lang: 'zh', subject: 'Brew Club news 412', domain: 'brewclub.example', from: 'Brew Club <news@brewclub.example>', next: 'Brew Club news 413: a new blend', other: 'Maya Chen <maya@friends.example>', otherSubject: 'Coffee on Friday' },
    { lang: 'en', subject: 'Tea Club letter 87', domain: 'teaclub.example', from: 'Tea Club <letters@teaclub.example>', next: 'Tea Club letter 88: autumn teas', other: 'Tom Fischer <tom@northwind.example>', otherSubject: 'Slides for Monday' },
  ];
  for (const round of rounds) {
    const w = words[round.lang];
    if (round.lang === 'en') await switchLanguage(page, 'English');
    await page.getByRole('link', { name: w.inbox }).click();
    (await rowInTab(page, w, w.todo, round.subject)).click();
    const detail = page.getByRole('main').getByRole('article');
    await detail.getByRole('heading', { name: new RegExp(round.subject) }).waitFor();
    await detail.getByRole('button', { name: w.feedback }).click();

    const dialog = page.getByRole('dialog', { name: w.feedback });
    await dialog.getByRole('button', { name: w.apply }).waitFor();
    await dialog.getByPlaceholder(w.placeholder).fill(w.said);
    await dialog.getByRole('button', { name: w.send }).click();
    await dialog.getByText(w.said, { exact: true }).waitFor();
    // The answer after the person's own words names the sender's domain, and so does the plan.
    const answers = dialog.getByText(w.understood);
    await until(async () => (await answers.count()) === 2);
    assert.equal((await answers.last().textContent()).match(w.understood)[1], round.domain);
    assert.equal(await dialog.getByRole('radio', { name: w.domainOnly(round.domain) }).isChecked(), true);
    assert.equal(await dialog.getByRole('radio', { name: w.anySender }).isChecked(), false);
    // The trial: this mail would no longer become a work, and no other mail of the space would change.
    await dialog.getByText(w.trial).waitFor();
    await dialog.getByText(w.sameKind, { exact: true }).waitFor();
    await page.screenshot({ path: join(artifacts, `feedback-journey-plan-${round.lang}.png`) });
    await dialog.getByRole('button', { name: w.apply }).click();
    await dialog.getByText(w.done, { exact: true }).waitFor();
    await dialog.getByRole('button', { name: w.ok }).click();
    // The confirmed plan took this mail's work away: the list, read again, no longer holds it.
    await until(async () => (await page.getByRole('grid').getByRole('row', { name: new RegExp(round.subject) }).count()) === 0);

    // Mail that arrives from now on: the sender's new letter needs no action (the AI suggests it,
    // for the person to confirm); another sender's question still becomes a work.
    // The person rests the pointer on the to-do list's upper rows while they come: the question
    // lands at the top of the list, and the row under the pointer stays where it is.
    // The corrected mail may have sat low in the list, which then scrolled to show it: the person
    // first scrolls the list back to its top with the wheel, so the row they rest on is one they
    // see (a row scrolled out of sight has a box above the list, over the search field).
    const grid = page.getByRole('grid');
    const seen = async (row) => {
      const at = await row.boundingBox();
      return page.evaluate(({ x, y, id }) => document.elementFromPoint(x, y)?.closest('[role="row"]')?.getAttribute('data-mail-id') === id,
        { x: at.x + at.width / 2, y: at.y + at.height / 2, id: await row.getAttribute('data-mail-id') });
    };
    await grid.getByRole('row').last().hover();
    await until(async () => {
      if (await seen(grid.getByRole('row').first())) return true;
      await page.mouse.wheel(0, -2000);
      return false;
    });
    const restedName = await grid.getByRole('row').nth(2).getAttribute('data-mail-id');
    const rested = page.locator(`[role="row"][data-mail-id="${restedName}"]`);
    assert.equal(await seen(rested), true);
    const box = await rested.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await appendToInbox(world.mail, arrivingMail(round.from, round.next, 'Would you rate our new one? Read online.'));
    await appendToInbox(world.mail, arrivingMail(round.other, round.otherSubject, 'Could you send me the slides before Monday?'));
    if (round.lang === 'zh') {
      // Refreshed from the keyboard, so the pointer stays where it rests.
      const arrived = page.getByRole('row', { name: new RegExp(round.otherSubject) });
      await until(async () => {
        if ((await arrived.count()) > 0) return true;
        await page.getByRole('button', { name: w.refresh }).focus();
        await page.keyboard.press('Enter');
        return false;
      });
      // The list takes the new rows in as its next reads come (one per arrival, as they come), and
      // keeps the row under the pointer in place as each is drawn: once it has drawn the last,
      // that row is still there.
      const underPointer = () => page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="row"]')?.getAttribute('data-mail-id'), {
        x: box.x + box.width / 2,
        y: box.y + box.height / 2,
      });
      await until(async () => (await underPointer()) === restedName && JSON.stringify(await rested.boundingBox()) === JSON.stringify(box))
        .catch(async (error) => {
          throw new Error(`${error.message}: under the pointer ${await underPointer()}, not ${restedName}; the row now at ${JSON.stringify(await rested.boundingBox())}, was ${JSON.stringify(box)}`);
        });
    }
    (await rowInTab(page, w, w.triage, round.next)).click();
    await detail.getByRole('heading', { name: round.next }).waitFor();
    await detail.getByText(w.verdictNone).waitFor();
    assert.equal(await detail.getByText(w.verdictWork, { exact: true }).count(), 0);
    (await rowInTab(page, w, w.todo, round.otherSubject)).click();
    await detail.getByRole('heading', { name: round.otherSubject }).waitFor();
    await detail.getByText(w.verdictWork, { exact: true }).waitFor();
    await page.screenshot({ path: join(artifacts, `feedback-journey-after-${round.lang}.png`) });
  }
  assert.deepEqual(pageErrors, []);
});
