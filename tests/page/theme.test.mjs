// The look: computed styles of the page's elements, hover and disabled states,
// the toast, layout limits, the icon drawing, the page under the shell's
// content security policy, and a screenshot of each view.

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  usePageFixture, startServer, script, until, outputDir, SHELL_CSP,
} from './harness.mjs';

const ID_A = 'UC_x5XG1OV2P6uZZ5FSM9Ttw';
const ID_B = 'UCBR8-60-B28hp2BmDPdntcQ';
const TEXT_FONT = '-apple-system,BlinkMacSystemFont,Segoe UI,system-ui,sans-serif';
const MONO_FONT = 'SF Mono,Menlo,monospace';

const WHITE = 'rgb(255, 255, 255)';
const BG = 'rgb(15, 15, 15)';
const PANEL = 'rgb(26, 26, 26)';
const PANEL_2 = 'rgb(17, 17, 17)';
const MUTED = 'rgb(136, 136, 136)';
const ACCENT = 'rgb(255, 0, 0)';
const BORDER = 'rgb(42, 42, 42)';
const OK = 'rgb(74, 222, 128)';
const ERR = 'rgb(248, 113, 113)';
const GREY = 'rgb(68, 68, 68)';
const PRIMARY_SHADOW = 'rgba(0, 0, 0, 0.4) 0px 2px 0px 0px, rgba(255, 0, 0, 0.2) 0px 4px 12px 0px';
const HOVER_SHADOW = 'rgba(0, 0, 0, 0.5) 0px 3px 0px 0px, rgba(255, 0, 0, 0.4) 0px 6px 18px 0px';
const SECONDARY_SHADOW = 'rgba(0, 0, 0, 0.3) 0px 1px 0px 0px';
const LIFTED = 'matrix(1, 0, 0, 1, 0, -1)';
const BUTTON_TRANSITION = 'background 0.18s, transform 0.1s, border-color 0.18s, box-shadow 0.18s';

const RESULTS = [
  { url: 'https://www.youtube.com/@GoogleDevelopers', channel_id: ID_A, error: null },
  { url: 'https://www.youtube.com/c/YouTubeCreators', channel_id: ID_B, error: null },
  { url: 'https://www.youtube.com/watch?v=dQw4w9WgXc', channel_id: null, error: 'bad input: not a valid URL or known YouTube id: https://www.youtube.com/watch?v=dQw4w9WgXc' },
  { url: 'https://youtu.be/dQw4w9WgXcQ', channel_id: ID_A, error: null },
];

const fixture = usePageFixture();

before(() => {
  fs.mkdirSync(outputDir, { recursive: true });
});

// Computed values of `props` for the first element matching `selector`, read
// after every running transition has finished.
function computed(page, selector, props, pseudo = null) {
  return page.$eval(selector, async (el, { props, pseudo }) => {
    await Promise.all(el.getAnimations().map((a) => a.finished));
    const style = getComputedStyle(el, pseudo);
    return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
  }, { props, pseudo });
}

const fontList = (value) => value.replaceAll('"', '').split(',').map((s) => s.trim()).join(',');

// Checks `expected` ({property: value}) against the computed style; font-family
// values are compared as lists, without the quotes the browser adds.
async function expectStyle(page, selector, expected, pseudo = null) {
  const actual = await computed(page, selector, Object.keys(expected), pseudo);
  if ('font-family' in actual) actual['font-family'] = fontList(actual['font-family']);
  assert.deepEqual(actual, expected, `${selector}${pseudo ?? ''}`);
}

async function withResult(page) {
  await script(page, 'resolve_local', { ok: { channel_id: ID_A } });
  await page.fill('#resolve-url', 'https://www.youtube.com/@GoogleDevelopers');
  await page.click('#resolve-btn');
  await until(() => page.$eval('#resolve-result', (el) => !el.classList.contains('hidden')), 'the result row');
}

