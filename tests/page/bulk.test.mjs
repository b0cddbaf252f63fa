// The bulk view: counter and limit, the line list sent, rendering of the
// response, and what opening the view and failed runs do to earlier results.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageFixture, script, calls, settleHeld, until, state, flush,
} from './harness.mjs';

const ID_A = 'UC_x5XG1OV2P6uZZ5FSM9Ttw';
const ID_B = 'UCBR8-60-B28hp2BmDPdntcQ';

const fixture = usePageFixture();

async function openBulk(options) {
  const opened = await fixture.open(options);
  await opened.page.click('#bulk-nav-btn');
  return opened;
}

// Types into the text area the way the user does, so input events fire.
async function enter(page, text) {
  await page.fill('#bulk-input', text);
}

async function runBulk(page, text, answer) {
  await enter(page, text);
  await script(page, 'resolve_local_bulk', answer);
  await page.click('#bulk-submit-btn');
  await until(() => page.$eval('#bulk-submit-btn', (b) => b.textContent === 'Resolve all' && !b.disabled),
    'the bulk run to finish');
}

const lines = (n, prefix = '@channel') => Array.from({ length: n }, (_, i) => `${prefix}${i}`).join('\n');

test('the bulk view at load', async () => {
  const { context, page } = await openBulk();
  try {
    assert.equal(await page.textContent('#bulk-view h2'), 'Bulk channel-ID check');
    assert.equal(await page.textContent('#bulk-view p.muted'), 'Paste up to 50 YouTube URLs (one per line).');
    assert.equal(await page.textContent('#bulk-max'), '50');
    assert.deepEqual(await state(page, '#bulk-counter'),
      { text: '0 URLs', classes: ['bulk-counter'], hidden: false, disabled: false });
    assert.deepEqual(await state(page, '#bulk-submit-btn'),
      { text: 'Resolve all', classes: [], hidden: false, disabled: false });
    for (const [id, label] of [['#bulk-csv-btn', '⬇ CSV'], ['#bulk-xlsx-btn', '⬇ Excel']]) {
      assert.deepEqual(await state(page, id), { text: label, classes: ['secondary'], hidden: false, disabled: true });
    }
    assert.equal(await page.$eval('#bulk-results', (el) => el.childNodes.length), 0);
    assert.equal((await state(page, '#bulk-toast')).hidden, true);
    assert.equal((await state(page, '#bulk-error')).hidden, true);
    const placeholder = (await page.getAttribute('#bulk-input', 'placeholder')).split('\n');
    assert.equal(placeholder.length, 4);
  } finally {
    await context.close();
  }
});

test('counter text, plural, limit class and submit state follow the entered lines', async () => {
  const { context, page } = await openBulk();
  try {
    const cases = [
      { text: 'a', counter: '1 URL', over: false, disabled: false },
      { text: 'a\nb', counter: '2 URLs', over: false, disabled: false },
      { text: '', counter: '0 URLs', over: false, disabled: true },
      { text: 'a\n\n  b  \n\r', counter: '2 URLs', over: false, disabled: false },
      { text: '\n \n\r\n\t', counter: '0 URLs', over: false, disabled: true },
      { text: 'x\nx\nx', counter: '3 URLs', over: false, disabled: false }, // duplicates count
      { text: lines(50), counter: '50 URLs', over: false, disabled: false },
      { text: lines(50) + '\n\n   \n', counter: '50 URLs', over: false, disabled: false },
      { text: lines(51), counter: '51 URLs', over: true, disabled: true },
      { text: lines(49), counter: '49 URLs', over: false, disabled: false },
    ];
    for (const c of cases) {
      await enter(page, c.text);
      const counter = await state(page, '#bulk-counter');
      assert.equal(counter.text, c.counter, JSON.stringify(c.text));
      assert.equal(counter.classes.includes('over'), c.over, JSON.stringify(c.text));
      assert.equal((await state(page, '#bulk-submit-btn')).disabled, c.disabled, JSON.stringify(c.text));
    }
  } finally {
    await context.close();
  }
});

