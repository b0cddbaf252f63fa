// The single lookup: version pill, the local attempt with its service fallback,
// error texts, button labels, the copy button and view switching.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageFixture, script, calls, settleHeld, until, state, flush,
} from './harness.mjs';

const ID_LOCAL = 'UC_x5XG1OV2P6uZZ5FSM9Ttw';
const ID_SERVICE = 'UCBR8-60-B28hp2BmDPdntcQ';

const fixture = usePageFixture();

async function submit(page, text) {
  await page.fill('#resolve-url', text);
  await page.click('#resolve-btn');
  await until(() => page.$eval('#resolve-btn', (b) => !b.disabled), 'the lookup to finish');
}

test('start-up shows the lookup view, and the version pill once the answer arrives', async () => {
  const { context, page, pageErrors } = await fixture.open({ version: { hold: true } });
  try {
    assert.deepEqual((await state(page, '#resolve-view')).classes, ['view']);
    assert.deepEqual((await state(page, '#bulk-view')).classes, ['hidden', 'view']);
    assert.equal((await state(page, '#resolve-result')).hidden, true);
    assert.equal((await state(page, '#resolve-error')).hidden, true);
    assert.deepEqual(await state(page, '#resolve-btn'),
      { text: 'Get Channel ID', classes: [], hidden: false, disabled: false });

    // Before the answer: the pill is empty and takes no room.
    const before = await page.$eval('#app-version', (el) => ({
      text: el.textContent, display: getComputedStyle(el).display, width: el.getBoundingClientRect().width,
    }));
    assert.deepEqual(before, { text: '', display: 'none', width: 0 });
    const versionCalls = await page.evaluate(() => window.__bridge.calls);
    assert.deepEqual(versionCalls, [{ command: 'plugin:app|version', args: {} }]);

    await settleHeld(page, { ok: '0.2.2' });
    await flush(page);
    const afterAnswer = await page.$eval('#app-version', (el) => ({
      text: el.textContent, display: getComputedStyle(el).display, width: el.getBoundingClientRect().width,
      title: el.title,
    }));
    assert.equal(afterAnswer.text, 'v0.2.2');
    assert.notEqual(afterAnswer.display, 'none');
    assert.ok(afterAnswer.width > 0);
    assert.equal(afterAnswer.title, 'App version');
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
  }
});

