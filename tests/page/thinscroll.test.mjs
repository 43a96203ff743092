// The thin drawn scrollbars of the legacy engine. Chromium stands in for it once the document has a
// documentMode property, defined before the page's script runs; without it nothing may change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, session } from './support/fixture.mjs';

const browser = useBrowser();
const T = 1767225600000;
const legacy = () => Object.defineProperty(Document.prototype, 'documentMode', { value: 11, configurable: true });

// Gives the conversation a 400px view over `content` pixels of scrollable height.
async function sizeConversation(page, content) {
  await page.evaluate((content) => {
    document.getElementById('clipConversation').style.flex = '0 0 400px';
    const conversation = document.getElementById('conversation');
    conversation.style.scrollBehavior = 'auto';
    conversation.scrollTop = 0;
    document.getElementById('welcome').style.display = 'none';
    const messages = document.getElementById('messages');
    messages.innerHTML = '';
    const filler = document.createElement('div');
    filler.style.height = content - 34 - 28 + 'px';
    messages.appendChild(filler);
    window.__thinScrollRefresh();
  }, content);
}

const thumbV = (page) => page.$eval('.scroll-thumb-v', (e) => ({ display: e.style.display, height: e.style.height, top: e.style.top }));

// Scrolls the conversation and returns once its scroll event has been handled.
function scrollTo(page, offset) {
  return page.evaluate((offset) => new Promise((resolve) => {
    const c = document.getElementById('conversation');
    c.addEventListener('scroll', () => setTimeout(resolve, 0), { once: true });
    c.scrollTop = offset;
  }), offset);
}

test('in a current engine nothing is drawn', async (t) => {
  const { page } = await browser.open(t, { sessions: [session('chat-1', ...Array.from({ length: 30 }, (_, i) => ['user', `turn ${i}`, T]))] });
  await page.waitForSelector('#status.ready');
  assert.equal(await page.locator('.scroll-thumb-v, .scroll-thumb-h').count(), 0);
  assert.equal(await page.evaluate(() => 'documentMode' in document || '__thinScrollRefresh' in window), false);
  assert.deepEqual(await page.$eval('#conversation', (c) => [c.style.cssText, c.scrollHeight > c.clientHeight]), ['', true]);
  assert.equal(await page.$eval('#tabs', (c) => c.style.cssText), '');
});

test('the native scrollbars are pushed out of sight behind their clips', async (t) => {
  const { page } = await browser.open(t, { initScript: legacy, sessions: [session('chat-1'), session('chat-2')] });
  await page.waitForSelector('#status.ready');
  assert.equal(await page.evaluate(() => typeof window.__thinScrollRefresh), 'function');
  const setup = await page.evaluate(() => {
    const c = document.getElementById('conversation');
    const tabs = document.getElementById('tabs');
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    const tab = document.querySelector('.tab').getBoundingClientRect();
    return {
      conversation: [c.style.overflowY, c.style.marginRight, c.style.paddingRight, c.offsetWidth - c.clientWidth],
      conversationPastClip: rect('conversation').right - rect('clipConversation').right,
      tabs: [tabs.style.overflowX, tabs.style.height, tabs.style.paddingBottom],
      tabsPastClip: rect('tabs').bottom - rect('clipTabs').bottom,
      tabBottom: tab.bottom - rect('clipTabs').top,
      thumbs: [document.querySelector('#clipConversation > .scroll-thumb-v') !== null, document.querySelector('#clipTabs > .scroll-thumb-h') !== null],
    };
  });
  assert.deepEqual(setup, {
    conversation: ['scroll', '-10px', '34px', 10],
    conversationPastClip: 10,
    tabs: ['scroll', '65px', '13px'],
    tabsPastClip: 10,
    tabBottom: 42,
    thumbs: [true, true],
  });
});