async function withBulkResults(page) {
  await page.click('#bulk-nav-btn');
  await page.fill('#bulk-input', RESULTS.map((r) => r.url).join('\n'));
  await script(page, 'resolve_local_bulk', { ok: { results: RESULTS, succeeded: 3, failed: 1 } });
  await page.click('#bulk-submit-btn');
  await until(() => page.$eval('#bulk-csv-btn', (b) => !b.disabled), 'the bulk results');
}

test('custom properties, page frame and title bar', async () => {
  const { context, page } = await fixture.open();
  try {
    const vars = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return Object.fromEntries(['--bg', '--panel', '--panel-2', '--text', '--muted', '--accent', '--border', '--ok', '--err']
        .map((v) => [v, s.getPropertyValue(v).trim()]));
    });
    assert.deepEqual(vars, {
      '--bg': '#0f0f0f', '--panel': '#1a1a1a', '--panel-2': '#111111', '--text': '#ffffff', '--muted': '#888888',
      '--accent': '#ff0000', '--border': '#2a2a2a', '--ok': '#4ade80', '--err': '#f87171',
    });

    for (const sel of ['html', 'body']) {
      await expectStyle(page, sel, { 'margin-top': '0px', 'margin-left': '0px', 'padding-top': '0px', 'padding-left': '0px', height: '640px' });
    }
    await expectStyle(page, 'body', {
      'background-color': BG, color: WHITE, 'font-family': TEXT_FONT, '-webkit-font-smoothing': 'antialiased',
    });
    for (const sel of ['#app', '.titlebar', '#resolve-url', '#resolve-btn', '#bulk-input', '#bulk-counter']) {
      await expectStyle(page, sel, { 'box-sizing': 'border-box' });
    }
    await expectStyle(page, '#app', {
      'max-width': '640px', 'padding-top': '24px', 'padding-right': '24px', 'padding-bottom': '24px', 'padding-left': '24px',
    });
    await expectStyle(page, '.titlebar', {
      display: 'flex', 'align-items': 'center', 'justify-content': 'space-between', 'padding-bottom': '16px',
      'border-bottom': `1px solid ${BORDER}`, 'margin-bottom': '20px',
    });
    await expectStyle(page, '.titlebar-left', { display: 'flex', 'align-items': 'center', gap: '10px' });
    await expectStyle(page, '.titlebar-left img', {
      width: '28px', height: '28px', 'flex-shrink': '0', filter: 'drop-shadow(rgba(255, 0, 0, 0.3) 0px 2px 4px)',
    });
    await expectStyle(page, '.titlebar h1', {
      'font-size': '18px', 'font-weight': '600', 'margin-top': '0px', 'margin-bottom': '0px', 'margin-left': '0px',
      'letter-spacing': '-0.18px', color: WHITE,
    });
    await until(() => page.$eval('#app-version', (el) => el.textContent === 'v0.2.2'), 'the version');
    await expectStyle(page, '#app-version', {
      'font-size': '11px', 'font-weight': '500', color: MUTED, 'background-color': PANEL_2,
      'border-top': `1px solid ${BORDER}`, 'border-top-left-radius': '999px', 'padding-top': '2px',
      'padding-right': '8px', 'margin-left': '4px', 'font-feature-settings': '"tnum"',
    });
    assert.equal(await page.getAttribute('.titlebar-left img', 'src'), '/icon.svg');
    assert.equal(await page.getAttribute('.titlebar-left img', 'alt'), 'Solvane');
    assert.equal(await page.title(), 'Solvane');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
  } finally {
    await context.close();
  }
});

test('the content is at most 640 px wide and centred at any window width', async () => {
  for (const width of [720, 1200, 520]) {
    const { context, page } = await fixture.open({ viewport: { width, height: 640 } });
    try {
      await page.fill('#resolve-url', 'https://www.youtube.com/' + 'x'.repeat(400));
      const box = await page.$eval('#app', (el) => el.getBoundingClientRect().toJSON());
      const expectedWidth = Math.min(640, width);
      assert.equal(box.width, expectedWidth, `width at ${width}`);
      assert.equal(box.left, (width - expectedWidth) / 2, `left at ${width}`);
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.equal(scroll, width, `no horizontal overflow at ${width}`);
    } finally {
      await context.close();
    }
  }
});

