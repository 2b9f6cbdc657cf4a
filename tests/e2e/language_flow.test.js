// One language on every screen, as a newcomer meets the program under `scripts/run --demo-mailbox`:
// the local gateway, nothing seeded, the demo mailbox added on the mailboxes page. Lin signs in
// with an English browser, walks every page of her personal space and takes the actions whose
// notices and errors a person reads (mark done, move, an encrypted PDF, a payment page no browser
// opens); then she makes a team on the teams page, enters it, names its alert levels, is refused
// a save and walks its pages. Nothing of the page's own text may be Chinese: only her mail, what
// the AI wrote about it and the names she gave stay as they are. Then she switches the page to
// Chinese in the account menu and walks the same pages again: English words are allowed only
// where they are names (the product, the apps, protocols). One world, one person, both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, noHarness, noMailServers, until } from './support.js';
import { signInFromTerminal, startJourney } from './journey.js';

const lin = 'lin@example.com';

// Every page a person reaches from the sidebar, the account menu, the pages' own links and the
// addresses older links still use (`lands` is where such an address leads). A page whose first
// answer comes late is judged once its heading shows (`heading`).
const personalPages = [
  '/dashboard', '/inbox', '/works', '/email-labels', '/mailboxes', '/reminders', '/teams', '/integrations',
  '/mail-tidy', '/apps', '/billing', '/billing/subscribe', '/onboarding',
  { path: '/onboarding/labels', heading: true },
  // A payment's outcome, here one the gateway does not know.
  { path: '/billing/result?session_id=cs_unknown', heading: true },
  { path: '/webhook-settings', lands: '/integrations', heading: true },
  { path: '/finance/integrations', lands: '/integrations', heading: true },
];
const teamPages = [
  '/dashboard', '/inbox', '/works', '/email-labels', '/ai-guidance', '/mail-workflow', '/teams', '/integrations', '/reminders',
  '/mail-tidy', '/apps', '/billing',
];

const han = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/u;
// English words a Chinese page may hold: names of the product, its apps and the protocols and
// formats a person knows by these names, and the level keys.
// English words a Chinese page may hold: names of the product, its apps, the chat platforms and
// their credentials, protocols, formats, units and keys a person knows by these names.
const namesInChinese = new Set([
  'Corvane', 'AI', 'IMAP', 'SMTP', 'SSL', 'TLS', 'STARTTLS', 'PDF', 'CSV', 'Stripe', 'Orvia', 'Webhook', 'webhook',
  'ID', 'URL', 'HTTP', 'HTTPS', 'Word', 'Excel', 'AES', 'GCM', 'Token', 'KB', 'MB', 'GB',
  'IM', 'Lark', 'Slack', 'App', 'Secret', 'AppKey', 'AppSecret', 'AgentId', 'CorpID',
  'Ctrl', 'Enter', 'Esc', 'Tab', 'Shift', 'PNG', 'JPG', 'JPEG', 'GIF',
  // The trade's own name, as Chinese teams write it ("安全、IT 和技术运维团队").
  'IT',
]);
// Addresses, "Name <address>" and time-zone names are values, in either language.
const values = [
  /(?:[\w.'’-]+\s){0,3}<[^<>@\s]+@[^<>\s]+>/g,
  /[\w.+-]+@[\w-]+(\.[\w-]+)+/g,
  /\b[A-Z][a-z]+\/[A-Za-z_]+\b/g,
  // The keyword a chat group's bot checks for is the text our pushes carry, in either language.
  /“?"?工作流"?”?/g,
  // What the local gateway's AI writes begins with its mark: the rest of the text is its own.
  /(Local stand-in, rule-based \(no AI model\)|本地替身按规则判断（未用 AI 模型）)[\s\S]*$/g,
];
// Taken out once the data pieces are (a mail's own text may hold a web address).
const ownValues = [
  // Host names, such as the product's web address in the footer.
  /\b[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}\b/g,
  // The footer every sent mail carries reads the same whatever the page's language.
  /\bSent by\b/g,
];

// The texts of the page a person reads (text, titles, labels, placeholders), outside form fields.
// `within` narrows it to one part of the page, such as a dialog over a page already judged.
async function pageTexts(page, within = 'body') {
  return page.evaluate((selector) => {
    const root = document.querySelector(selector);
    const found = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      // The mail's own text is hers, whatever its language (its loading and failure lines are ours).
      const ownMail = '[data-testid="mail-body"]:not([role="alert"]):not([aria-busy="true"])';
      if (parent && parent.closest(`script, style, iframe, [hidden], textarea, [contenteditable="true"], ${ownMail}`)) continue;
      if (parent && parent.getClientRects().length === 0) continue;
      if (node.textContent.trim() !== '') found.push(node.textContent.trim());
    }
    for (const element of root.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const attribute of ['title', 'aria-label', 'placeholder']) {
        const value = element.getAttribute(attribute);
        if (value && value.trim() !== '') found.push(value.trim());
      }
    }
    return found;
  }, within);
}

