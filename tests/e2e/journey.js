// A journey as a newcomer makes it under `scripts/run`: the local gateway started with the very
// options scripts/run gives it (its state in a folder of its own, sign-in codes and invitations
// printed on its terminal, the rule-based AI), nothing seeded; each person is a program of their
// own (the harness on a data folder of its own) with a browser on it, and signs in by reading the
// code off the terminal as a person does. Built on support.js.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  flowScratch,
  launchBrowser,
  lifetimeSeconds,
  mailHostsEnvironment,
  root,
  standinMain,
  startHarness,
  startMailServers,
  until,
} from './support.js';
import { scaled } from './time_scale.js';

export const localProject = 'corvane-local';

// The local gateway of scripts/run, in `scratch`. Answers {address, terminal, nextLine, stop}:
// `terminal` holds every line it printed on standard error (the lines scripts/run shows the
// person), `nextLine(pattern)` waits for the first line matching `pattern` printed from now on
// or, with `{ seen: true }`, already printed.
export async function startLocalGateway(scratch) {
  const state = join(scratch, 'local-gateway');
  mkdirSync(state, { recursive: true, mode: 0o700 });
  const child = spawn(
    process.execPath,
    [standinMain, '--state-dir', state, '--print-codes', '--project', localProject, '--local-gateway', '--port', '0',
      '--max-seconds', String(lifetimeSeconds)],
    // No desktop keyring answers here: the state's key goes into the file beside it, as the
    // README says it does on such a machine.
    { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:' } },
  );
  const terminal = [];
  const waiters = [];
  createInterface({ input: child.stderr }).on('line', (line) => {
    terminal.push(line);
    for (const waiter of [...waiters]) {
      if (waiter.pattern.test(line)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(line);
      }
    }
  });
  const address = await new Promise((resolve, reject) => {
    const limit = scaled(30_000);
    const timer = setTimeout(() => reject(new Error(`the local gateway did not start within ${limit / 1000} s`)), limit);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the local gateway ended before it started (exit ${code}): ${terminal.join('\n')}`));
    });
  });
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+$/);
  const nextLine = (pattern, { seen = false } = {}) => {
    if (seen) {
      const line = terminal.find((candidate) => pattern.test(candidate));
      if (line) return Promise.resolve(line);
    }
    return new Promise((resolve, reject) => {
      const limit = scaled(30_000);
      const waiter = { pattern, resolve };
      waiters.push(waiter);
      setTimeout(() => {
        if (!waiters.includes(waiter)) return;
        waiters.splice(waiters.indexOf(waiter), 1);
        reject(new Error(`the local gateway printed no line like ${pattern} within ${limit / 1000} s; it printed:\n${terminal.slice(-20).join('\n')}`));
      }, limit).unref();
    });
  };
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5_000).unref();
    });
  return { address, terminal, nextLine, stop };
}

// The demo mailbox of `scripts/run --demo-mailbox`, filled from the same fixtures (without the
// mail a minute, which would make what the person reads depend on the clock); `fill` adds more.
export async function startDemoMailbox({ fill = [], user = 'demo@corvane.test' } = {}) {
  const fixtures = join(root, 'tests', 'fixtures');
  return startMailServers({
    user,
    fill: [
      join(fixtures, 'demo'),
      join(fixtures, 'mail', 'attached_message.eml'),
      join(fixtures, 'mail', 'alternative_gbk.eml'),
      join(fixtures, 'mail', 'rfc2231_names.eml'),
      ...fill,
    ],
  });
}

// A whole journey world: a scratch folder undone when `t` ends, the local gateway and, with
// `demoMailbox` (true or startDemoMailbox's options), the demo mailbox. `person(options)` starts
// one more person's program and browser against that gateway (see startPerson).
export async function startJourney(t, { demoMailbox = false } = {}) {
  const { scratch, cleanups } = flowScratch(t, 'corvane-journey-');
  const gateway = await startLocalGateway(scratch);
  cleanups.push(gateway.stop);
  let mail;
  if (demoMailbox) {
    mail = await startDemoMailbox(demoMailbox === true ? {} : demoMailbox);
    cleanups.push(mail.stop);
  }
  let people = 0;
  const person = (options = {}) => startPerson({ scratch: join(scratch, `person-${++people}`), cleanups, gateway, mail, ...options });
  return { scratch, cleanups, gateway, mail, person };
}

// One person's program (the harness with the environment scripts/run gives the program: the local
// gateway's address, its project and its storage) on a data folder of their own, and a browser on
// it in `locale`. Answers {harness, context, page, pageErrors}.
export async function startPerson({ scratch, cleanups, gateway, mail, locale = 'zh-CN', viewport, harnessEnv = {} }) {
  mkdirSync(scratch, { recursive: true });
  const harness = await startHarness(scratch, gateway.address, {
    // The program of scripts/run syncs, watches, screens and processes its mail.
    CORVANE_HARNESS_MAIL_LOOPS: '1',
    CORVANE_GATEWAY_PROJECT: localProject,
    CORVANE_STORAGE_URL: `${gateway.address}/storage/`,
    ...(mail ? mailHostsEnvironment(mail) : {}),
    ...harnessEnv,
  });
  cleanups.push(harness.stop);
  const { context, page } = await launchBrowser(scratch, harness.address, { locale, ...(viewport ? { viewport } : {}) });
  cleanups.push(() => context.close());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  return { harness: harness.address, context, page, pageErrors };
}

const signInWords = {
  zh: { email: '邮箱', send: '发送验证码', code: '6 位验证码', verify: '验证并登录', printed: /验证码打印在运行 scripts\/run 的终端里/ },
  en: { email: 'Email', send: 'Send verification code', code: '6-digit code', verify: 'Verify and log in', printed: /code for .* is in the terminal scripts\/run runs in/ },
};

// On the sign-in page, as a person does: types `email`, agrees to the terms, asks for a code,
// reads it off the local gateway's terminal and types it in. `lang` is the page's language.
export async function signInFromTerminal(page, gateway, email, lang = 'zh') {
  const words = signInWords[lang];
  await page.getByLabel(words.email, { exact: true }).fill(email);
  await page.getByRole('checkbox').check();
  const printed = gateway.nextLine(new RegExp(`^sign-in code for ${email.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: \\d{6}$`));
  await page.getByRole('button', { name: words.send }).click();
  const code = (await printed).split(': ').pop();
  // The page sends the person to the terminal, not to an inbox no code reaches.
  await page.getByText(words.printed).waitFor();
  await page.getByLabel(words.code).fill(code);
  await page.getByRole('button', { name: words.verify }).click();
}

// On any page of the program, as a person adds their mailbox (the demo mailbox with the address,
// password, servers and ports the terminal shows): the navigation's mailboxes page, the connect
// dialog filled with `mail`'s servers (an address of no known provider asks for them), the test
// and save. Answers once the dialog has closed on the saved mailbox.
export async function addMailboxFromPage(page, mail) {
  await page.getByRole('navigation').getByRole('link', { name: '邮箱', exact: true }).click();
  await page.getByRole('button', { name: '连接第一个邮箱' }).click();
  const dialog = page.getByRole('dialog', { name: '连接邮箱' });
  await dialog.getByLabel('邮箱地址').fill(mail.user);
  const password = dialog.getByLabel('应用专用密码');
  const before = await password.boundingBox();
  await dialog.getByLabel('邮箱地址').press('Tab');
  await dialog.getByText('没认出这个邮箱的服务商').waitFor();
  // The note and the server fields open below: the field the person goes to next stays put.
  assert.deepEqual(await password.boundingBox(), before);
  await dialog.getByLabel('IMAP 服务器').fill(mail.imapHost);
  await dialog.getByLabel('IMAP 端口').fill(String(mail.imapsPort));
  await dialog.getByLabel('SMTP 服务器').fill(mail.smtpHost);
  await dialog.getByLabel('SMTP 端口').fill(String(mail.smtpTlsPort));
  await dialog.getByLabel('SMTP 加密').selectOption('tls');
  await dialog.getByLabel('应用专用密码').fill(mail.password);
  await dialog.getByRole('button', { name: '测试收发并保存' }).click();
  await dialog.waitFor({ state: 'detached' });
}
export const addDemoMailbox = addMailboxFromPage;

// The account menu's language switch; `name` is the language's own name ("English", "中文").
export { switchLanguage } from './world.js';

// A plain-text mail to the demo mailbox as another sender would send it, dated now, for
// `appendToInbox` (support.js) to deliver.
export function arrivingMail(from, subject, body) {
  return [`From: ${from}`, 'To: Demo <demo@corvane.test>', `Subject: ${subject}`, `Date: ${new Date().toUTCString()}`,
    `Message-ID: <${subject.replace(/\W+/g, '-')}@journey.test>`, 'MIME-Version: 1.0', 'Content-Type: text/plain; charset="utf-8"', '', body, ''].join('\r\n');
}

// Waits, pressing the inbox's refresh button as a person would, until the inbox's tab `tab` lists
// the mail `subject`; `w` holds the page's words for the refresh button and the "all" tab.
export async function rowInTab(page, w, tab, subject) {
  await page.getByRole('tab', { name: tab }).click();
  const row = page.getByRole('row', { name: new RegExp(subject) });
  try {
    await until(async () => {
      if ((await row.count()) > 0) return true;
      await page.getByRole('button', { name: w.refresh }).click();
      return false;
    });
  } catch (error) {
    // Where the mail is instead: the whole inbox as the person would read it.
    await page.getByRole('tab', { name: w.all }).click();
    throw new Error(`${error.message}: no "${subject}" under ${tab}; the inbox lists:\n${await page.getByRole('grid').ariaSnapshot()}`);
  }
  return row;
}