test('views, text, fields and the result row', async () => {
  const { context, page } = await fixture.open();
  try {
    await withResult(page);
    await expectStyle(page, '#resolve-view', { display: 'block' });
    await expectStyle(page, '#bulk-view', { display: 'none' });
    await expectStyle(page, '#resolve-form', { display: 'flex', 'flex-direction': 'column', gap: '10px' });
    await expectStyle(page, '#resolve-view > .actions', { 'margin-top': '24px' });
    await expectStyle(page, '#resolve-url', {
      'background-color': PANEL_2, 'border-top': `1px solid ${BORDER}`, color: WHITE,
      'padding-top': '12px', 'padding-left': '14px', 'border-top-left-radius': '10px', 'font-size': '14px',
      'font-family': TEXT_FONT, 'outline-style': 'none', transition: 'border-color 0.12s',
    });
    await page.fill('#resolve-url', '');
    await expectStyle(page, '#resolve-url', { color: 'rgb(85, 85, 85)' }, '::placeholder');
    await page.focus('#resolve-url');
    await expectStyle(page, '#resolve-url', { 'border-top-color': ACCENT, 'outline-style': 'none' });

    await expectStyle(page, '#resolve-result', {
      display: 'block', 'margin-top': '20px', 'padding-top': '16px', 'padding-left': '16px',
      'background-color': PANEL, 'border-top': `1px solid ${BORDER}`, 'border-top-left-radius': '10px',
    });
    await expectStyle(page, '#resolve-result label', {
      'font-size': '11px', color: MUTED, 'text-transform': 'uppercase', 'letter-spacing': '0.66px',
    });
    await expectStyle(page, '.output-row', { display: 'flex', 'align-items': 'center', gap: '10px', 'margin-top': '6px' });
    await expectStyle(page, '#channel-id', {
      'flex-grow': '1', 'font-family': MONO_FONT, 'font-size': '15px', color: ACCENT, 'background-color': PANEL_2,
      'padding-top': '10px', 'padding-left': '12px', 'border-top-left-radius': '8px', 'word-break': 'break-all',
    });
    // The ID box takes the row's width beside the copy button.
    const row = await page.$eval('.output-row', (el) => {
      const [code, button] = [...el.children].map((c) => c.getBoundingClientRect());
      return { row: el.getBoundingClientRect().width, code: code.width, button: button.width };
    });
    assert.equal(Math.round(row.code + row.button + 10), Math.round(row.row));

    // A failed lookup: the error line.
    await script(page, 'resolve_local', { err: { code: 'RESOLVER_BAD_INPUT', message: 'bad input: x' } });
    await page.fill('#resolve-url', 'x');
    await page.click('#resolve-btn');
    await until(() => page.$eval('#resolve-error', (el) => !el.classList.contains('hidden')), 'the error line');
    await expectStyle(page, '#resolve-error', { display: 'block', color: ERR, 'font-size': '13px', 'margin-top': '12px' });
    await expectStyle(page, '#resolve-result', { display: 'none' });

    await page.click('#bulk-nav-btn');
    await expectStyle(page, '#resolve-view', { display: 'none' });
    await expectStyle(page, '#bulk-error', { display: 'none' });
    await expectStyle(page, '#bulk-view h2', {
      'font-size': '16px', 'margin-top': '0px', 'margin-bottom': '8px', color: WHITE,
    });
    await expectStyle(page, '#bulk-view .muted', {
      color: MUTED, 'font-size': '13px', 'margin-top': '0px', 'margin-bottom': '16px',
    });
    await expectStyle(page, '#bulk-input', {
      resize: 'vertical', 'min-height': '140px', 'font-family': MONO_FONT, 'font-size': '13px',
      'background-color': PANEL_2, color: WHITE, 'border-top': `1px solid ${BORDER}`,
    });
    await expectStyle(page, '#bulk-input', { color: 'rgb(85, 85, 85)' }, '::placeholder');
    await page.focus('#bulk-input');
    await expectStyle(page, '#bulk-input', { 'border-top-color': ACCENT });
  } finally {
    await context.close();
  }
});