test('countLines splits at line feeds only and trims carriage returns', async () => {
  const { context, page } = await openBulk();
  try {
    // The text area turns carriage returns into line feeds before the page sees
    // them, so the helper is also checked on raw text.
    const cases = [
      ['', 0], ['a', 1], ['a\n\n  b  \n\r', 2], ['a\r\nb\r\n', 2], ['a\rb', 1], ['\r\n\r\n \t', 0],
      [' \u00a0x\u00a0 ', 1],
    ];
    const counted = await page.evaluate(async (texts) => {
      const { countLines } = await import('/assets/main.js');
      return texts.map((text) => countLines(text));
    }, cases.map(([text]) => text));
    assert.deepEqual(counted, cases.map(([, n]) => n));
  } finally {
    await context.close();
  }
});

test('bulkLines and countLines follow the shared cases, Unicode spaces included', async () => {
  // The cases the C++ tests read too (tests/cli/exports_test.cpp).
  const fs = await import('node:fs/promises');
  const { lines: cases } = JSON.parse(
    await fs.readFile(new URL('../fixtures/exports.json', import.meta.url), 'utf8'));
  const { context, page } = await openBulk();
  try {
    const seen = await page.evaluate(async (texts) => {
      const { bulkLines, countLines } = await import('/assets/main.js');
      return texts.map((text) => ({ lines: bulkLines(text), count: countLines(text) }));
    }, cases.map(({ text }) => text));
    assert.deepEqual(seen, cases.map(({ lines }) => ({ lines, count: lines.length })));
  } finally {
    await context.close();
  }
});

test('submit sends the trimmed non-blank lines in order, duplicates kept', async () => {
  const { context, page } = await openBulk();
  try {
    const cases = [
      { text: 'a\n\n  b  \n\r', urls: ['a', 'b'] },
      { text: ' @one \r\n@two\r\n@one\r\n', urls: ['@one', '@two', '@one'] },
      { text: lines(50), urls: lines(50).split('\n') },
    ];
    for (const c of cases) {
      await page.evaluate(() => { window.__bridge.calls.length = 0; });
      const results = c.urls.map((url) => ({ url, channel_id: ID_A, error: null }));
      await runBulk(page, c.text, { ok: { results, succeeded: results.length, failed: 0 } });
      assert.deepEqual(await calls(page), [{ command: 'resolve_local_bulk', args: { urls: c.urls } }]);
      assert.equal(await page.$$eval('.bulk-results-table tbody tr', (rows) => rows.length), c.urls.length);
    }
  } finally {
    await context.close();
  }
});

test('the submit guard ignores zero and more than 50 lines', async () => {
  const { context, page } = await openBulk();
  try {
    for (const text of ['', ' \n \r\n', lines(51)]) {
      await enter(page, text);
      // Submit the form directly: the button may be disabled, the guard must hold anyway.
      await page.$eval('#bulk-form', (form) => form.dispatchEvent(new Event('submit', { cancelable: true })));
      await flush(page);
      assert.deepEqual(await calls(page), []);
      assert.equal(await page.textContent('#bulk-submit-btn'), 'Resolve all');
    }
  } finally {
    await context.close();
  }
});

test('a run shows its count on the disabled button; editing during the run cannot start another', async () => {
  const { context, page } = await openBulk();
  try {
    await enter(page, 'a\nb\nc');
    await script(page, 'resolve_local_bulk', { hold: true });
    await page.click('#bulk-submit-btn');
    await until(() => page.evaluate(() => window.__bridge.held.length === 1), 'the held bulk call');
    assert.deepEqual(await state(page, '#bulk-submit-btn'),
      { text: 'Resolving 3…', classes: [], hidden: false, disabled: true });
    // Typing during the run updates the counter but leaves the button disabled, and
    // a second submit (Enter in a form, a script) starts nothing.
    await enter(page, 'd\ne');
    assert.equal(await page.textContent('#bulk-counter'), '2 URLs');
    assert.equal((await state(page, '#bulk-submit-btn')).disabled, true);
    await page.evaluate(() => document.getElementById('bulk-form').requestSubmit());
    assert.equal(await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === 'resolve_local_bulk').length), 1);
    // 0 lines would disable the button, yet the end of the run enables it whatever the count.
    await enter(page, '');
    assert.equal(await page.textContent('#bulk-counter'), '0 URLs');
    await settleHeld(page, {
      ok: { results: [{ url: 'a', channel_id: ID_A, error: null }], succeeded: 1, failed: 0 },
    });
    await until(() => page.$eval('#bulk-submit-btn', (b) => b.textContent === 'Resolve all'), 'the run to end');
    assert.equal((await state(page, '#bulk-submit-btn')).disabled, false);
  } finally {
    await context.close();
  }
});

