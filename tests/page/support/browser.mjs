// Starts Debian's Chromium through playwright-core, the one browser these tests use.
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const shotDir = fileURLToPath(new URL('../test-results/', import.meta.url));

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Real scrollbars: the page styles them and the tab strip's layout counts on one.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A fresh context and page; `options` go to the context (viewport, timezoneId, javaScriptEnabled, ...).
export async function openPage(browser, url, options = {}) {
  const { initScript, goto = true, ...contextOptions } = options;
  const context = await browser.newContext({ viewport: { width: 860, height: 720 }, ...contextOptions });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  if (initScript) await page.addInitScript(initScript);
  if (goto) await page.goto(url);
  page.scriptErrors = problems;
  return page;
}

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: `${shotDir}${name}.png` });
}
