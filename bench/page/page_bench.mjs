// Time the chat page takes to re-render an assistant bubble per streamed piece, at 500, 3,000 and 10,000
// characters of Markdown, in Debian's Chromium.
//
// The real page runs against the program's real web service without its window (the service host) and
// the model server double, which streams a prepared answer: one large piece up to 30 characters short of
// each length, then six pieces of 5 characters, 80 ms apart. The pause keeps every piece in a progress
// notification of its own (Chromium sends them at most every 50 ms).
//
// What is timed: the page's progress handler for one piece, which parses the event, converts the whole
// answer from Markdown, updates the bubble's HTML and decorates its code blocks, followed by a forced
// style and layout pass (a read of the body's offsetHeight) so that the rendering work the piece causes
// is counted with it rather than in some later frame. Painting is left out; so is the scroll that the
// page runs 10 ms later. The timer wraps the handler the page assigns to onprogress, from an init script,
// without changing the page. A notification that carried more than one piece is left out.
//
// Reference: the browser replacing the same bubble's whole HTML with the same result (innerHTML plus the
// same layout pass, in a task of its own), with no script work at all: what re-rendering the whole
// answer costs the browser alone when every element is made anew.
//
//   node page_bench.mjs [turns]      prints tab-separated rows (see bench/backend/report.h)
import { chromium } from 'playwright-core';
import { markdownSample } from './markdown-sample.mjs';
import { serviceMissing, startService } from '../../tests/page/support/service.mjs';

const targets = [500, 3000, 10000];
const step = 5;
const window = 30;
const turns = Number(process.argv[2] || 5);

function pieces() {
  const text = markdownSample(targets[targets.length - 1]);
  const out = [];
  let at = 0;
  for (const target of targets) {
    for (let end = target - window; end <= target; end += step) {
      out.push(text.slice(at, end));
      at = end;
    }
  }
  return out;
}

// Wraps the onprogress handler the page sets and records, per notification, the answer's length so far,
// how many pieces the notification carried, the time taken and the bubble's resulting HTML.
function instrument() {
  const bench = (window.__bench = { samples: [], done: false });
  const slot = Object.getOwnPropertyDescriptor(XMLHttpRequestEventTarget.prototype, 'onprogress');
  Object.defineProperty(XMLHttpRequestEventTarget.prototype, 'onprogress', {
    configurable: true,
    enumerable: true,
    get() {
      return slot.get.call(this);
    },
    set(handler) {
      const xhr = this;
      let seenPieces = 0;
      const timed = function (event) {
        const start = performance.now();
        const result = handler.call(this, event);
        void document.body.offsetHeight;
        const ms = performance.now() - start;
        let length = 0, count = 0;
        for (const part of (xhr.responseText || '').split('\n\n')) {
          const m = /^data:\s*(.*)$/s.exec(part);
          if (!m) continue;
          try {
            const ev = JSON.parse(m[1]);
            if (ev.delta) {
              length += ev.delta.length;
              count++;
            }
            if (ev.done) bench.done = true;
          } catch (e) { /* an event still arriving */ }
        }
        const bubbles = document.querySelectorAll('.group.assistant .bubble .content');
        const html = bubbles.length ? bubbles[bubbles.length - 1].innerHTML : '';
        bench.samples.push({ length, pieces: count - seenPieces, ms, html });
        seenPieces = count;
        return result;
      };
      slot.set.call(this, typeof handler === 'function' ? timed : handler);
    },
  });
}

// The browser alone: the same HTML into the same bubble, with the same layout pass, each in a task of its
// own as the pieces were.
async function reference(htmls) {
  const bubbles = document.querySelectorAll('.group.assistant .bubble .content');
  const content = bubbles[bubbles.length - 1];
  const kept = content.innerHTML;
  const out = [];
  for (const html of htmls) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const start = performance.now();
    content.innerHTML = html;
    void document.body.offsetHeight;
    out.push(performance.now() - start);
  }
  content.innerHTML = kept;
  return out;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n === 0 ? NaN : n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};
const ms = (v) => `${v.toFixed(2)} ms`;

async function main() {
  const missing = serviceMissing();
  if (missing) throw new Error(missing);
  const service = await startService({
    FAKE_LLAMA_REPLY_JSON: JSON.stringify(pieces()),
    FAKE_LLAMA_CHUNK_PAUSE_MS: '80',
  });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(service.url);
    await page.waitForFunction(() => document.getElementById('status').className === 'status ready', null, { timeout: 60000 });

    const ours = new Map(targets.map((t) => [t, []]));
    const theirs = new Map(targets.map((t) => [t, []]));
    for (let turn = 0; turn < turns + 1; turn++) {
      process.stderr.write(`  page: turn ${turn + 1} of ${turns + 1}\n`);
      if (turn > 0) {
        await page.click('#newChat');
        await page.waitForFunction(() => document.querySelectorAll('.group').length === 0);
      }
      await page.evaluate(() => {
        window.__bench.samples = [];
        window.__bench.done = false;
      });
      await page.fill('#input', 'Write me a long guide to cleaning a data set, with code, please.');
      await page.press('#input', 'Enter');
      await page.waitForFunction(() => window.__bench.done && document.getElementById('input').disabled === false,
        null, { timeout: 60000 });
      const samples = await page.evaluate(() => window.__bench.samples.filter((s) => s.pieces === 1));
      const base = await page.evaluate(reference, samples.map((s) => s.html));
      if (turn === 0) continue;  // warm-up: the first turn also compiles the page's functions
      samples.forEach((s, i) => {
        const target = targets.find((t) => s.length >= t - window && s.length <= t);
        if (!target) return;
        ours.get(target).push(s.ms);
        theirs.get(target).push(base[i]);
      });
    }
    for (const target of targets) {
      const o = median(ours.get(target)), r = median(theirs.get(target));
      const n = ours.get(target).length;
      const goal = target === 3000;
      console.log(['Page', `re-render per streamed piece at ${target.toLocaleString('en-US')} characters, median of ${n}`,
        ms(o), ms(r), (o / r).toFixed(2), goal ? '<= 4 ms' : '-', goal ? (o <= 4 ? 'met' : 'MISSED') : '-'].join('\t'));
    }
  } finally {
    await browser.close();
    await service.stop();
  }
}

main().catch((e) => {
  console.error(`page_bench: ${e.stack || e}`);
  process.exit(1);
});