test('thumb length and position', async (t) => {
  const { page } = await browser.open(t, { initScript: legacy });
  await page.waitForSelector('#status.ready');
  const cases = [
    // content, scroll offset, expected thumb
    [1600, 0, { display: 'block', height: '100px', top: '0px' }],
    [1600, 600, { display: 'block', height: '100px', top: '150px' }],
    [1600, 1200, { display: 'block', height: '100px', top: '300px' }],
    [401, 0, { display: 'none' }],
    [402, 0, { display: 'block', height: '398px', top: '0px' }],
    [402, 2, { display: 'block', height: '398px', top: '2px' }],
    [40000, 0, { display: 'block', height: '28px', top: '0px' }],
    [40000, 39600, { display: 'block', height: '28px', top: '372px' }],
    [40000, 19800, { display: 'block', height: '28px', top: '186px' }],
  ];
  for (const [content, offset, want] of cases) {
    await sizeConversation(page, content);
    assert.equal(await page.$eval('#conversation', (c) => [c.clientHeight, c.scrollHeight].join()), `400,${content}`);
    if (offset) await scrollTo(page, offset);
    const got = await thumbV(page);
    const name = `${content}px scrolled to ${offset}`;
    if (want.display === 'none') assert.equal(got.display, 'none', name);
    else assert.deepEqual(got, want, name);
  }
});

test('dragging the thumb scrolls, within the limits', async (t) => {
  const { page } = await browser.open(t, { initScript: legacy });
  await page.waitForSelector('#status.ready');
  await sizeConversation(page, 1600);
  const thumb = await page.$eval('.scroll-thumb-v', (e) => e.getBoundingClientRect().toJSON());
  const x = thumb.left + 3;
  const y = thumb.top + 50;
  const scrollTop = () => page.$eval('#conversation', (c) => c.scrollTop);
  await page.mouse.move(x, y);
  await page.mouse.down();
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
  for (const [travel, want] of [[75, 300], [150, 600], [1000, 1200], [-500, 0], [30, 120]]) {
    await page.mouse.move(x, y + travel);
    assert.equal(await scrollTop(), want, `dragged by ${travel}px`);
  }
  await page.waitForFunction(() => document.querySelector('.scroll-thumb-v').style.top === '30px');
  await page.mouse.up();
  await page.mouse.move(x, y + 200);
  assert.equal(await scrollTop(), 120, 'moves after the release do nothing');
});

test('the page keeps the thumbs current: newest text, tabs, resizing', async (t) => {
  const many = Array.from({ length: 14 }, (_, i) => session(`chat-${i + 1}`));
  many[0] = session('chat-1', ...Array.from({ length: 40 }, (_, i) => [i % 2 ? 'assistant' : 'user', `turn ${i}\n\nwith a second paragraph`, T]));
  const { page } = await browser.open(t, { initScript: legacy, sessions: many });
  await page.waitForSelector('#status.ready');
  // Scrolling to the newest text leaves the thumb at the bottom of its view.
  await page.waitForFunction(() => {
    const c = document.getElementById('conversation');
    const th = document.querySelector('.scroll-thumb-v');
    return c.scrollTop + c.clientHeight >= c.scrollHeight - 1 && parseInt(th.style.top, 10) + parseInt(th.style.height, 10) === c.clientHeight;
  });

  const horizontal = () => page.evaluate(() => {
    const bar = document.getElementById('tabs');
    const th = document.querySelector('.scroll-thumb-h');
    return { display: th.style.display, width: th.style.width, want: Math.max(28, Math.floor(bar.clientWidth * bar.clientWidth / bar.scrollWidth)) + 'px' };
  });
  const h = await horizontal();
  assert.equal(h.display, 'block', 'fourteen tabs overflow the strip');
  assert.equal(h.width, h.want);

  // Closing tabs until they fit hides the thumb at once; a new tab that overflows shows it again.
  for (let i = 0; i < 8; i++) await page.click('.tab >> nth=-1 >> .tab-close');
  assert.equal((await horizontal()).display, 'none');
  for (let i = 0; i < 3; i++) {
    await page.click('#newChat');
    await page.waitForSelector(`.tab >> nth=${6 + i}`);
  }
  assert.equal((await horizontal()).display, 'block');

  const before = (await thumbV(page)).height;
  await page.setViewportSize({ width: 860, height: 500 });
  await page.waitForFunction((before) => document.querySelector('.scroll-thumb-v').style.height !== before, before);
});
