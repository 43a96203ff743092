// The page's look: the document as served, the status line's three looks, the narrow-window rules,
// tab widths and wide content, with screenshots in test-results/ at 860 by 720 and 640 wide.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, session } from './support/fixture.mjs';
import { held, sendJSON, startStream, sendEvent } from './support/server.mjs';
import { shot } from './support/browser.mjs';
import { readPage } from './support/page-source.mjs';

const browser = useBrowser();
const T = 1767225600000;

const computed = (page, selector, props, pseudo = null) => page.$eval(selector, (e, [props, pseudo]) => {
  const s = getComputedStyle(e, pseudo);
  return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
}, [props, pseudo]);

test('the document head', () => {
  const html = readPage();
  const head = html.slice(0, html.indexOf('</head>'));
  const order = ['<!DOCTYPE html>', '<meta charset="utf-8">', '<meta http-equiv="X-UA-Compatible" content="IE=edge">',
    '<meta name="viewport" content="width=device-width,initial-scale=1">', '<style>'];
  const at = order.map((s) => head.indexOf(s));
  assert.ok(at.every((i) => i >= 0), `missing from the head: ${order.filter((s, i) => at[i] < 0)}`);
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  assert.equal(html.indexOf('<!DOCTYPE html>'), 0);
  assert.doesNotMatch(head, /<title/);
  assert.doesNotMatch(html, /\{\{APP_TITLE\}\}/);
});

test('the page as served, before any script runs', async (t) => {
  const { page } = await browser.open(t, { javaScriptEnabled: false });
  assert.equal(await page.textContent('#status'), 'Starting LLM...');
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  for (const id of ['#input', '#send', '#model', '#contextSize']) assert.equal(await page.isDisabled(id), true, id);
  assert.equal(await page.getAttribute('#input', 'placeholder'), 'Message Tamberlo...');
  assert.equal(await page.getAttribute('#input', 'rows'), '1');
  assert.equal(await page.innerHTML('#tabs'), '');
  assert.equal(await page.innerHTML('#messages'), '');
  assert.equal(await page.innerHTML('#error'), '');
  assert.equal(await page.isVisible('#welcome'), true);
  assert.equal(await page.isVisible('#typing'), false);
  assert.equal(await page.textContent('.hint'), 'Enter to send \u00a0\u00b7\u00a0 Shift+Enter for a new line');
  assert.equal(await page.textContent('#welcome h1'), 'Welcome to Tamberlo');
  assert.equal(await page.textContent('#welcome p'), 'Your conversations stay on this computer. AI can make mistakes.');
  assert.deepEqual(await page.$$eval('header .new-chat', (els) => els.map((b) => [b.id, b.textContent, b.title])),
    [['instructions', 'Instructions', 'Custom Instructions'], ['newChat', '+New Chat', '']]);
  assert.equal(await page.getAttribute('#send', 'title'), 'Send message');
  assert.equal(await page.getAttribute('#tabs', 'aria-label'), 'Chat tabs');

  // The native selects are grey pills with the block's chevron.
  assert.deepEqual(await computed(page, '#model', ['background-color', 'border-radius', 'height', 'opacity', 'appearance']),
    { 'background-color': 'rgb(240, 242, 245)', 'border-radius': '19px', height: '38px', opacity: '0.55', appearance: 'none' });
  assert.deepEqual(await computed(page, '.select-wrap', ['content', 'border-right-color', 'width'], '::after'),
    { content: '""', 'border-right-color': 'rgb(123, 132, 147)', width: '6px' });
  assert.deepEqual(await page.$$eval('.select-wrap label', (els) => els.map((l) => [l.textContent, l.htmlFor, l.offsetWidth])),
    [['Model', 'model', 1], ['Context Size', 'contextSize', 1]]);
  await shot(page, 'served-without-script');
});

const conversation = [session('chat-1',
  ['user', 'How do I reverse a list in Python?', T],
  ['assistant', 'Use **slicing** or `reversed()`:\n\n```python\nnums = [1, 2, 3]\n# newest first\nprint(nums[::-1])\n```\n\nBoth keep the [original](https://docs.python.org/3/) list.', T])];

const looks = [
  ['plain', 'status', 'Loading model', 'rgb(135, 145, 163)', 'rgb(166, 175, 188)'],
  ['ready', 'status ready', 'Ready', 'rgb(25, 129, 91)', 'rgb(34, 160, 107)'],
  ['busy', 'status busy', 'Busy', 'rgb(196, 59, 59)', 'rgb(220, 63, 63)'],
];

