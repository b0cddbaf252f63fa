// Page logic of Solvane: the single lookup with its service fallback, the bulk
// view with its CSV and spreadsheet exports, and the helpers both share.
// Every back-end call goes through `invoke`; every text from the back end or the
// user is written with textContent, never parsed as markup.

const VIEW_IDS = ['resolve-view', 'bulk-view'];
const MAX_BULK_LINES = 50;
const COPY_RESTORE_MS = 1200;
const TOAST_VISIBLE_MS = 2500;
const TOAST_HIDE_AFTER_SLIDE_MS = 260;

const $ = (id) => document.getElementById(id);

// One call of the desktop shell's command bridge. Resolves with the command's
// JSON result; rejects with its CommandError object or the shell's plain text.
export function invoke(command, args) {
  const bridge = window.__SOLVANE__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('command bridge unavailable');
  }
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// ---------------------------------------------------------------- helpers

export function showView(viewId) {
  for (const id of VIEW_IDS) {
    $(id).classList.toggle('hidden', id !== viewId);
  }
}

export function showMessage(elementId, text) {
  const el = $(elementId);
  if (typeof text === 'string' && text !== '') {
    el.textContent = text;
    el.classList.remove('hidden');
  } else {
    el.classList.add('hidden');
  }
}

export function errorText(err) {
  if (err !== null && typeof err === 'object') {
    if (err.code === 'NETWORK') return 'Network error. Check your connection.';
    if (typeof err.message === 'string' && err.message !== '') return err.message;
  }
  return 'Something went wrong.';
}

// Splits at line feeds only; trim() also removes the carriage returns that
// CRLF text leaves at the end of each piece.
export function bulkLines(text) {
  return text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
}

export function countLines(text) {
  return bulkLines(text).length;
}

let toastTimer = null;

export function showToast(text) {
  const toast = $('bulk-toast');
  toast.textContent = '✓ ' + text;
  toast.classList.remove('hidden');
  // Reading the width forces a layout pass, so adding `show` starts the
  // slide-in transition instead of jumping to its end state.
  void toast.offsetWidth;
  toast.classList.add('show');
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.classList.remove('show');
    toastTimer = setTimeout(() => {
      toast.classList.add('hidden');
      toastTimer = null;
    }, TOAST_HIDE_AFTER_SLIDE_MS);
  }, TOAST_VISIBLE_MS);
}

// ---------------------------------------------------------------- single lookup

async function lookUp(url) {
  try {
    return await invoke('resolve_local', { url });
  } catch (err) {
    const code = err !== null && typeof err === 'object' ? err.code : undefined;
    if (code === 'RESOLVER_PARSE' || code === 'RESOLVER_NETWORK') {
      return await invoke('resolve', { url });
    }
    throw err;
  }
}

async function onResolveSubmit(event) {
  event.preventDefault();
  const button = $('resolve-btn');
  const result = $('resolve-result');
  showMessage('resolve-error');
  result.classList.add('hidden');
  button.disabled = true;
  button.textContent = 'Resolving…';
  const url = $('resolve-url').value.trim();
  try {
    const answer = await lookUp(url);
    $('channel-id').textContent = answer?.channel_id ?? '';
    result.classList.remove('hidden');
  } catch (err) {
    showMessage('resolve-error', errorText(err));
  } finally {
    button.disabled = false;
    button.textContent = 'Resolve';
  }
}

async function onCopy() {
  const button = $('copy-btn');
  const text = $('channel-id').textContent ?? '';
  if (text !== '') {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
  }
  button.textContent = 'Copied';
  setTimeout(() => {
    button.textContent = 'Copy';
  }, COPY_RESTORE_MS);
}

// ---------------------------------------------------------------- bulk view

let lastResults = [];
let bulkRunning = false;  // a bulk run is waiting for its answer

function setExportsEnabled(enabled) {
  $('bulk-csv-btn').disabled = !enabled;
  $('bulk-xlsx-btn').disabled = !enabled;
}

function openBulkView() {
  showMessage('bulk-error');
  $('bulk-results').replaceChildren();
  setExportsEnabled(false);
  showView('bulk-view');
}

function onBulkInput() {
  const n = countLines($('bulk-input').value);
  const counter = $('bulk-counter');
  counter.textContent = `${n} URL${n === 1 ? '' : 's'}`;
  counter.classList.toggle('over', n > MAX_BULK_LINES);
  // While a run is under way the button stays disabled whatever is typed, so that a
  // second run cannot start and its answer cannot be overtaken by the first one's.
  if (!bulkRunning) $('bulk-submit-btn').disabled = n === 0 || n > MAX_BULK_LINES;
}

const isPresent = (value) => value !== undefined && value !== null && String(value) !== '';
const asText = (value) => (value === undefined || value === null ? '' : String(value));