test('the response is rendered as a summary and a two-column table', async (t) => {
  const { context, page } = await openBulk();
  try {
    const cases = [
      {
        name: 'all resolved',
        answer: {
          results: [
            { url: '@a', channel_id: ID_A, error: null },
            { url: '@b', channel_id: ID_B, error: null },
            { url: '@a', channel_id: ID_A, error: null },
          ],
          succeeded: 3, failed: 0,
        },
        summary: 'Resolved 3 of 3', summaryClasses: ['bulk-summary'],
        rows: [['@a', ID_A, ['cid']], ['@b', ID_B, ['cid']], ['@a', ID_A, ['cid']]],
      },
      {
        name: 'with failures, a missing pair of fields and counts taken as sent',
        answer: {
          results: [
            { url: '@a', channel_id: ID_A, error: null },
            { url: 'nope', channel_id: null, error: 'bad input: not a valid URL or known YouTube id: nope' },
            { url: '@gone' },
          ],
          succeeded: 2, failed: 1,
        },
        summary: 'Resolved 2 of 3 · 1 failed', summaryClasses: ['bulk-summary', 'has-errors'],
        rows: [
          ['@a', ID_A, ['cid']],
          ['nope', 'bad input: not a valid URL or known YouTube id: nope', ['cid', 'error']],
          ['@gone', '—', ['cid']],
        ],
      },
      {
        name: 'empty strings count as missing',
        answer: { results: [{ url: '@e', channel_id: '', error: '' }], succeeded: 0, failed: 1 },
        summary: 'Resolved 0 of 1 · 1 failed', summaryClasses: ['bulk-summary', 'has-errors'],
        rows: [['@e', '—', ['cid']]],
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await runBulk(page, c.answer.results.map((r) => r.url).join('\n'), { ok: c.answer });
        const rendered = await page.$eval('#bulk-results', (root) => ({
          children: [...root.children].map((el) => el.tagName),
          summary: root.querySelector('.bulk-summary')?.textContent,
          summaryClasses: [...(root.querySelector('.bulk-summary')?.classList ?? [])].sort(),
          tableClass: root.querySelector('table')?.className,
          head: [...root.querySelectorAll('table tr:first-child th')].map((th) => th.textContent),
          rows: [...root.querySelectorAll('table tr')].slice(1).map((tr) => {
            const cells = [...tr.children];
            return {
              count: cells.length,
              url: cells[0].textContent, urlClasses: [...cells[0].classList],
              cid: cells[1].textContent, cidClasses: [...cells[1].classList].sort(),
            };
          }),
        }));
        assert.deepEqual(rendered.children, ['DIV', 'TABLE']);
        assert.equal(rendered.summary, c.summary);
        assert.deepEqual(rendered.summaryClasses, c.summaryClasses);
        assert.equal(rendered.tableClass, 'bulk-results-table');
        assert.deepEqual(rendered.head, ['URL', 'Channel ID']);
        assert.deepEqual(rendered.rows, c.rows.map(([url, cid, cidClasses]) => ({
          count: 2, url, urlClasses: ['url'], cid, cidClasses,
        })));
        assert.equal((await state(page, '#bulk-csv-btn')).disabled, false);
        assert.equal((await state(page, '#bulk-xlsx-btn')).disabled, false);
      });
    }
  } finally {
    await context.close();
  }
});

test('opening the view clears the results and disables the exports, keeping the text', async () => {
  const { context, page } = await openBulk();
  try {
    await runBulk(page, '@a', { ok: { results: [{ url: '@a', channel_id: ID_A, error: null }], succeeded: 1, failed: 0 } });
    await script(page, 'resolve_local_bulk', { err: { code: 'BULK_TOO_MANY', message: 'max 50 URLs per request, got 51' } });
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('#bulk-error', (el) => !el.classList.contains('hidden')), 'the error line');

    await page.click('#bulk-back-btn');
    // Back changes nothing but the view.
    assert.equal((await state(page, '#bulk-error')).hidden, false);
    await page.click('#bulk-nav-btn');
    assert.equal(await page.$eval('#bulk-results', (el) => el.childNodes.length), 0);
    assert.equal((await state(page, '#bulk-csv-btn')).disabled, true);
    assert.equal((await state(page, '#bulk-xlsx-btn')).disabled, true);
    assert.equal((await state(page, '#bulk-error')).hidden, true);
    assert.equal(await page.inputValue('#bulk-input'), '@a');
    assert.equal(await page.textContent('#bulk-counter'), '1 URL');
    assert.equal((await state(page, '#bulk-submit-btn')).disabled, false);
  } finally {
    await context.close();
  }
});

