// Screens a user sees, saved to test-results/ for a look: a long conversation, the two dialogs, an open
// select menu, and the thin scrollbars of the legacy engine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, session } from './support/fixture.mjs';
import { shot } from './support/browser.mjs';

const browser = useBrowser();
const T = 1767225600000;

const answer = (i) => `Step ${i}: use a **loop** with \`range(${i})\`.\n\n` + (i % 3 === 0
  ? '```go\nfunc main() {\n\tfor i := 0; i < 10; i++ { // count\n\t\tfmt.Println("line", i)\n\t}\n}\n```'
  : '1. first point\n2. second point\n\n> a quoted remark');
const long = session('chat-1', ...Array.from({ length: 24 }, (_, i) => (i % 2
  ? ['assistant', answer(i), T + i * 60000] : ['user', `Question number ${i} about loops`, T + i * 60000])));
const tabs = [long, session('chat-2', ['user', 'Plan a trip to the mountains next spring', T]), session('chat-3')];

const atBottom = (page) => page.waitForFunction(() => {
  const c = document.getElementById('conversation');
  return c.scrollTop > 0 && c.scrollTop + c.clientHeight >= c.scrollHeight - 1;
});

test('a long conversation scrolled to its newest turn', async (t) => {
  const { page } = await browser.open(t, { sessions: tabs });
  await page.waitForSelector('#status.ready');
  await atBottom(page);
  await page.waitForTimeout(400);
  await shot(page, 'screen-long-conversation');
});

test('the dialogs, centred over a dimmed page', async (t) => {
  const { page } = await browser.open(t, { sessions: tabs });
  await page.waitForSelector('#status.ready');
  const centred = () => page.$eval('.modal', (m) => {
    const r = m.getBoundingClientRect();
    return [Math.abs(r.left + r.width / 2 - innerWidth / 2) <= 1, Math.abs(r.top + r.height / 2 - innerHeight / 2) <= 1, r.width];
  });
  await page.click('.tab >> nth=0 >> .tab-close');
  assert.deepEqual(await centred(), [true, true, 340]);
  await shot(page, 'screen-confirm-close');
  await page.click('.cancel-close');

  await page.click('#instructions');
  await page.waitForSelector('.modal-wide');
  assert.deepEqual(await centred(), [true, true, 480]);
  await shot(page, 'screen-instructions');
});

test('an open select menu', async (t) => {
  const { page } = await browser.open(t, { sessions: [session('chat-1', ['user', 'Which model is loaded?', T], ['assistant', 'The first one in the list.', T])] });
  await page.waitForSelector('.custom-select:not(.disabled) >> nth=1');
  await page.click('.custom-select-button >> nth=1');
  const menu = await page.$eval('.custom-select.open .custom-select-menu', (m) => {
    const r = m.getBoundingClientRect();
    return { top: r.top >= 0, height: r.height, scrolls: m.scrollHeight > m.clientHeight };
  });
  assert.deepEqual(menu, { top: true, height: 230, scrolls: true });
  await page.hover('.custom-select.open .custom-select-option >> nth=1');
  await shot(page, 'screen-select-menu');
});

test('the thin scrollbars of the legacy engine', async (t) => {
  const many = [...tabs, ...Array.from({ length: 6 }, (_, i) => session(`chat-${i + 4}`, ['user', `Another chat ${i + 1}`, T]))];
  const { page } = await browser.open(t, {
    initScript: () => Object.defineProperty(Document.prototype, 'documentMode', { value: 11, configurable: true }),
    sessions: many,
  });
  await page.waitForSelector('#status.ready');
  await atBottom(page);
  await page.waitForTimeout(400);
  assert.deepEqual(await page.$$eval('.scroll-thumb-v, .scroll-thumb-h', (els) => els.map((e) => e.style.display)), ['block', 'block']);
  await shot(page, 'screen-legacy-scrollbars');
});
