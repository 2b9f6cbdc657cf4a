// What the browser tests share: the harness (real page and back end) and the gateway stand-in as
// child processes with a bounded lifetime, the stand-in's control calls, headless Chromium that
// reaches nothing but the harness, and signing in by e-mail code as a person does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
export const harnessBinary =
  process.env.CORVANE_HARNESS ?? join(root, 'build', 'debug', 'tests', 'harness', 'corvane-harness');
const standinMain = join(root, 'tests', 'standin', 'dist', 'main.js');
export const artifacts = process.env.E2E_ARTIFACTS ?? join(root, 'build', 'e2e');
const lifetimeSeconds = 300;

// The reason to skip a browser test, or false when the harness is built.
export const noHarness = !existsSync(harnessBinary) && `no harness at ${harnessBinary}`;

// Starts a server process whose first stdout line is its address; stops it with SIGTERM.
export async function startServer(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start within 30 s`)), 30_000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended before it started (exit ${code})`));
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5_000).unref();
    });
  return { address, stop };
}

export async function control(standin, method, path, body) {
  const response = await fetch(`${standin}/__standin/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  assert.ok(response.ok, `${method} ${path}: ${JSON.stringify(answer)}`);
  return answer;
}

// A fresh stand-in, the harness against it and a browser page on the harness, all undone when
// the test `t` ends (last first). `prepare(standinAddress)` seeds the stand-in before the harness
// starts. Answers {standin, harness, context, page, pageErrors}.
export async function startWorld(t, prepare = async () => {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const cleanups = [() => rmSync(scratch, { recursive: true, force: true })];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  mkdirSync(artifacts, { recursive: true });

  const standin = await startServer(process.execPath, [standinMain, '--max-seconds', String(lifetimeSeconds)], {});
  cleanups.push(standin.stop);
  await control(standin.address, 'POST', 'reset');
  await prepare(standin.address);

  const harness = await startServer(harnessBinary, ['--max-seconds', String(lifetimeSeconds)], {
    XDG_DATA_HOME: join(scratch, 'data'),
    XDG_STATE_HOME: join(scratch, 'state'),
    XDG_CONFIG_HOME: join(scratch, 'config'),
    XDG_CACHE_HOME: join(scratch, 'cache'),
    CORVANE_GATEWAY_URL: standin.address,
    CORVANE_GATEWAY_PROJECT: 'corvane-test',
  });
  cleanups.push(harness.stop);

  const context = await chromium.launchPersistentContext(join(scratch, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--no-first-run',
      '--disable-component-update',
      '--disable-sync',
    ],
    locale: 'zh-CN',
    viewport: { width: 1200, height: 800 },
  });
  cleanups.push(() => context.close());
  const page = context.pages()[0] ?? (await context.newPage());
  // Generous: beside a busy build, the first load of the page has needed more than 15 s.
  page.setDefaultTimeout(60_000);
  // Nothing but the harness and the browser's own data is reached.
  await context.route('**/*', (route) =>
    route.request().url().startsWith(harness.address) || route.request().url().startsWith('data:') ? route.continue() : route.abort(),
  );
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  return { standin: standin.address, harness: harness.address, context, page, pageErrors };
}

// From the sign-in page: asks for a code for `email`, reads it from the stand-in and signs in.
export async function signInByCode(page, standin, email) {
  await page.getByLabel('邮箱').fill(email);
  await page.getByRole('checkbox').click();
  await page.getByRole('button', { name: '发送验证码' }).click();
  await page.getByLabel('6 位验证码').waitFor();
  const sent = await control(standin, 'GET', `login-codes?email=${encodeURIComponent(email)}`);
  assert.match(sent.code, /^\d{6}$/);
  await page.getByLabel('6 位验证码').fill(sent.code);
  await page.getByRole('button', { name: '验证并登录' }).click();
}
