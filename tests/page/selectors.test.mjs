// The model and context-size selectors drawn over the native ones, switching, and status polling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, text } from './support/fixture.mjs';
import { held, sendJSON, catalogue } from './support/server.mjs';

const browser = useBrowser();
const settle = (page, ms = 300) => page.waitForTimeout(ms);

const drawn = (page) => page.$$eval('.custom-select', (els) => els.map((d) => ({
  cls: d.className,
  label: d.querySelector('.custom-select-button').textContent,
  options: [...d.querySelectorAll('.custom-select-option')].map((o) => (o.className.indexOf('selected') >= 0 ? '*' : '') + o.textContent),
})));

const sizes = ['512 tokens', '1024 tokens', '2048 tokens', '4096 tokens', '8192 tokens', '16384 tokens', '32768 tokens', '65536 tokens'];
const mark = (list, chosen) => list.map((s) => (s === chosen ? '*' : '') + s);

test('the selectors are drawn, filled from the catalogue and usable before the service is ready', async (t) => {
  const models = held();
  const { page } = await browser.open(t, {
    routes: {
      'GET /api/models': models.handler,
      'GET /api/status': (req, res) => sendJSON(res, 200, { busy: false, ready: false, status: 'Loading model' }),
    },
  });
  await models.waitFor();
  assert.deepEqual(await drawn(page), [{ cls: 'custom-select disabled', label: '', options: [] }, { cls: 'custom-select disabled', label: '', options: [] }]);
  await page.click('.custom-select-button >> nth=0', { force: true });
  assert.equal(await page.getAttribute('.custom-select >> nth=0', 'class'), 'custom-select disabled', 'a disabled select ignores clicks');
  assert.equal(await page.evaluate(() => typeof document.getElementById('model')._refresh + typeof document.getElementById('contextSize')._refresh), 'functionfunction');

  await models.release((req, res) => sendJSON(res, 200, { context_size: 4096, models: catalogue, selected: 'beta-3b.gguf' }));
  await page.waitForSelector('.custom-select:not(.disabled) >> nth=1');
  assert.deepEqual(await drawn(page), [
    { cls: 'custom-select', label: 'Beta 3B', options: ['Alpha 7B', '*Beta 3B'] },
    { cls: 'custom-select', label: '4096 tokens', options: mark(sizes, '4096 tokens') },
  ]);
  assert.deepEqual(await page.$$eval('#model option', (os) => os.map((o) => [o.value, o.text])), [['alpha-7b.gguf', 'Alpha 7B'], ['beta-3b.gguf', 'Beta 3B']]);
  assert.deepEqual(await page.$$eval('#contextSize option', (os) => os.map((o) => o.value)), ['512', '1024', '2048', '4096', '8192', '16384', '32768', '65536']);
  assert.equal(await page.textContent('#status'), 'Loading model');
  assert.equal(await page.isDisabled('#input'), true);

  // Only the drawn selects show: no native select and no second chevron.
  const hidden = await page.$$eval('.select-wrap', (ws) => ws.map((w) => [w.className, getComputedStyle(w.querySelector('select')).display, getComputedStyle(w, '::after').display]));
  assert.deepEqual(hidden, [['select-wrap enhanced', 'none', 'none'], ['select-wrap enhanced', 'none', 'none']]);
});

test('menus open upward, stay open beside each other and close on a click elsewhere', async (t) => {
  const { page } = await browser.open(t);
  await page.waitForSelector('#status.ready');
  await page.click('.custom-select-button >> nth=0');
  assert.deepEqual(await text(page, '.custom-select.open .custom-select-button'), ['Alpha 7B']);
  const box = (s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON());
  const menu = await box('.custom-select.open .custom-select-menu');
  const button = await box('.custom-select.open .custom-select-button');
  assert.equal(Math.round(button.bottom - menu.bottom), 46, 'the menu opens upward, 46px above the bottom of the select');
  assert.equal(Math.round(menu.right), Math.round(button.right));
  assert.ok(menu.width >= button.width);
  await page.click('.custom-select-button >> nth=1');
  assert.deepEqual(await page.$$eval('.custom-select', (els) => els.map((e) => e.className)), ['custom-select open', 'custom-select open']);
  await page.click('#welcome');
  assert.deepEqual(await page.$$eval('.custom-select', (els) => els.map((e) => e.className)), ['custom-select', 'custom-select']);
  await page.click('.custom-select-button >> nth=1');
  await page.click('.custom-select-button >> nth=1');
  assert.equal(await page.getAttribute('.custom-select >> nth=1', 'class'), 'custom-select', 'a second click closes');
});

