// Shared fixtures of the page tests: a small HTTP server for web/, a headless
// Chromium, and a scripted stand-in for the desktop shell's command bridge.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const webRoot = path.join(repoRoot, 'web');
// Screenshots and other output go under the build folder, never into the sources.
export const outputDir = process.env.SOLVANE_TEST_OUTPUT
  ? path.join(process.env.SOLVANE_TEST_OUTPUT, 'page')
  : path.join(repoRoot, 'build', 'test-output', 'page');

const MEDIA_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// The policy the desktop shell serves the page under; the service origin is a
// stand-in that the page never contacts.
export const SHELL_CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https://service.invalid";

// Serves web/ on 127.0.0.1 at a free port. `requests` records every path asked
// for, so a test can tell whether the page tried to load something it should not.
export async function startServer({ csp = null } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    requests.push(urlPath);
    const relative = urlPath === '/' ? 'index.html' : urlPath.replace(/^\/+/, '');
    const file = path.resolve(webRoot, relative);
    if (!file.startsWith(webRoot + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = {
      'content-type': MEDIA_TYPES[path.extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    };
    if (csp) headers['content-security-policy'] = csp;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Playwright gives every launched browser a fresh temporary profile
// (--user-data-dir), removed again when the browser closes.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its own script. Every call is recorded in
// window.__bridge.calls; answers come from window.__bridge.script[command], a
// queue of {ok: value}, {err: value} or {hold: true} (kept pending until the
// test settles it through settleHeld). An unscripted command is rejected the
// way the shell rejects an unknown one.
function installBridge(versionAnswer) {
  const bridge = { calls: [], script: {}, held: [] };
  if (versionAnswer) bridge.script['plugin:app|version'] = [versionAnswer];
  window.__bridge = bridge;
  window.__SOLVANE__ = {
    invoke(command, args) {
      bridge.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const queue = bridge.script[command];
      const answer = queue && queue.length > 0 ? queue.shift() : { err: `Command ${command} not found` };
      if (answer.hold) {
        return new Promise((resolve, reject) => bridge.held.push({ command, resolve, reject }));
      }
      if ('ok' in answer) return Promise.resolve(JSON.parse(JSON.stringify(answer.ok)));
      return Promise.reject(JSON.parse(JSON.stringify(answer.err)));
    },
  };
}

// Opens the page in a new context of `browser`. Options:
//   version: the answer to the version command ({ok}, {err} or {hold}).
//   clock:   install Playwright's fake clock and pause it once the page is loaded.
//   clipboard: grant clipboard read and write to the page's origin.
//   viewport: window size, 720 x 640 by default (the window's size).
export async function openPage(browser, server, options = {}) {
  const {
    version = { ok: '0.2.2' },
    clock = false,
    clipboard = false,
    viewport = { width: 720, height: 640 },
  } = options;
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  if (clipboard) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  }
  const start = new Date('2025-01-01T00:00:00Z');
  if (clock) await context.clock.install({ time: start });
  await context.addInitScript(installBridge, version);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.goto(`${server.origin}/index.html`);
  if (clock) await page.clock.pauseAt(new Date(start.getTime() + 60_000));
  return { context, page, pageErrors };
}

// One server and one browser for a test file, started before its first test and
// closed after its last: `fixture.open(options)` opens a page as openPage does.
export function usePageFixture() {
  const fixture = {
    server: null,
    browser: null,
    open: (options) => openPage(fixture.browser, fixture.server, options),
  };
  before(async () => {
    fixture.server = await startServer();
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.server?.close();
  });
  return fixture;
}

// Queues answers for `command`.
export function script(page, command, ...answers) {
  return page.evaluate(
    ({ command, answers }) => {
      const queue = (window.__bridge.script[command] ??= []);
      queue.push(...answers);
    },
    { command, answers },
  );
}

// The calls the page made, without the version request of start-up.
export function calls(page) {
  return page.evaluate(() => window.__bridge.calls.filter((c) => c.command !== 'plugin:app|version'));
}

// Settles the oldest held call with {ok} or {err}.
export function settleHeld(page, answer) {
  return page.evaluate((answer) => {
    const held = window.__bridge.held.shift();
    if (!held) throw new Error('no held call');
    if ('ok' in answer) held.resolve(answer.ok);
    else held.reject(answer.err);
  }, answer);
}

// Polls `probe` from the test process (real time, not the page's clock) until it
// returns a truthy value; fails after `timeoutMs`.
export async function until(probe, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A snapshot of what the user sees of an element.
export function state(page, selector) {
  return page.$eval(selector, (el) => ({
    text: el.textContent,
    classes: [...el.classList].sort(),
    hidden: el.classList.contains('hidden'),
    disabled: el.disabled === true,
  }));
}

// Resolves once every pending bridge answer has been handled by the page: the
// page's handlers run in microtasks after the answer, so one more round trip
// to the page is enough after a settle.
export async function flush(page) {
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  await page.evaluate(() => 0);
}
