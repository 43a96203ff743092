// A streamed answer in the page: after every piece the bubble shows exactly what the page's Markdown
// gives for the whole text received so far, while pieces grow a paragraph, a list and an unclosed code
// block and then open new blocks behind them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './support/fixture.mjs';
import { loadFunctions } from './support/page-source.mjs';
import { sendEvent, startStream } from './support/server.mjs';

const browser = useBrowser();
const { markdown } = loadFunctions();

const pieces = [
  'Here is a short guide to the steps you need, with a list and some code.',
  ' It goes on in the same paragraph.',
  '\n\n- first item',
  '\n- second **bold** item',
  '\n\n```js\nconst x = 1;',
  '\n// a comment\nreturn x;',
  '\n```\n\nAfter the code, *more* text',
  '\n\n## A heading\n\n1. one\n2. two',
  '\n> a quote\n\n---\n\nThe end.',
];

// The bubble's HTML without the copy buttons that the page adds to code blocks afterwards, and the
// page's own parse of `html`, so that both sides are written out by the same browser.
function compare(html) {
  const bubbles = document.querySelectorAll('.group.assistant .bubble .content');
  if (!bubbles.length) return null;
  const shown = bubbles[bubbles.length - 1].cloneNode(true);
  for (const b of [...shown.querySelectorAll('.code-copy')]) b.remove();
  const expected = document.createElement('div');
  expected.innerHTML = html;
  return { shown: shown.innerHTML, expected: expected.innerHTML };
}

test('a streamed answer matches the rendering of its whole text after every piece', async (t) => {
  let stream;
  let arrived;
  const started = new Promise((resolve) => (arrived = resolve));
  const { page } = await browser.open(t, {
    routes: {
      'POST /api/chat': (req, res) => {
        startStream(res);
        stream = res;
        arrived();
      },
    },
  });
  await page.waitForFunction(() => document.getElementById('input').disabled === false);
  await page.addScriptTag({ content: compare.toString() });
  await page.fill('#input', 'Show me the steps');
  await page.press('#input', 'Enter');
  await started;

  let text = '';
  for (const [i, piece] of pieces.entries()) {
    text += piece;
    sendEvent(stream, { delta: piece });
    const html = markdown(text);
    const settled = await page.waitForFunction((h) => {
      const c = compare(h);
      return c && c.shown === c.expected;
    }, html, { timeout: 5000 }).then(() => true, () => false);
    if (!settled) {
      const c = await page.evaluate(compare, html);
      assert.equal(c && c.shown, c && c.expected, `after piece ${i + 1}`);
    }
  }
  sendEvent(stream, { done: true });
  stream.end();
  await page.waitForFunction(() => document.getElementById('status').className === 'status ready');
  const last = await page.evaluate(compare, markdown(text));
  assert.equal(last.shown, last.expected, 'after the end');
  assert.equal(await page.locator('.group.assistant .code-copy').count(), 1, 'the code block has its copy button');
});