test('switching the model resets the size, locks the selectors and polls until ready', async (t) => {
  let statusAfterLoad = 0;
  let loaded = false;
  const load = held();
  const { page, server } = await browser.open(t, {
    routes: {
      'GET /api/models': (req, res) => sendJSON(res, 200, { context_size: 8192, models: catalogue, selected: 'beta-3b.gguf' }),
      'POST /api/model/load': load.handler,
      'GET /api/status': (req, res) => {
        if (!loaded || ++statusAfterLoad >= 3) return sendJSON(res, 200, { busy: false, ready: true, status: 'Ready' });
        sendJSON(res, 200, { busy: false, ready: false, status: 'Initializing models...' });
      },
    },
  });
  await page.waitForSelector('#status.ready');
  await page.waitForSelector('.custom-select:not(.disabled) >> nth=1');
  await page.click('.custom-select-button >> nth=0');
  await page.click('.custom-select-option >> text=Alpha 7B');
  await load.waitFor();
  assert.equal(server.calls('/api/model/load')[0].raw, '{"model":"alpha-7b.gguf","context_size":2048}');
  assert.deepEqual(await drawn(page), [
    { cls: 'custom-select disabled', label: 'Alpha 7B', options: ['*Alpha 7B', 'Beta 3B'] },
    { cls: 'custom-select disabled', label: '2048 tokens', options: mark(sizes, '2048 tokens') },
  ]);
  assert.equal(await page.textContent('#status'), 'Initializing models...');
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  assert.equal(await page.isDisabled('#input'), false, 'a switch leaves the message box alone');

  loaded = true;
  const before = server.calls('/api/status').length;
  await load.release((req, res) => sendJSON(res, 200, { ok: true }));
  await page.waitForSelector('#status.ready');
  assert.equal(server.calls('/api/status').length - before, 3, 'polled until the first ready answer');
  assert.deepEqual((await drawn(page)).map((d) => d.cls), ['custom-select', 'custom-select']);
  await settle(page, 1200);
  assert.equal(server.calls('/api/status').length - before, 3, 'polling ends once ready');

  // The choice that is already selected is sent all the same.
  await page.click('.custom-select-button >> nth=1');
  await page.click('.custom-select-option >> text=2048 tokens');
  await load.release((req, res) => sendJSON(res, 200, { ok: true }));
  await page.waitForSelector('#status.ready');
  assert.equal(server.calls('/api/model/load')[1].raw, '{"model":"alpha-7b.gguf","context_size":2048}');
});

test('a refused switch shows the text and gives the selectors back without polling', async (t) => {
  const cases = [
    [409, { error: 'Wait for the current response to finish.' }, 'Wait for the current response to finish.'],
    [500, {}, 'Could not load model.'],
  ];
  for (const [status, answer, shown] of cases) {
    const { page, server } = await browser.open(t, { routes: { 'POST /api/model/load': (req, res) => sendJSON(res, status, answer) } });
    await page.waitForSelector('#status.ready');
    await page.waitForSelector('.custom-select:not(.disabled) >> nth=1');
    await page.click('.custom-select-button >> nth=1');
    await page.click('.custom-select-option >> text=8192 tokens');
    await page.waitForSelector('#error .error');
    assert.equal(await page.textContent('#error .error'), shown);
    assert.deepEqual(await drawn(page), [
      { cls: 'custom-select', label: 'Alpha 7B', options: ['*Alpha 7B', 'Beta 3B'] },
      { cls: 'custom-select', label: '8192 tokens', options: mark(sizes, '8192 tokens') },
    ]);
    const polled = server.calls('/api/status').length;
    await settle(page, 1200);
    assert.equal(server.calls('/api/status').length, polled, 'no polling after a refused switch');
    assert.equal(await page.textContent('#status'), 'Initializing models...');
    assert.equal(await page.getAttribute('#status', 'class'), 'status');
  }
});

test('a model without 2048 tokens starts at its first size', async (t) => {
  const models = [catalogue[0], { name: 'Tiny', file: 'tiny.gguf', context_sizes: [512, 1024] }];
  const { page, server } = await browser.open(t, {
    routes: { 'GET /api/models': (req, res) => sendJSON(res, 200, { context_size: 2048, models, selected: 'alpha-7b.gguf' }) },
  });
  await page.waitForSelector('#status.ready');
  await page.waitForSelector('.custom-select:not(.disabled) >> nth=1');
  await page.click('.custom-select-button >> nth=0');
  await page.click('.custom-select-option >> text=Tiny');
  await page.waitForSelector('#status.ready');
  assert.equal(server.calls('/api/model/load')[0].raw, '{"model":"tiny.gguf","context_size":512}');
  assert.deepEqual((await drawn(page))[1], { cls: 'custom-select', label: '512 tokens', options: ['*512 tokens', '1024 tokens'] });
});

test('without a catalogue the selectors stay empty and are enabled when ready', async (t) => {
  let ready = false;
  const { page } = await browser.open(t, {
    routes: {
      'GET /api/models': (req, res) => sendJSON(res, 500, {}),
      'GET /api/status': (req, res) => sendJSON(res, 200, ready ? { busy: false, ready: true, status: 'Ready' } : { busy: false, ready: false, status: 'Starting' }),
    },
  });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Starting');
  assert.deepEqual((await drawn(page)).map((d) => d.cls), ['custom-select disabled', 'custom-select disabled']);
  await page.evaluate(() => { document.getElementById('input').value = '   '; });
  ready = true;
  await page.waitForSelector('#status.ready');
  assert.deepEqual(await drawn(page), [{ cls: 'custom-select', label: '', options: [] }, { cls: 'custom-select', label: '', options: [] }]);
  assert.equal(await page.isDisabled('#input'), false);
  assert.equal(await page.isDisabled('#send'), true, 'only whitespace typed');
});

test('an unreachable service: the status line asks again every half second', async (t) => {
  const { page, server } = await browser.open(t, { routes: { 'GET /api/status': (req) => req.socket.destroy() } });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Initializing models...');
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  const deadline = Date.now() + 10000;
  while (server.calls('/api/status').length < 4 && Date.now() < deadline) await settle(page, 200);
  assert.ok(server.calls('/api/status').length >= 4, 'keeps polling');
  assert.equal(await page.isDisabled('#input'), true);
});
