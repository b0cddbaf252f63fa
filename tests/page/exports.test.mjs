// The CSV and spreadsheet exports, read back byte for byte from the browser's
// downloads, the way they are handed over, and the confirmation toast's timing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import {
  usePageFixture, script, until, state,
} from './harness.mjs';

const ID_A = 'UC_x5XG1OV2P6uZZ5FSM9Ttw';

const fixture = usePageFixture();

async function openWithResults(results, options) {
  const opened = await fixture.open(options);
  const { page } = opened;
  await page.click('#bulk-nav-btn');
  await page.fill('#bulk-input', results.map((r, i) => `line${i}`).join('\n'));
  await script(page, 'resolve_local_bulk', {
    ok: { results, succeeded: results.filter((r) => r.channel_id).length, failed: results.filter((r) => !r.channel_id).length },
  });
  await page.click('#bulk-submit-btn');
  await until(() => page.$eval('#bulk-csv-btn', (b) => !b.disabled), 'the exports to be enabled');
  return opened;
}

// Records how the page hands a file to the browser: the object URL's blob type,
// whether the link is attached to the document when clicked, and whether the URL
// is released before the click handling ends.
function watchSaving(page) {
  return page.evaluate(() => {
    const log = [];
    window.__saving = log;
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob) => {
      const url = create(blob);
      log.push({ step: 'create', url, type: blob.type, size: blob.size });
      return url;
    };
    URL.revokeObjectURL = (url) => {
      log.push({ step: 'revoke', url });
      revoke(url);
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      log.push({ step: 'click', href: this.href, download: this.download, attached: this.isConnected });
      return click.call(this);
    };
    // Runs after the export button's own handler, at the end of the click's dispatch.
    window.addEventListener('click', (e) => {
      if (e.target.id === 'bulk-csv-btn' || e.target.id === 'bulk-xlsx-btn') log.push({ step: 'handled' });
    });
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeName === 'A') log.push({ step: 'inserted' });
    }).observe(document, { childList: true, subtree: true });
  });
}

async function download(page, selector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return { name: file.suggestedFilename(), bytes: await fs.readFile(await file.path()) };
}

// The export cases the C++ tests read too (tests/cli/exports_test.cpp): items in,
// exact bytes out.
const { exports: EXPORT_CASES } = JSON.parse(
  await fs.readFile(new URL('../fixtures/exports.json', import.meta.url), 'utf8'));

test('buildCsv and buildSpreadsheet write the shared cases byte for byte', async () => {
  const { context, page } = await fixture.open();
  try {
    const written = await page.evaluate(async (cases) => {
      const { buildCsv, buildSpreadsheet } = await import('/assets/main.js');
      return cases.map((c) => ({ csv: buildCsv(c.items), xls: buildSpreadsheet(c.items) }));
    }, EXPORT_CASES);
    assert.deepEqual(written, EXPORT_CASES.map(({ csv, xls }) => ({ csv, xls })));
  } finally {
    await context.close();
  }
});

test('exports are written byte for byte and handed over through a detached link', async (t) => {
  // A run always has results: the page offers no export without them.
  for (const c of EXPORT_CASES.filter(({ items }) => items.length > 0)) {
    await t.test(c.name, async () => {
      const { context, page, pageErrors } = await openWithResults(c.items);
      try {
        await watchSaving(page);
        const csv = await download(page, '#bulk-csv-btn');
        assert.equal(csv.name, 'channel-ids.csv');
        assert.ok(csv.bytes.equals(Buffer.from(c.csv, 'utf8')),
          `CSV differs:\n${csv.bytes.toString('utf8')}\n--- expected ---\n${c.csv}`);

        const xls = await download(page, '#bulk-xlsx-btn');
        assert.equal(xls.name, 'channel-ids.xls');
        assert.ok(xls.bytes.equals(Buffer.from(c.xls, 'utf8')),
          `spreadsheet differs:\n${xls.bytes.toString('utf8')}\n--- expected ---\n${c.xls}`);

        const log = await page.evaluate(() => window.__saving);
        const steps = log.map(({ step }) => step);
        assert.deepEqual(steps, ['create', 'click', 'revoke', 'handled', 'create', 'click', 'revoke', 'handled']);
        const [c1, k1, r1, , c2, k2, r2] = log;
        assert.deepEqual([c1.type, c1.size], ['text/csv', Buffer.byteLength(c.csv)]);
        assert.deepEqual([c2.type, c2.size], ['application/vnd.ms-excel', Buffer.byteLength(c.xls)]);
        assert.deepEqual(k1, { step: 'click', href: c1.url, download: 'channel-ids.csv', attached: false });
        assert.deepEqual(k2, { step: 'click', href: c2.url, download: 'channel-ids.xls', attached: false });
        assert.equal(r1.url, c1.url);
        assert.equal(r2.url, c2.url);
        assert.deepEqual(pageErrors, []);
      } finally {
        await context.close();
      }
    });
  }
});