// What the person's own data and the AI's words about it hold, read from the answers the page
// itself reads: these pieces are taken out of every text before it is judged.
async function dataPieces(page, harness) {
  const pieces = new Set([lin]);
  const add = (value) => {
    if (typeof value === 'string' && value.trim() !== '') pieces.add(value.trim());
    else if (Array.isArray(value)) value.forEach(add);
    else if (value && typeof value === 'object') Object.values(value).forEach(add);
  };
  const read = async (path) => {
    const answer = await page.request.get(`${harness}${path}`, { headers: { Origin: harness } });
    return answer.ok() ? answer.json() : null;
  };
  const withAttachments = new Set();
  for (const tab of ['all', 'todo', 'triaging', 'no_action', 'done']) {
    const inbox = await read(`/api/inbox?tab=${tab}&limit=200&offset=0`);
    for (const item of inbox?.items ?? []) {
      for (const mail of [item, ...(item.relatedEmails ?? [])]) {
        add([mail.subject, mail.senderName, mail.senderAddress, mail.mailboxEmail, mail.bodyPreview, mail.ai]);
        if (mail.hasAttachments) withAttachments.add(mail.id);
      }
    }
    add((inbox?.meta?.labels ?? []).map((label) => label.name));
    add((inbox?.meta?.members ?? []).map((member) => member.name));
  }
  // The files' names and what the AI read in them; the program's own reasons are not data.
  for (const id of withAttachments) {
    const files = await read(`/api/emails/${id}/attachments`);
    for (const file of files?.items ?? files?.attachments ?? (Array.isArray(files) ? files : [])) {
      add([file.filename, file.analysis_summary, file.analysis_labels, file.analysis_entities]);
    }
  }
  for (const status of ['todo', 'done', 'dismissed']) {
    const works = await read(`/api/works?status=${status}&limit=200`);
    for (const work of works?.items ?? []) add([work.title, work.nextStep, work.fields, work.ownerName, work.suggestCloseReason]);
  }
  // Avatars show a name's first letters.
  for (const piece of [...pieces]) if (/^[A-Za-z]{2}/.test(piece)) pieces.add(piece.slice(0, 2).toUpperCase());
  const labels = await read('/api/email-labels?manage=1');
  for (const label of labels?.labels ?? labels?.items ?? []) add([label.name, label.description, label.examples]);
  return pieces;
}

// The texts that break the page's language once the data pieces are taken out.
function foreign(texts, pieces, language) {
  const sorted = [...pieces].sort((a, b) => b.length - a.length);
  const wrong = [];
  for (const text of texts) {
    let rest = text;
    for (const value of values) rest = rest.replace(value, ' ');
    for (const piece of sorted) rest = rest.split(piece).join(' ');
    for (const value of ownValues) rest = rest.replace(value, ' ');
    if (language === 'en') {
      if (han.test(rest)) wrong.push(text);
    } else {
      const words = (rest.match(/[A-Za-z][A-Za-z'’-]+/g) ?? []).map((word) => word.replace(/[-'’]+$/, ''));
      if (words.some((word) => !namesInChinese.has(word))) wrong.push(text);
    }
  }
  return [...new Set(wrong)];
}

// The page's reads of what it shows that have not been answered yet (writes are the actions'
// own business, and the session's keep-alive the frame's).
function pendingRequests(page) {
  const pending = new Set();
  const api = (request) => request.method() === 'GET' && new URL(request.url()).pathname.startsWith('/api/');
  page.on('request', (request) => { if (api(request)) pending.add(request); });
  for (const done of ['requestfinished', 'requestfailed']) page.on(done, (request) => pending.delete(request));
  return pending;
}