test('buttons: primary, secondary, hover, and the disabled looks', async () => {
  const { context, page } = await fixture.open();
  try {
    const primary = {
      'background-color': ACCENT, 'border-top': `1px solid ${ACCENT}`, color: WHITE, 'padding-top': '12px',
      'padding-left': '16px', 'border-top-left-radius': '10px', 'font-size': '14px', 'font-weight': '600',
      cursor: 'pointer', 'box-shadow': PRIMARY_SHADOW, transition: BUTTON_TRANSITION, transform: 'none',
    };
    await expectStyle(page, '#resolve-btn', primary);
    await page.hover('#resolve-btn');
    await expectStyle(page, '#resolve-btn', {
      'background-color': ACCENT, 'border-top-color': ACCENT, 'box-shadow': HOVER_SHADOW, transform: LIFTED,
    });
    await page.mouse.down();
    await expectStyle(page, '#resolve-btn', { transform: 'matrix(1, 0, 0, 1, 0, 0)' });
    await page.mouse.up();

    const secondary = {
      'background-color': PANEL, color: WHITE, 'border-top': `1px solid ${BORDER}`,
      'box-shadow': SECONDARY_SHADOW, cursor: 'pointer', transform: 'none',
    };
    await page.mouse.move(0, 0);
    await expectStyle(page, '#bulk-nav-btn', secondary);
    await page.hover('#bulk-nav-btn');
    await expectStyle(page, '#bulk-nav-btn', {
      'background-color': ACCENT, 'border-top-color': ACCENT, color: WHITE, 'box-shadow': HOVER_SHADOW, transform: LIFTED,
    });
    await page.click('#bulk-nav-btn');
    await page.mouse.move(0, 0);

    // Disabled secondary buttons keep the secondary look; only the cursor differs, and hover does nothing.
    for (const id of ['#bulk-csv-btn', '#bulk-xlsx-btn']) {
      const disabledSecondary = { ...secondary, cursor: 'not-allowed' };
      await expectStyle(page, id, disabledSecondary);
      await page.hover(id, { force: true });
      await expectStyle(page, id, disabledSecondary);
      await page.mouse.move(0, 0);
    }

    // A disabled primary button is grey and ignores hover: "Resolve all" during a run.
    await page.fill('#bulk-input', '@a');
    await script(page, 'resolve_local_bulk', { hold: true });
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('#bulk-submit-btn', (b) => b.disabled), 'the run to start');
    const disabledPrimary = {
      'background-color': GREY, 'border-top-color': GREY, cursor: 'not-allowed', 'box-shadow': 'none', transform: 'none',
      color: WHITE,
    };
    await expectStyle(page, '#bulk-submit-btn', disabledPrimary);
    await page.hover('#bulk-submit-btn', { force: true });
    await expectStyle(page, '#bulk-submit-btn', disabledPrimary);

    // The button row: four buttons sharing the row equally, wrapping when narrow.
    await expectStyle(page, '#bulk-form .actions', {
      display: 'flex', 'flex-wrap': 'wrap', gap: '10px', 'margin-top': '20px',
    });
    await expectStyle(page, '#bulk-back-btn', { 'flex-grow': '1', 'min-width': '110px' });
    const boxes = () => page.$$eval('#bulk-form .actions button', (bs) => bs.map((b) => b.getBoundingClientRect().toJSON()));
    let b = await boxes();
    assert.equal(new Set(b.map((r) => Math.round(r.width))).size, 1, 'equal widths');
    assert.equal(new Set(b.map((r) => r.top)).size, 1, 'one row');
    await page.setViewportSize({ width: 480, height: 640 });
    b = await boxes();
    assert.ok(new Set(b.map((r) => r.top)).size > 1, 'wraps onto a second row');
    assert.ok(b.every((r) => r.width >= 110));
  } finally {
    await context.close();
  }
});