for (const width of [860, 640]) {
  test(`the status line in its three looks, ${width} pixels wide`, async (t) => {
    let ready = false;
    const chat = held();
    const { page } = await browser.open(t, {
      viewport: { width, height: 720 },
      sessions: conversation,
      routes: {
        'GET /api/status': (req, res) => sendJSON(res, 200, ready ? { busy: false, ready: true, status: 'Ready' } : { busy: false, ready: false, status: 'Loading model' }),
        'POST /api/chat': chat.handler,
      },
    });
    for (const [name, cls, label, colour, dot] of looks) {
      if (name === 'ready') ready = true;
      if (name === 'busy') {
        await page.fill('#input', 'And for a string?');
        await page.press('#input', 'Enter');
        await chat.waitFor();
      }
      await page.waitForSelector(`#status[class="${cls}"]`);
      assert.equal(await page.textContent('#status'), label);
      assert.equal((await computed(page, '#status', ['color'])).color, colour, name);
      assert.deepEqual(await computed(page, '#status', ['background-color', 'width', 'height', 'border-radius'], '::before'),
        { 'background-color': dot, width: '6px', height: '6px', 'border-radius': '50%' }, name);
      await page.waitForTimeout(400);
      await shot(page, `status-${name}-${width}`);
    }
    assert.equal(await page.isVisible('#typing'), true);
    await chat.release((req, res) => {
      startStream(res);
      sendEvent(res, { done: true });
      res.end();
    });
    await page.waitForSelector('#status.ready');
  });
}

test('a window of 650 pixels or less uses the narrow rules', async (t) => {
  const rules = [
    ['.header', 'padding', '0px 30px', '0px 18px'],
    ['.conversation', 'padding', '34px 24px 28px', '25px 15px'],
    ['.composer-shell', 'padding', '16px 24px 13px', '16px 15px 13px'],
    ['.bubble', 'max-width', '78%', '88%'],
    ['.group.assistant', 'padding-left', '42px', '38px'],
  ];
  const { page } = await browser.open(t, { sessions: [session('chat-1', ['user', 'q', T], ['assistant', 'a', T])] });
  await page.waitForSelector('.group.assistant');
  for (const [width, column] of [[651, 2], [650, 3]]) {
    await page.setViewportSize({ width, height: 720 });
    for (const rule of rules) {
      assert.equal((await computed(page, rule[0], [rule[1]]))[rule[1]], rule[column], `${rule[0]} ${rule[1]} at ${width}px`);
    }
  }
});

test('tab widths, a wide code block and a long word', async (t) => {
  const wide = 'x = "' + 'abcdefghij'.repeat(30) + '"';
  const { page } = await browser.open(t, {
    sessions: [
      session('chat-1', ['user', 'W'.repeat(40), T], ['assistant', '```\n' + wide + '\n```', T], ['user', 'a'.repeat(400), T]),
      session('chat-2', ['user', 'Hi', T]),
    ],
  });
  await page.waitForSelector('.group.user >> nth=1');
  const tabs = await page.$$eval('.tab', (els) => els.map((e) => {
    const title = e.querySelector('.tab-title');
    return { width: e.getBoundingClientRect().width, cut: title.scrollWidth > title.clientWidth };
  }));
  assert.deepEqual(tabs, [{ width: 190, cut: true }, { width: 110, cut: false }]);

  const code = await page.$eval('pre', (pre) => {
    const bubble = pre.closest('.bubble');
    return { scrolls: pre.scrollWidth > pre.clientWidth, bubble: bubble.getBoundingClientRect().width, group: bubble.parentNode.clientWidth - 42 };
  });
  assert.ok(code.scrolls, 'the code block scrolls inside its box');
  assert.ok(code.bubble <= Math.ceil(code.group * 0.78), `the bubble stays within 78% (${code.bubble} of ${code.group})`);

  const word = await page.$eval('.group.user:last-child .bubble', (b) => ({
    width: b.getBoundingClientRect().width, group: b.parentNode.clientWidth, lines: b.querySelector('.content').offsetHeight / 22.68,
  }));
  assert.ok(word.width <= Math.ceil(word.group * 0.78), 'the long word does not widen the bubble');
  assert.ok(word.lines > 2, 'the long word wraps');
  assert.equal(await page.$eval('#conversation', (c) => c.scrollWidth <= c.clientWidth), true, 'nothing scrolls sideways');
});

test('header, tab strip and composer dimensions', async (t) => {
  const { page } = await browser.open(t, { sessions: [session('chat-1'), session('chat-2')] });
  await page.waitForSelector('.tab >> nth=1');
  const box = (s) => page.$eval(s, (e) => {
    const r = e.getBoundingClientRect();
    return [Math.round(r.top), Math.round(r.height)];
  });
  assert.deepEqual(await box('.header'), [0, 76]);
  assert.deepEqual(await box('.clip-tabs'), [76, 55]);
  assert.deepEqual(await box('.tabs-bg'), [76, 43]);
  const [tabTop, tabHeight] = await box('.tab.active');
  assert.deepEqual([tabTop - 76 + tabHeight, tabHeight], [42, 35], 'tabs stand on the band\'s bottom line');
  assert.deepEqual(await computed(page, '.tab.active', ['border-bottom', 'background-color', 'font-weight']),
    { 'border-bottom': '2px solid rgb(54, 132, 78)', 'background-color': 'rgb(246, 247, 249)', 'font-weight': '600' });
  assert.deepEqual(await box('#send'), [await page.$eval('#send', (e) => Math.round(e.getBoundingClientRect().top)), 43]);
  assert.equal((await computed(page, '#input', ['height'])).height, '42px');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()), '#36844E');
});