// Entering a team loads the page afresh: a step taken while that load runs is taken again.
async function settled(step) {
  try {
    return await step();
  } catch (error) {
    if (/context was destroyed|navigat/i.test(error.message)) return false;
    throw error;
  }
}

// Waits until the page has read what it shows: no request open over two frames, nothing busy.
async function quiet(page, pending, what) {
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await until(() =>
    settled(async () => {
      if (pending.size > 0) return false;
      await frames();
      return pending.size === 0 && (await page.locator('[aria-busy="true"]').count()) === 0;
    })).catch((error) => {
    throw new Error(`${what}: ${error.message}; open: ${[...pending].map((r) => r.url()).join(', ')}`);
  });
}

// Opens a page as a person does: the sidebar's entry when it has one, else the address within the
// page; then waits for its heading where asked and until it has read what it shows.
async function visit(page, pending, where) {
  const { path, lands = path.split('?')[0], heading = false } = typeof where === 'string' ? { path: where } : where;
  await page.waitForLoadState('domcontentloaded');
  const entry = page.locator(`nav a[href="${path}"]`);
  await until(() =>
    settled(async () => {
      if ((await entry.count()) > 0) await entry.first().click();
      else {
        await page.evaluate((to) => {
          history.pushState(null, '', to);
          window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
        }, path);
      }
      return true;
    }));
  await page.waitForURL((url) => url.pathname === lands, { waitUntil: 'commit' });
  if (heading) await page.getByRole('heading', { level: 1 }).first().waitFor();
  await quiet(page, pending, path);
}

