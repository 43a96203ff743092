// Drawing turns in the page: groups, bubbles, plain user text, rendered answers, time stamps, titles and
// the copy buttons, in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, session, text } from './support/fixture.mjs';
import { loadFunctions } from './support/page-source.mjs';

const browser = useBrowser();
const T = 1767225600000;

test('turns are grouped by role, user text stays text and answers are rendered', async (t) => {
  const answer = 'Answer with <i>tag</i> and **md**\n\n```js\nvar x = 1;\n```';
  const { page } = await browser.open(t, {
    sessions: [session('chat-1', ['user', 'first <b>bold</b>\nsecond line', T], ['user', 'again', T],
      ['assistant', answer, T], ['assistant', 'more', T], ['user', 'last', T])],
  });
  await page.waitForSelector('.group.user >> nth=1');
  const groups = await page.$$eval('#messages > div', (els) => els.map((g) => ({
    cls: g.className,
    children: [...g.children].map((c) => c.tagName.toLowerCase() + '.' + c.className),
  })));
  assert.deepEqual(groups, [
    { cls: 'group user', children: ['div.sender', 'div.bubble message', 'div.bubble message'] },
    { cls: 'group assistant', children: ['img.assistant-avatar', 'div.sender', 'div.bubble message', 'div.bubble message'] },
    { cls: 'group user', children: ['div.sender', 'div.bubble message'] },
  ]);
  assert.deepEqual(await text(page, '.sender'), ['You', 'Tamberlo', 'You']);
  assert.equal(await page.getAttribute('.assistant-avatar', 'src'), '/logo.png');
  assert.equal(await page.getAttribute('.assistant-avatar', 'alt'), '');

  const user = page.locator('.group.user .content').first();
  assert.equal(await user.evaluate((e) => e.childElementCount), 0);
  assert.equal(await user.textContent(), 'first <b>bold</b>\nsecond line');
  assert.equal(await user.innerText(), 'first <b>bold</b>\nsecond line');

  const reply = page.locator('.group.assistant .content').first();
  assert.equal(await reply.locator('i').count(), 0);
  assert.match(await reply.textContent(), /Answer with <i>tag<\/i> and md/);
  assert.equal(await reply.locator('strong').textContent(), 'md');
  assert.equal(await reply.locator('pre > code .kw').textContent(), 'var');
  assert.equal(await reply.locator('pre > button.code-copy').getAttribute('title'), 'Copy code');

  const metas = await page.$$eval('.message-meta', (els) => els.map((m) => [...m.children].map((c) => c.className)));
  assert.deepEqual(metas, [['time'], ['time'], ['copy-action', 'time'], ['copy-action', 'time'], ['time']]);
  assert.equal(await page.getAttribute('.copy-action >> nth=0', 'title'), 'Copy response');
  assert.equal(await page.textContent('.copy-action >> nth=0'), 'Copy');
  assert.equal(await page.isVisible('#welcome'), false);
});

test('escaping matches what the engine writes for a text node', async (t) => {
  const { escapeHTML } = loadFunctions();
  const { page } = await browser.open(t);
  const samples = ['<p class="x">Tom & \'Jerry\'</p>', 'a\u00a0b > c', '&lt; already', 'plain'];
  const engine = await page.evaluate((list) => list.map((s) => {
    const d = document.createElement('div');
    d.textContent = s;
    return d.innerHTML;
  }), samples);
  assert.deepEqual(samples.map(escapeHTML), engine);
});

test('time stamps and tab titles, with a fixed clock', async (t) => {
  const at = (iso) => new Date(iso).getTime();
  const { page, server } = await browser.open(t, {
    goto: false,
    timezoneId: 'Europe/Berlin',
    sessions: [
      session('chat-1',
        ['user', 'exactly 22 characters!', at('2026-03-10T00:05:00+01:00')],
        ['assistant', 'noon', at('2026-03-10T12:00:00+01:00')],
        ['user', 'earlier day', at('2026-03-04T09:05:00+01:00')],
        ['assistant', 'no time stamp', 0],
        ['user', 'late yesterday', at('2026-03-09T23:59:00+01:00')]),
      session('chat-2', ['user', 'exactly 23 characters!!', at('2026-03-10T14:00:00+01:00')]),
      session('chat-5'),
    ],
  });
  await page.clock.setFixedTime(new Date('2026-03-10T15:00:00+01:00'));
  await page.goto(server.url);
  await page.waitForSelector('.tab >> nth=2');
  assert.deepEqual(await text(page, '.time'), ['12:05 AM', '12:00 PM', 'Mar 4, 2026, 9:05 AM', '3:00 PM', 'Mar 9, 2026, 11:59 PM']);
  assert.deepEqual(await text(page, '.tab-title'), ['exactly 22 characters!', 'exactly 23 characters!...', 'New Chat']);
  assert.deepEqual(await page.$$eval('.tab', (els) => els.map((e) => e.title)),
    ['exactly 22 characters!', 'exactly 23 characters!...', 'New Chat']);

  // A new turn is stamped with the current time and titles its chat.
  await page.click('.tab >> nth=2');
  await page.fill('#input', 'a first message that is long');
  await page.press('#input', 'Enter');
  await page.waitForSelector('.group.assistant');
  assert.deepEqual(await text(page, '.time'), ['3:00 PM', '3:00 PM']);
  assert.equal(await page.textContent('.tab.active .tab-title'), 'a first message that i...');
});