function cell(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.textContent = text;
  return el;
}

function renderBulk(response) {
  const container = $('bulk-results');
  container.replaceChildren();
  const results = Array.isArray(response?.results) ? response.results : [];
  const failed = response?.failed;

  const summary = document.createElement('div');
  summary.className = 'bulk-summary';
  let summaryText = `Resolved ${response?.succeeded} of ${results.length}`;
  if (failed > 0) {
    summary.classList.add('has-errors');
    summaryText += ` · ${failed} failed`;
  }
  summary.textContent = summaryText;

  const table = document.createElement('table');
  table.className = 'bulk-results-table';
  const head = document.createElement('thead');
  const headRow = document.createElement('tr');
  headRow.append(cell('th', '', 'URL'), cell('th', '', 'Channel ID'));
  head.append(headRow);
  const body = document.createElement('tbody');
  for (const item of results) {
    const row = document.createElement('tr');
    const hasError = isPresent(item?.error);
    const shown = isPresent(item?.channel_id) ? String(item.channel_id)
      : hasError ? String(item.error) : '—';
    row.append(
      cell('td', 'url', asText(item?.url)),
      cell('td', hasError ? 'cid error' : 'cid', shown),
    );
    body.append(row);
  }
  table.append(head, body);
  container.append(summary, table);
}

async function onBulkSubmit(event) {
  event.preventDefault();
  showMessage('bulk-error');
  if (bulkRunning) return;
  const urls = bulkLines($('bulk-input').value);
  if (urls.length === 0 || urls.length > MAX_BULK_LINES) return;
  const submit = $('bulk-submit-btn');
  bulkRunning = true;
  submit.disabled = true;
  submit.textContent = `Resolving ${urls.length}…`;
  $('bulk-results').replaceChildren();
  try {
    const response = await invoke('resolve_local_bulk', { urls });
    lastResults = Array.isArray(response?.results) ? response.results : [];
    renderBulk(response);
    setExportsEnabled(true);
  } catch (err) {
    showMessage('bulk-error', errorText(err));
  } finally {
    bulkRunning = false;
    submit.disabled = false;
    submit.textContent = 'Resolve all';
  }
}

// ---------------------------------------------------------------- exports

function csvField(value) {
  return '"' + asText(value).replaceAll('"', '""') + '"';
}

export function buildCsv(items) {
  const rows = items.map((item) =>
    [item?.url, item?.channel_id, item?.error].map(csvField).join(','));
  return 'url,channel_id,error\n' + rows.join('\n');
}

function xmlEscape(value) {
  return asText(value)
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&apos;');
}

function xmlRow(values) {
  const cells = values.map((v) => `<Cell><Data ss:Type="String">${xmlEscape(v)}</Data></Cell>`);
  return `<Row>${cells.join('')}</Row>`;
}

export function buildSpreadsheet(items) {
  const rows = [xmlRow(['url', 'channel_id', 'error'])];
  for (const item of items) rows.push(xmlRow([item?.url, item?.channel_id, item?.error]));
  return '<?xml version="1.0"?>'
    + '<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"'
    + ' xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">'
    + '<Worksheet ss:Name="Channel IDs"><Table>'
    + rows.join('')
    + '</Table></Worksheet></Workbook>';
}

// Hands the text to the web view's download handling through a detached link.
function saveFile(text, fileName, mediaType) {
  const blob = new Blob([text], { type: mediaType });
  const objectUrl = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = objectUrl;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(objectUrl);
}

function exportCsv() {
  if (lastResults.length === 0) return;
  saveFile(buildCsv(lastResults), 'channel-ids.csv', 'text/csv');
  showToast('CSV file downloaded');
}

function exportSpreadsheet() {
  if (lastResults.length === 0) return;
  saveFile(buildSpreadsheet(lastResults), 'channel-ids.xls', 'application/vnd.ms-excel');
  showToast('Excel file downloaded');
}

// ---------------------------------------------------------------- start-up

function start() {
  invoke('plugin:app|version', {}).then(
    (version) => { $('app-version').textContent = 'v' + version; },
    () => {},
  );
  showView('resolve-view');

  $('resolve-form').addEventListener('submit', onResolveSubmit);
  $('copy-btn').addEventListener('click', onCopy);
  $('bulk-nav-btn').addEventListener('click', openBulkView);
  $('bulk-back-btn').addEventListener('click', () => showView('resolve-view'));
  $('bulk-input').addEventListener('input', onBulkInput);
  $('bulk-form').addEventListener('submit', onBulkSubmit);
  $('bulk-csv-btn').addEventListener('click', exportCsv);
  $('bulk-xlsx-btn').addEventListener('click', exportSpreadsheet);
}

start();