test('bulk counter, results table and summary', async () => {
  const { context, page } = await fixture.open();
  try {
    await page.click('#bulk-nav-btn');
    await expectStyle(page, '#bulk-counter', {
      'font-size': '11px', color: MUTED, 'margin-top': '4px', 'text-align': 'right',
    });
    await page.fill('#bulk-input', Array.from({ length: 51 }, (_, i) => `@c${i}`).join('\n'));
    await expectStyle(page, '#bulk-counter', { color: ERR });

    const longUrl = 'https://www.youtube.com/@' + 'averyveryverylonghandle'.repeat(8);
    const longError = 'bad input: not a valid URL or known YouTube id: ' + 'x'.repeat(300);
    await page.fill('#bulk-input', `${longUrl}\nnope\n@a`);
    await script(page, 'resolve_local_bulk', {
      ok: {
        results: [
          { url: longUrl, channel_id: ID_A, error: null },
          { url: 'nope', channel_id: null, error: longError },
          { url: '@a', channel_id: ID_B, error: null },
        ],
        succeeded: 2, failed: 1,
      },
    });
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('#bulk-csv-btn', (btn) => !btn.disabled), 'the results');

    await expectStyle(page, '.bulk-results-table', {
      'margin-top': '16px', 'border-collapse': 'collapse', 'font-size': '13px',
    });
    const widths = await page.$eval('.bulk-results-table', (t) => [t.getBoundingClientRect().width, t.parentElement.clientWidth]);
    assert.equal(widths[0], widths[1], 'the table spans the results area');
    for (const sel of ['.bulk-results-table th', '.bulk-results-table td']) {
      await expectStyle(page, sel, {
        'padding-top': '8px', 'padding-left': '10px', 'border-bottom': `1px solid ${BORDER}`, 'text-align': 'left',
        'vertical-align': 'top', 'word-break': 'break-all',
      });
    }
    await expectStyle(page, '.bulk-results-table th', {
      color: MUTED, 'font-weight': '600', 'font-size': '11px', 'text-transform': 'uppercase', 'letter-spacing': '0.55px',
    });
    await expectStyle(page, 'td.url', { color: MUTED, 'max-width': '280px', 'font-size': '13px' });
    await expectStyle(page, 'td.cid:not(.error)', { color: ACCENT, 'font-family': MONO_FONT });
    await expectStyle(page, 'td.cid.error', { color: ERR, 'font-family': TEXT_FONT });

    // Long texts wrap instead of widening the page; URL cells stay within 280 px.
    const layout = await page.evaluate(() => ({
      urlCells: [...document.querySelectorAll('td.url')].map((td) => td.getBoundingClientRect().width),
      scroll: document.documentElement.scrollWidth,
      viewport: window.innerWidth,
    }));
    assert.ok(layout.urlCells.every((w) => w <= 280), `URL cells ${layout.urlCells}`);
    assert.equal(layout.scroll, layout.viewport);

    await expectStyle(page, '.bulk-summary', {
      'margin-top': '0px', 'margin-bottom': '12px', 'padding-top': '10px', 'padding-left': '12px',
      'background-color': 'rgba(248, 113, 113, 0.08)', 'border-top': '1px solid rgba(248, 113, 113, 0.2)',
      'border-top-left-radius': '8px', color: ERR, 'font-size': '12px',
    });
    await page.fill('#bulk-input', '@a');
    await script(page, 'resolve_local_bulk', { ok: { results: [{ url: '@a', channel_id: ID_A, error: null }], succeeded: 1, failed: 0 } });
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('.bulk-summary', (s) => s.textContent === 'Resolved 1 of 1').catch(() => false), 'the new summary');
    await expectStyle(page, '.bulk-summary', {
      'background-color': 'rgba(74, 222, 128, 0.08)', 'border-top': '1px solid rgba(74, 222, 128, 0.2)', color: OK,
    });

    // Without a long error to share the width with, long URLs next to channel IDs
    // still stay within 280 px.
    await page.fill('#bulk-input', `${longUrl}\n${longUrl}/videos`);
    await script(page, 'resolve_local_bulk', {
      ok: {
        results: [
          { url: longUrl, channel_id: ID_A, error: null },
          { url: `${longUrl}/videos`, channel_id: ID_B, error: null },
        ],
        succeeded: 2, failed: 0,
      },
    });
    await page.click('#bulk-submit-btn');
    await until(() => page.$$eval('td.url', (cells) => cells.length === 2 && cells[1].textContent.endsWith('/videos')),
      'the second results');
    const urlWidths = await page.$$eval('td.url', (cells) => cells.map((td) => td.getBoundingClientRect().width));
    assert.ok(urlWidths.every((w) => w <= 280), `URL cells ${urlWidths}`);
  } finally {
    await context.close();
  }
});