const codeAnswer = 'Intro\n\n```sh\nline one\n  line two\n```';

test('copy buttons: the answer and a code block, with the clipboard interface', async (t) => {
  const { page } = await browser.open(t, {
    permissions: ['clipboard-read', 'clipboard-write'],
    sessions: [session('chat-1', ['user', 'q', T], ['assistant', codeAnswer, T])],
  });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  await page.click('.copy-action');
  await page.waitForSelector('.copy-action.copied');
  assert.equal(await page.getAttribute('.copy-action', 'class'), 'copy-action copied');
  assert.equal(await page.textContent('.copy-action span'), 'Copied');
  assert.equal(await clipboard(), codeAnswer);
  await page.waitForSelector('.copy-action:not(.copied)', { timeout: 5000 });
  assert.equal(await page.textContent('.copy-action span'), 'Copy');

  const code = page.locator('.code-copy');
  await code.click();
  await page.waitForSelector('.code-copy.copied');
  assert.equal(await code.getAttribute('class'), 'code-copy copied');
  assert.match(await code.innerHTML(), /M5 12\.5l4\.5 4\.5L19 7/);
  assert.equal(await clipboard(), 'line one\n  line two');

  // While the check mark shows, a click copies nothing.
  await page.evaluate(() => navigator.clipboard.writeText('something else'));
  await code.click();
  await page.waitForTimeout(200);
  assert.equal(await clipboard(), 'something else');

  await page.waitForSelector('.code-copy:not(.copied)', { timeout: 5000 });
  assert.doesNotMatch(await code.innerHTML(), /M5 12\.5/);
  await code.click();
  await page.waitForSelector('.code-copy.copied');
  assert.equal(await clipboard(), 'line one\n  line two');
});

test('copy falls back to the legacy clipboard object, then to the copy command', async (t) => {
  const engines = [
    {
      name: 'legacy clipboard object',
      init: () => {
        Object.defineProperty(navigator, 'clipboard', { value: undefined });
        window.clipboardData = { setData: (format, value) => { window.__copied = [format, value]; return true; } };
      },
      copied: () => window.__copied,
      want: ['Text', codeAnswer],
    },
    {
      name: 'copy command',
      init: () => {
        Object.defineProperty(navigator, 'clipboard', { value: undefined });
        document.execCommand = (command) => {
          const a = document.activeElement;
          window.__copied = [command, a.tagName, a.value.substring(a.selectionStart, a.selectionEnd), a.style.position, a.style.left];
          return true;
        };
      },
      copied: () => window.__copied,
      want: ['copy', 'TEXTAREA', codeAnswer, 'fixed', '-9999px'],
    },
  ];
  for (const engine of engines) {
    const { page } = await browser.open(t, { initScript: engine.init, sessions: [session('chat-1', ['assistant', codeAnswer, T])] });
    await page.click('.copy-action');
    await page.waitForSelector('.copy-action.copied');
    assert.deepEqual(await page.evaluate(engine.copied), engine.want, engine.name);
    assert.equal(await page.locator('textarea').count(), 1, `${engine.name}: the helper textarea is gone`);
  }

  // A copy command that throws changes nothing on the button.
  const { page } = await browser.open(t, {
    initScript: () => {
      Object.defineProperty(navigator, 'clipboard', { value: undefined });
      document.execCommand = () => { throw new Error('denied'); };
    },
    sessions: [session('chat-1', ['assistant', codeAnswer, T])],
  });
  await page.click('.copy-action');
  await page.click('.code-copy');
  await page.waitForTimeout(200);
  assert.equal(await page.getAttribute('.copy-action', 'class'), 'copy-action');
  assert.equal(await page.getAttribute('.code-copy', 'class'), 'code-copy');
  assert.equal(await page.locator('textarea').count(), 1);
});