test('a failed version request leaves the pill empty and hidden', async () => {
  for (const err of ['Command plugin:app|version not found', { code: 'X', message: 'no' }]) {
    const { context, page, pageErrors } = await fixture.open({ version: { err } });
    try {
      await flush(page);
      const pill = await page.$eval('#app-version', (el) => ({
        text: el.textContent, display: getComputedStyle(el).display,
      }));
      assert.deepEqual(pill, { text: '', display: 'none' });
      assert.equal((await state(page, '#resolve-view')).hidden, false);
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  }
});

// Each case: what resolve_local answers, what resolve answers (if it is called),
// the calls expected, and what the user sees.
const LOOKUP_CASES = [
  {
    name: 'a bare channel ID resolves locally, no service call',
    local: { ok: { channel_id: ID_LOCAL } },
    expectCalls: ['resolve_local'],
    result: ID_LOCAL,
  },
  {
    name: 'RESOLVER_NETWORK falls back to the service, which succeeds',
    local: { err: { code: 'RESOLVER_NETWORK', message: 'network: timed out' } },
    remote: { ok: { channel_id: ID_SERVICE } },
    expectCalls: ['resolve_local', 'resolve'],
    result: ID_SERVICE,
  },
  {
    name: 'RESOLVER_PARSE falls back to the service, which succeeds',
    local: { err: { code: 'RESOLVER_PARSE', message: 'parse: no channel id in page' } },
    remote: { ok: { channel_id: ID_SERVICE } },
    expectCalls: ['resolve_local', 'resolve'],
    result: ID_SERVICE,
  },
  {
    name: 'RESOLVER_PARSE then a service NETWORK failure shows the network line',
    local: { err: { code: 'RESOLVER_PARSE', message: 'parse: no channel id in page' } },
    remote: { err: { code: 'NETWORK', message: 'network error: connection refused' } },
    expectCalls: ['resolve_local', 'resolve'],
    error: 'Network error. Check your connection.',
  },
  {
    name: 'RESOLVER_NETWORK then a service rejection shows the service message',
    local: { err: { code: 'RESOLVER_NETWORK', message: 'network: dns failure' } },
    remote: { err: { code: 'NOT_FOUND', message: 'server rejected request (404): NOT_FOUND' } },
    expectCalls: ['resolve_local', 'resolve'],
    error: 'server rejected request (404): NOT_FOUND',
  },
  {
    name: 'RESOLVER_NETWORK then a plain-text rejection of the service call',
    local: { err: { code: 'RESOLVER_NETWORK', message: 'network: dns failure' } },
    remote: { err: 'Command resolve not found' },
    expectCalls: ['resolve_local', 'resolve'],
    error: 'Something went wrong.',
  },
  {
    name: 'RESOLVER_BAD_INPUT shows its message and makes no service call',
    local: { err: { code: 'RESOLVER_BAD_INPUT', message: 'bad input: not a valid URL or known YouTube id: nope' } },
    expectCalls: ['resolve_local'],
    error: 'bad input: not a valid URL or known YouTube id: nope',
  },
  {
    name: 'a NETWORK code from resolve_local itself is not retried and shows the network line',
    local: { err: { code: 'NETWORK', message: 'network error: x' } },
    expectCalls: ['resolve_local'],
    error: 'Network error. Check your connection.',
  },
  {
    name: 'an empty message with another code shows the generic line',
    local: { err: { code: 'RESOLVER_BAD_INPUT', message: '' } },
    expectCalls: ['resolve_local'],
    error: 'Something went wrong.',
  },
  {
    name: 'a rejection without a message shows the generic line',
    local: { err: { code: 'SOMETHING' } },
    expectCalls: ['resolve_local'],
    error: 'Something went wrong.',
  },
  {
    name: 'a plain-text rejection from the shell shows the generic line',
    local: { err: 'invalid args `url` for command `resolve_local`: command resolve_local missing required key url' },
    expectCalls: ['resolve_local'],
    error: 'Something went wrong.',
  },
  {
    name: 'a null rejection shows the generic line',
    local: { err: null },
    expectCalls: ['resolve_local'],
    error: 'Something went wrong.',
  },
];

test('single lookup: local attempt, fallback only on parse and network failures, error texts', async (t) => {
  const { context, page, pageErrors } = await fixture.open();
  try {
    for (const c of LOOKUP_CASES) {
      await t.test(c.name, async () => {
        await page.evaluate(() => { window.__bridge.calls.length = 0; });
        await script(page, 'resolve_local', c.local);
        if (c.remote) await script(page, 'resolve', c.remote);
        await submit(page, '  https://www.youtube.com/@someone \t');

        const made = await calls(page);
        assert.deepEqual(made.map((m) => m.command), c.expectCalls);
        for (const m of made) assert.deepEqual(m.args, { url: 'https://www.youtube.com/@someone' });

        const result = await state(page, '#resolve-result');
        const error = await state(page, '#resolve-error');
        if (c.result) {
          assert.equal(result.hidden, false);
          assert.equal(await page.textContent('#channel-id'), c.result);
          assert.equal(error.hidden, true);
        } else {
          assert.equal(result.hidden, true);
          assert.equal(error.hidden, false);
          assert.equal(error.text, c.error);
        }
        assert.deepEqual(await state(page, '#resolve-btn'),
          { text: 'Resolve', classes: [], hidden: false, disabled: false });
        // Nothing left unanswered in the script for the next case.
        assert.deepEqual(await page.evaluate(() => window.__bridge.script.resolve ?? []), []);
      });
    }
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
  }
});

test('button labels through lookups; result and error are hidden while a lookup runs', async () => {
  const { context, page } = await fixture.open();
  try {
    // First lookup succeeds.
    await script(page, 'resolve_local', { hold: true });
    await page.fill('#resolve-url', ID_LOCAL);
    await page.click('#resolve-btn');
    await until(() => page.evaluate(() => window.__bridge.held.length === 1), 'the held call');
    assert.deepEqual(await state(page, '#resolve-btn'),
      { text: 'Resolving…', classes: [], hidden: false, disabled: true });
    // Enter in the field cannot submit a second time while the button is disabled.
    await page.press('#resolve-url', 'Enter');
    await flush(page);
    assert.equal((await calls(page)).length, 1);
    await settleHeld(page, { ok: { channel_id: ID_LOCAL } });
    await until(() => page.$eval('#resolve-btn', (b) => !b.disabled), 'the first lookup to finish');
    assert.equal(await page.textContent('#resolve-btn'), 'Resolve');
    assert.equal((await state(page, '#resolve-result')).hidden, false);

    // Second lookup, started with Enter: while it runs both result and error are hidden;
    // it fails, and the old ID stays inside the hidden result row.
    await script(page, 'resolve_local', { hold: true });
    await page.press('#resolve-url', 'Enter');
    await until(() => page.evaluate(() => window.__bridge.held.length === 1), 'the second held call');
    assert.deepEqual(await state(page, '#resolve-btn'),
      { text: 'Resolving…', classes: [], hidden: false, disabled: true });
    assert.equal((await state(page, '#resolve-result')).hidden, true);
    assert.equal((await state(page, '#resolve-error')).hidden, true);
    await settleHeld(page, { err: { code: 'RESOLVER_BAD_INPUT', message: 'bad input: x' } });
    await until(() => page.$eval('#resolve-btn', (b) => !b.disabled), 'the second lookup to finish');
    assert.equal(await page.textContent('#resolve-btn'), 'Resolve');
    assert.equal((await state(page, '#resolve-result')).hidden, true);
    assert.deepEqual(await state(page, '#resolve-error'),
      { text: 'bad input: x', classes: ['error'], hidden: false, disabled: false });
    assert.equal(await page.textContent('#channel-id'), ID_LOCAL);

    // Third lookup succeeds again: the error line is hidden, never shown with the result.
    await script(page, 'resolve_local', { ok: { channel_id: ID_SERVICE } });
    await submit(page, ID_SERVICE);
    assert.equal((await state(page, '#resolve-error')).hidden, true);
    assert.equal((await state(page, '#resolve-result')).hidden, false);
    assert.equal(await page.textContent('#channel-id'), ID_SERVICE);
    assert.equal(await page.textContent('#resolve-btn'), 'Resolve');
  } finally {
    await context.close();
  }
});

test('an empty field is not submitted; blanks only are sent as the empty string', async () => {
  const { context, page } = await fixture.open();
  try {
    await page.click('#resolve-btn');
    await flush(page);
    assert.deepEqual(await calls(page), []);
    assert.equal(await page.textContent('#resolve-btn'), 'Get Channel ID');

    await script(page, 'resolve_local',
      { err: { code: 'RESOLVER_BAD_INPUT', message: 'bad input: not a valid URL or known YouTube id: ' } });
    await submit(page, '   ');
    assert.deepEqual(await calls(page), [{ command: 'resolve_local', args: { url: '' } }]);
    assert.equal(await page.textContent('#resolve-error'),
      'bad input: not a valid URL or known YouTube id: ');
  } finally {
    await context.close();
  }
});

test('copy writes the ID to the clipboard; each click restores the label 1200 ms later', async () => {
  const { context, page } = await fixture.open({ clock: true, clipboard: true });
  try {
    await script(page, 'resolve_local', { ok: { channel_id: ID_LOCAL } });
    await submit(page, ID_LOCAL);
    // Counts finished clipboard writes, so the test knows when a click's handler is past its write.
    await page.evaluate(() => {
      window.__writes = 0;
      const write = navigator.clipboard.writeText.bind(navigator.clipboard);
      navigator.clipboard.writeText = (text) => write(text).then(() => { window.__writes += 1; });
    });

    await page.click('#copy-btn');
    await until(() => page.evaluate(() => window.__writes === 1), 'the first clipboard write');
    assert.equal(await page.textContent('#copy-btn'), 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ID_LOCAL);

    await page.clock.runFor(1000);
    assert.equal(await page.textContent('#copy-btn'), 'Copied');
    await page.click('#copy-btn');
    await until(() => page.evaluate(() => window.__writes === 2), 'the second clipboard write');
    assert.equal(await page.textContent('#copy-btn'), 'Copied');

    await page.clock.runFor(199); // 1199 ms after the first click
    assert.equal(await page.textContent('#copy-btn'), 'Copied');
    await page.clock.runFor(1); // 1200 ms after the first click: its restore is not cancelled
    assert.equal(await page.textContent('#copy-btn'), 'Copy');
    await page.clock.runFor(1000); // the second click's own restore
    assert.equal(await page.textContent('#copy-btn'), 'Copy');
  } finally {
    await context.close();
  }
});

test('a refused clipboard write leaves the label at "Copy"', async () => {
  const { context, page } = await fixture.open({ clock: true });
  try {
    await script(page, 'resolve_local', { ok: { channel_id: ID_LOCAL } });
    await submit(page, ID_LOCAL);
    await page.evaluate(() => {
      window.__refused = 0;
      navigator.clipboard.writeText = () => {
        window.__refused += 1;
        return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      };
    });
    await page.click('#copy-btn');
    await until(() => page.evaluate(() => window.__refused === 1), 'the refused write');
    await flush(page);
    assert.equal(await page.textContent('#copy-btn'), 'Copy');
    assert.equal((await state(page, '#resolve-error')).hidden, true);
  } finally {
    await context.close();
  }
});

test('switching to the bulk view and back keeps the input, result row and error line', async () => {
  const { context, page } = await fixture.open();
  try {
    const roundTrip = async () => {
      await page.click('#bulk-nav-btn');
      assert.equal((await state(page, '#resolve-view')).hidden, true);
      assert.equal((await state(page, '#bulk-view')).hidden, false);
      await page.click('#bulk-back-btn');
      assert.equal((await state(page, '#resolve-view')).hidden, false);
      assert.equal((await state(page, '#bulk-view')).hidden, true);
    };

    await script(page, 'resolve_local', { ok: { channel_id: ID_LOCAL } });
    await submit(page, ' @someone ');
    await roundTrip();
    assert.equal(await page.inputValue('#resolve-url'), ' @someone ');
    assert.equal((await state(page, '#resolve-result')).hidden, false);
    assert.equal(await page.textContent('#channel-id'), ID_LOCAL);
    assert.equal((await state(page, '#resolve-error')).hidden, true);

    await script(page, 'resolve_local', { err: { code: 'RESOLVER_BAD_INPUT', message: 'bad input: nope' } });
    await submit(page, 'nope');
    await roundTrip();
    assert.equal(await page.inputValue('#resolve-url'), 'nope');
    assert.equal((await state(page, '#resolve-result')).hidden, true);
    assert.deepEqual(await state(page, '#resolve-error'),
      { text: 'bad input: nope', classes: ['error'], hidden: false, disabled: false });
  } finally {
    await context.close();
  }
});

test('hostile text from the back end is shown as text and runs nothing', async () => {
  const hostile = '<img src=x onerror="window.__pwned=true">';
  const { context, page } = await fixture.open();
  try {
    await page.evaluate(() => { window.__pwned = false; });
    await script(page, 'resolve_local', { ok: { channel_id: hostile } });
    await submit(page, hostile);
    assert.equal(await page.textContent('#channel-id'), hostile);
    assert.equal(await page.$$eval('#channel-id *', (els) => els.length), 0);

    await script(page, 'resolve_local', { err: { code: 'RESOLVER_BAD_INPUT', message: `bad input: ${hostile}` } });
    await submit(page, hostile);
    assert.equal(await page.textContent('#resolve-error'), `bad input: ${hostile}`);
    assert.equal(await page.$$eval('#resolve-error *', (els) => els.length), 0);

    await page.waitForTimeout(300); // an injected image would have failed to load by now
    assert.equal(await page.evaluate(() => window.__pwned), false);
    assert.equal(await page.$$eval('img', (els) => els.length), 1); // the title-bar icon only
    assert.ok(!fixture.server.requests.includes('/x'), 'the page requested the hostile image');
  } finally {
    await context.close();
  }
});