test('every page speaks the chosen language, in the personal space and in a team', { skip: noHarness || noMailServers }, async (t) => {
  const started = Date.now();
  const world = await startJourney(t, { demoMailbox: true });
  const { page, harness } = await world.person({
    locale: 'en-US',
    viewport: { width: 1280, height: 900 },
    harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1', CORVANE_HARNESS_NO_BROWSER: '1' },
  });
  const pending = pendingRequests(page);
  const found = [];
  // Names she gave in this walk, besides what her mail and the AI hold.
  const given = new Set();
  const judge = async (where, language, within) => {
    // Read afresh: mail and labels keep arriving while she walks.
    const pieces = new Set([...(await dataPieces(page, harness)), ...given]);
    const texts = await pageTexts(page, within);
    if (process.env.LANGUAGE_FLOW_DEBUG) {
      console.log(where, texts.length, JSON.stringify(texts.filter((x) => han.test(x)).slice(0, 40)));
      await page.screenshot({ path: join(artifacts, `debug-${language}-${where.replace(/[^a-z0-9]+/gi, '-')}.png`) });
    }
    const wrong = foreign(texts, pieces, language);
    if (wrong.length > 0) {
      found.push({ where, wrong });
      await page.screenshot({ path: join(artifacts, `language-${language}-${where.replace(/[^a-z0-9]+/gi, '-')}.png`) });
    }
  };

  // The sign-in page, before anyone signs in, in the language kept from an earlier visit: Chinese,
  // then English (as her browser prefers).
  for (const language of ['zh', 'en']) {
    await page.context().addCookies([{ name: 'tessaline-lang', value: language, url: harness }]);
    await page.goto(`${harness}/login`);
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    await quiet(page, pending, '/login');
    await judge('the sign-in page', language);
  }

  // Sign in and add the demo mailbox, as the terminal tells.
  await signInFromTerminal(page, world.gateway, lin, 'en');
  await page.waitForURL((url) => !url.pathname.startsWith('/login'), { waitUntil: 'commit' });
  await visit(page, pending, '/mailboxes');
  await page.getByRole('button', { name: 'Connect your first mailbox' }).click();
  const dialog = page.getByRole('dialog', { name: 'Connect a mailbox' });
  await dialog.getByLabel('Email address').fill(world.mail.user);
  await dialog.getByLabel('Email address').press('Tab');
  await dialog.getByLabel('IMAP server').fill(world.mail.imapHost);
  await dialog.getByLabel('IMAP port').fill(String(world.mail.imapsPort));
  await dialog.getByLabel('SMTP server').fill(world.mail.smtpHost);
  await dialog.getByLabel('SMTP port').fill(String(world.mail.smtpTlsPort));
  await dialog.getByLabel('SMTP encryption').selectOption('tls');
  await dialog.getByLabel('App password').fill(world.mail.password);
  await dialog.getByRole('button', { name: 'Test and save' }).click();
  await dialog.waitFor({ state: 'detached' });
  // Her mailbox's signature page, reached from its row.
  const signature = await page.locator('a[href^="/mailboxes/"][href$="/signature"]').first().getAttribute('href');
  const pages = [...personalPages, { path: signature, heading: true }];
  // The About dialog, opened from the account menu.
  const about = async (language) => {
    await page.getByTestId('account-name').click();
    await page.getByRole('menuitem', { name: language === 'en' ? 'About' : '关于' }).click();
    const shown = page.getByRole('dialog', { name: 'Corvane' });
    await shown.waitFor();
    await quiet(page, pending, 'About');
    await judge('the About dialog', language, '[role="dialog"][aria-labelledby="about-title"]');
    await page.keyboard.press('Escape');
    await shown.waitFor({ state: 'detached' });
  };
  // Each page of a list, judged in turn.
  const walk = async (list, space, language) => {
    for (const where of list) {
      await visit(page, pending, where);
      await judge(`${space} ${where.path ?? where}`, language);
    }
  };

  // The mail arrives and is sorted; the invoice becomes a work.
  await visit(page, pending, '/inbox');
  await page.getByText('Invoice INV-2041 for December').first().waitFor({ timeout: 120_000 });

  const phase = (name) => console.log(`language flow: ${name} at ${Math.round((Date.now() - started) / 1000)} s`);
  phase('mail sorted');
  await walk(pages, 'personal', 'en');
  await about('en');

  phase('personal pages in English');
  // The actions whose notices a person reads: mark done, move, an encrypted PDF, a payment page
  // that no browser opens.
  const row = (subject) => page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: subject }).first();
  const detail = page.getByTestId('inbox-detail');
  const panel = page.getByTestId('handling-panel');
  const open = async (subject) => {
    await row(subject).click();
    await detail.getByRole('heading', { name: subject }).waitFor();
  };
  await visit(page, pending, '/inbox?tab=all');
  await open('Invoice INV-2041 for December');
  await panel.waitFor();
  await judge('inbox detail, an invoice with its work', 'en');
  await panel.getByRole('button', { name: 'Mark done' }).click();
  await panel.getByRole('button', { name: 'Confirm done' }).click();
  await page.getByText(/^Marked done/).first().waitFor();
  await judge('inbox, marked done', 'en');
  // The header counts it among this week's done.
  await page.getByText(/ · 1 done this week$/).waitFor();
  await panel.getByText('Done', { exact: true }).first().waitFor();
  await judge('inbox detail, a mail marked done', 'en');

  await open('Q4 numbers');
  await detail.getByRole('button', { name: 'Move to…' }).click();
  await page.getByTestId('move-menu').getByRole('menuitem', { name: /^No action/ }).click();
  await page.getByTestId('move-menu').waitFor({ state: 'detached' });
  await judge('inbox, moved to no action', 'en');

  await open('Salary statement (password protected)');
  await detail.getByText('salary-statement.pdf').first().waitFor();
  await until(async () => (await detail.getByTestId('attachment-state').count()) > 0);
  await judge('inbox detail, an encrypted PDF', 'en');

  await visit(page, pending, '/billing/subscribe');
  await page.getByRole('radio', { name: /Small pack/ }).click();
  await page.getByRole('button', { name: 'Continue to payment' }).click();
  await page.getByRole('alert').getByText(/^Couldn't open the browser: /).waitFor();
  await judge('billing, no browser opened', 'en');

  phase('actions in English');
  // The page in Chinese, switched in the account menu: her personal space again.
  const switchTo = async (button, inboxLink) => {
    await page.getByTestId('account-name').click();
    await page.getByRole('group', { name: /^(Language|语言)$/ }).getByRole('button', { name: button }).click();
    await page.getByRole('link', { name: inboxLink }).waitFor();
    await page.keyboard.press('Escape');
  };
  // Switched with a mail open: the mail stays open, and what the back end wrote about it (its
  // history) is read again in Chinese, not kept from the English page.
  await visit(page, pending, '/inbox?tab=all');
  await open('Dinner on Sunday?');
  await panel.waitFor();
  const history = detail.locator('li', { hasText: /System · Received$/ });
  await history.waitFor();
  await switchTo('中文', '收件箱');
  await detail.getByRole('heading', { name: 'Dinner on Sunday?' }).waitFor();
  await detail.locator('li', { hasText: /系统 · 收到邮件$/ }).waitFor();
  await judge('inbox detail, switched to Chinese', 'zh');
  await walk(pages, 'personal', 'zh');
  await about('zh');
  await visit(page, pending, '/inbox?tab=all');
  await open('Salary statement (password protected)');
  await until(async () => (await detail.getByTestId('attachment-state').count()) > 0);
  await judge('inbox detail, an encrypted PDF', 'zh');

  phase('personal pages in Chinese');
  // A team of her own, entered from the teams page, its levels named after a refused save.
  const team = 'Support desk';
  await visit(page, pending, '/teams');
  await page.getByRole('button', { name: '添加团队' }).click();
  const create = page.getByRole('dialog', { name: '添加团队' });
  await create.getByLabel('团队名称').fill(team);
  await create.getByRole('button', { name: '创建', exact: true }).click();
  await create.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '进入这个团队' }).click();
  // The button says it is entering at once and the page loads afresh only once the gateway has
  // switched: what shows she is in the team is the team's own entry in the sidebar after that load.
  await page.locator('nav a[href="/mail-workflow"]').waitFor();
  given.add(team);
  const levels = page.getByRole('dialog', { name: /^(紧急等级|Urgency levels)$/ });
  const refusedSave = async (trigger, name, save, refusal, language) => {
    await visit(page, pending, '/mail-workflow');
    await page.getByRole('button', { name: trigger }).click();
    await levels.getByLabel(`P1 ${name}`).fill('Now');
    await levels.getByLabel(`P0 ${name}`).fill('Now');
    await levels.getByRole('button', { name: save }).click();
    await levels.getByText(refusal).waitFor();
    await judge('team, a refused save of the levels', language);
    await levels.getByLabel(`P1 ${name}`).fill('Today');
    await levels.getByRole('button', { name: save }).click();
    await levels.waitFor({ state: 'detached' });
  };
  given.add('Now').add('Today');
  await refusedSave('紧急等级', '名称', '保存', '四个档位的名称不能重复', 'zh');
  await walk(teamPages, 'team', 'zh');

  phase('team in Chinese');
  // And the team in English.
  await switchTo('English', 'Inbox');
  await refusedSave('Urgency levels', 'Name', 'Save', 'The four levels need different names', 'en');
  await walk(teamPages, 'team', 'en');

  // What the local gateway itself answers reaches her in English too: a webhook's test, which
  // pushes nothing there.
  await visit(page, pending, '/integrations?tab=webhooks');
  await page.getByRole('button', { name: 'Add webhook' }).first().click();
  const addHook = page.getByRole('dialog', { name: 'Add webhook' });
  // Choosing a platform changes what the dialog holds; the choices stay under the pointer.
  const outside = addHook.getByText('Outside system', { exact: true });
  const before = await outside.boundingBox();
  assert.ok(before);
  await addHook.getByRole('radio', { name: /Outside system/ }).click();
  await addHook.getByLabel('Receiving address (webhook)').waitFor();
  assert.deepEqual(await outside.boundingBox(), before);
  await addHook.getByLabel('Receiving address (webhook)').fill('https://erp.example.com/hooks/mail-workflow');
  await addHook.getByLabel('Display name').fill('ERP callback');
  given.add('ERP callback');
  await addHook.getByRole('button', { name: 'Add webhook' }).click();
  await addHook.waitFor({ state: 'detached' });
  const hook = page.getByRole('table', { name: 'Webhooks' }).getByRole('row', { name: /ERP callback/ });
  await hook.getByRole('button', { name: 'Test' }).click();
  await hook.getByText(/pushes nothing out/).waitFor();
  await judge('team, a webhook test', 'en');


  for (const { where, wrong } of found) console.log(where, JSON.stringify(wrong));
  console.log(`language flow: ${Math.round((Date.now() - started) / 1000)} s`);
  assert.deepEqual(found, []);
});