test('a rejected run shows its error text and keeps the earlier exports', async (t) => {
  const { context, page } = await openBulk();
  try {
    const cases = [
      { err: { code: 'BULK_TOO_MANY', message: 'max 50 URLs per request, got 51' }, shown: 'max 50 URLs per request, got 51' },
      { err: { code: 'BULK_EMPTY', message: 'no URLs provided' }, shown: 'no URLs provided' },
      { err: 'Command resolve_local_bulk not found', shown: 'Something went wrong.' },
      { err: { code: 'NETWORK', message: 'network error: x' }, shown: 'Network error. Check your connection.' },
      { err: { code: 'BULK_EMPTY', message: '' }, shown: 'Something went wrong.' },
    ];
    // Before any success the exports stay disabled through a failed run.
    await runBulk(page, '@a', { err: cases[0].err });
    assert.equal((await state(page, '#bulk-csv-btn')).disabled, true);

    await runBulk(page, '@a', { ok: { results: [{ url: '@a', channel_id: ID_A, error: null }], succeeded: 1, failed: 0 } });
    for (const c of cases) {
      await t.test(c.shown, async () => {
        await runBulk(page, '@b', { err: c.err });
        assert.deepEqual(await state(page, '#bulk-error'),
          { text: c.shown, classes: ['error'], hidden: false, disabled: false });
        assert.equal(await page.$eval('#bulk-results', (el) => el.childNodes.length), 0);
        assert.equal((await state(page, '#bulk-csv-btn')).disabled, false);
        assert.equal((await state(page, '#bulk-xlsx-btn')).disabled, false);
      });
    }
    // The exports still hold the earlier successful run.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bulk-csv-btn')]);
    const fs = await import('node:fs/promises');
    assert.equal(await fs.readFile(await download.path(), 'utf8'), `url,channel_id,error\n"@a","${ID_A}",""`);

    // A new submit hides the error line again.
    await runBulk(page, '@b', { ok: { results: [{ url: '@b', channel_id: ID_B, error: null }], succeeded: 1, failed: 0 } });
    assert.equal((await state(page, '#bulk-error')).hidden, true);
  } finally {
    await context.close();
  }
});

test('hostile lines and errors are shown as text and run nothing', async () => {
  const hostile = '<img src=x onerror="window.__pwned=true">';
  const { context, page } = await openBulk();
  try {
    await page.evaluate(() => { window.__pwned = false; });
    await runBulk(page, hostile, {
      ok: {
        results: [
          { url: hostile, channel_id: null, error: `bad input: ${hostile}` },
          { url: `<b>${hostile}</b>`, channel_id: hostile, error: null },
        ],
        succeeded: '<i>1</i>', failed: 1,
      },
    });
    const cells = await page.$$eval('.bulk-results-table td', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(cells, [hostile, `bad input: ${hostile}`, `<b>${hostile}</b>`, hostile]);
    assert.equal(await page.textContent('.bulk-summary'), 'Resolved <i>1</i> of 2 · 1 failed');
    assert.equal(await page.$$eval('#bulk-results td *, #bulk-results .bulk-summary *', (els) => els.length), 0);

    await runBulk(page, hostile, { err: { code: 'X', message: hostile } });
    assert.equal(await page.textContent('#bulk-error'), hostile);
    assert.equal(await page.$$eval('#bulk-error *', (els) => els.length), 0);

    await page.waitForTimeout(300); // an injected image would have failed to load by now
    assert.equal(await page.evaluate(() => window.__pwned), false);
    assert.ok(!fixture.server.requests.includes('/x'), 'the page requested the hostile image');
  } finally {
    await context.close();
  }
});