test('the toast: place, look, slide states, and it never takes clicks', async () => {
  const { context, page } = await fixture.open();
  try {
    await page.click('#bulk-nav-btn');
    await expectStyle(page, '#bulk-toast', { display: 'none' });
    await page.fill('#bulk-input', '@a');
    await script(page, 'resolve_local_bulk', { ok: { results: [{ url: '@a', channel_id: ID_A, error: null }], succeeded: 1, failed: 0 } });
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('#bulk-csv-btn', (btn) => !btn.disabled), 'the results');
    await Promise.all([page.waitForEvent('download'), page.click('#bulk-csv-btn')]);

    await expectStyle(page, '#bulk-toast', {
      display: 'block', position: 'fixed', right: '20px', bottom: '20px', 'z-index': '100',
      'padding-top': '12px', 'padding-left': '18px', 'background-color': 'rgb(22, 163, 74)',
      'border-top': '1px solid rgb(34, 197, 94)', 'border-top-left-radius': '999px', color: WHITE,
      'font-size': '13px', 'font-weight': '700',
      'box-shadow': 'rgba(0, 0, 0, 0.5) 0px 8px 24px 0px, rgba(34, 197, 94, 0.15) 0px 0px 0px 4px',
      transition: 'transform 0.25s ease-out, opacity 0.25s ease-out', 'pointer-events': 'none',
      transform: 'matrix(1, 0, 0, 1, 0, 0)', opacity: '1',
    });
    const box = await page.$eval('#bulk-toast', (el) => el.getBoundingClientRect().toJSON());
    assert.equal(box.right, 720 - 20);
    assert.equal(box.bottom, 640 - 20);
    // A click on the toast's place reaches what lies under it.
    const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.id ?? '', { x: box.left + 5, y: box.top + box.height / 2 });
    assert.notEqual(hit, 'bulk-toast');

    // Slid out: moved 100 px down and transparent, still laid out until hidden.
    await page.$eval('#bulk-toast', (el) => el.classList.remove('show'));
    await expectStyle(page, '#bulk-toast', { display: 'block', transform: 'matrix(1, 0, 0, 1, 0, 100)', opacity: '0' });
  } finally {
    await context.close();
  }
});

test('the icon is drawn as specified', async () => {
  const { context, page } = await fixture.open();
  try {
    const drawn = await page.evaluate(async () => {
      const img = new Image();
      img.src = '/icon.svg';
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 256;
      canvas.height = 256;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0, 256, 256);
      const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
      return {
        size: [img.naturalWidth, img.naturalHeight],
        pixels: {
          outsideLeft: at(4, 128), outsideTop: at(128, 30), roundedCorner: at(12, 48), bodyLeft: at(30, 128),
          bodyRight: at(235, 128), iStem: at(110, 128), iTop: at(98, 96), iBottom: at(122, 159),
          besideIStem: at(98, 128), dStem: at(144, 128), dBowl: at(198, 128), insideBowl: at(175, 128),
          triangleEdge: at(58, 128), triangleInside: at(70, 128),
        },
      };
    });
    assert.deepEqual(drawn.size, [256, 256]);
    const RED = [255, 0, 0, 255];
    const FULL_WHITE = [255, 255, 255, 255];
    const CLEAR = [0, 0, 0, 0];
    const p = drawn.pixels;
    assert.deepEqual(p.outsideLeft, CLEAR);
    assert.deepEqual(p.outsideTop, CLEAR);
    assert.deepEqual(p.roundedCorner, CLEAR);
    for (const name of ['bodyLeft', 'bodyRight', 'besideIStem', 'insideBowl', 'triangleInside']) assert.deepEqual(p[name], RED, name);
    for (const name of ['iStem', 'iTop', 'iBottom', 'dStem', 'dBowl']) assert.deepEqual(p[name], FULL_WHITE, name);
    // The triangle's outline: white at 35 % over the red body.
    const [r, g, b, a] = p.triangleEdge;
    assert.equal(r, 255);
    assert.equal(a, 255);
    assert.ok(Math.abs(g - 89) <= 4 && Math.abs(b - 89) <= 4, `outline pixel ${p.triangleEdge}`);
  } finally {
    await context.close();
  }
});