test('exports do nothing while there are no results', async () => {
  const { context, page } = await fixture.open();
  try {
    await page.click('#bulk-nav-btn');
    await watchSaving(page);
    // The buttons are disabled; fire the handlers directly to check the guard too.
    await page.$eval('#bulk-csv-btn', (b) => { b.disabled = false; b.click(); });
    await page.$eval('#bulk-xlsx-btn', (b) => { b.disabled = false; b.click(); });
    assert.deepEqual(await page.evaluate(() => window.__saving), [{ step: 'handled' }, { step: 'handled' }]);
    assert.equal((await state(page, '#bulk-toast')).hidden, true);
  } finally {
    await context.close();
  }
});

test('the toast: shown at once, slid out after 2500 ms, hidden 260 ms later; a new toast restarts it', async () => {
  const { context, page } = await openWithResults([{ url: '@a', channel_id: ID_A, error: null }], { clock: true });
  try {
    const toast = () => state(page, '#bulk-toast');
    const classes = async () => (await toast()).classes;

    await download(page, '#bulk-csv-btn');
    assert.deepEqual(await toast(),
      { text: '✓ CSV file downloaded', classes: ['bulk-toast', 'show'], hidden: false, disabled: false });

    await page.clock.runFor(2499);
    assert.deepEqual(await classes(), ['bulk-toast', 'show']);
    await page.clock.runFor(1); // 2500 ms: slides out, still laid out
    assert.deepEqual(await classes(), ['bulk-toast']);
    await page.clock.runFor(100); // 2600 ms: the second export

    await download(page, '#bulk-xlsx-btn');
    assert.deepEqual(await toast(),
      { text: '✓ Excel file downloaded', classes: ['bulk-toast', 'show'], hidden: false, disabled: false });
    // 2760 ms after the first export its hide step would have run: it was cancelled.
    await page.clock.runFor(160);
    assert.deepEqual(await classes(), ['bulk-toast', 'show']);
    await page.clock.runFor(2339); // 2499 ms after the second export
    assert.deepEqual(await classes(), ['bulk-toast', 'show']);
    await page.clock.runFor(1); // 2500 ms
    assert.deepEqual(await classes(), ['bulk-toast']);
    await page.clock.runFor(259);
    assert.deepEqual(await classes(), ['bulk-toast']);
    await page.clock.runFor(1); // 260 ms after sliding out
    assert.deepEqual(await classes(), ['bulk-toast', 'hidden']);
    assert.equal(await page.$eval('#bulk-toast', (el) => getComputedStyle(el).display), 'none');

    // A toast started while the previous one is sliding out cancels that hide step too.
    await download(page, '#bulk-csv-btn');
    await page.clock.runFor(2500 + 200);
    assert.deepEqual(await classes(), ['bulk-toast']);
    await download(page, '#bulk-csv-btn');
    await page.clock.runFor(100); // past the cancelled hide of the previous toast
    assert.deepEqual(await classes(), ['bulk-toast', 'show']);
  } finally {
    await context.close();
  }
});