test('the page works under the shell content security policy', async () => {
  const cspServer = await startServer({ csp: SHELL_CSP });
  const context = await fixture.browser.newContext({ viewport: { width: 720, height: 640 } });
  try {
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      window.__SOLVANE__ = {
        invoke(command) {
          if (command === 'plugin:app|version') return Promise.resolve('0.2.2');
          if (command === 'resolve_local') return Promise.resolve({ channel_id: 'UC_x5XG1OV2P6uZZ5FSM9Ttw' });
          if (command === 'resolve_local_bulk') {
            return Promise.resolve({ results: [{ url: '@a', channel_id: 'UC_x5XG1OV2P6uZZ5FSM9Ttw', error: null }], succeeded: 1, failed: 0 });
          }
          return Promise.reject(`Command ${command} not found`);
        },
      };
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    const response = await page.goto(`${cspServer.origin}/index.html`);
    assert.equal(response.headers()['content-security-policy'], SHELL_CSP);
    await until(() => page.$eval('#app-version', (el) => el.textContent === 'v0.2.2'), 'the version');
    await expectStyle(page, 'body', { 'background-color': BG });
    await expectStyle(page, '#resolve-view > .actions', { 'margin-top': '24px' });
    await page.fill('#resolve-url', '@a');
    await page.click('#resolve-btn');
    await until(() => page.$eval('#resolve-result', (el) => !el.classList.contains('hidden')), 'the result');
    await page.click('#bulk-nav-btn');
    await page.fill('#bulk-input', '@a');
    await page.click('#bulk-submit-btn');
    await until(() => page.$eval('#bulk-csv-btn', (b) => !b.disabled), 'the results');
    const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#bulk-csv-btn')]);
    assert.equal(csv.suggestedFilename(), 'channel-ids.csv');
    const icon = await page.$eval('.titlebar-left img', (img) => img.naturalWidth);
    assert.equal(icon, 256);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await cspServer.close();
  }
});

// Leaves no focus ring, hover or running transition in a screenshot.
async function settle(page) {
  await page.mouse.move(0, 0);
  await page.evaluate(async () => {
    document.activeElement?.blur();
    await Promise.all(document.getAnimations().map((a) => a.finished));
  });
}

test('screenshots of both views at 720 x 640', async () => {
  const { context, page } = await fixture.open();
  try {
    await until(() => page.$eval('#app-version', (el) => el.textContent === 'v0.2.2'), 'the version');
    await withResult(page);
    await settle(page);
    const single = path.join(outputDir, 'single-lookup.png');
    await page.screenshot({ path: single });

    await withBulkResults(page);
    await settle(page);
    const bulk = path.join(outputDir, 'bulk-view.png');
    await page.screenshot({ path: bulk });

    for (const file of [single, bulk]) {
      const png = fs.readFileSync(file);
      assert.equal(png.readUInt32BE(16), 720, `${file} width`);
      assert.equal(png.readUInt32BE(20), 640, `${file} height`);
    }
  } finally {
    await context.close();
  }
});
