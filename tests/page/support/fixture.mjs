// One browser per test file; each test gets its own stand-in service and a fresh browser context.
import { before, after } from 'node:test';
import { launch, openPage } from './browser.mjs';
import { startPageServer, sendJSON } from './server.mjs';

export function useBrowser() {
  const shared = {};
  before(async () => {
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser.close();
  });
  // Opens the page against a new stand-in service. `routes` maps "METHOD /path" to handlers; `sessions`
  // is a shortcut for the sessions answer. The test fails if the page script throws.
  shared.open = async (t, { routes = {}, sessions, ...options } = {}) => {
    const server = await startPageServer();
    if (sessions) server.route('GET /api/sessions', (req, res) => sendJSON(res, 200, { sessions }));
    for (const [key, handler] of Object.entries(routes)) server.route(key, handler);
    const page = await openPage(shared.browser, server.url, options);
    t.after(async () => {
      await page.context().close();
      await server.close();
      if (page.scriptErrors.length) throw new Error(`page script errors: ${page.scriptErrors.join('; ')}`);
    });
    return { server, page };
  };
  // Opens the page at `url`, served by someone else.
  shared.openAt = async (t, url, options = {}) => {
    const page = await openPage(shared.browser, url, options);
    t.after(async () => {
      await page.context().close();
      if (page.scriptErrors.length) throw new Error(`page script errors: ${page.scriptErrors.join('; ')}`);
    });
    return page;
  };
  return shared;
}

// A session as the service lists it.
export function session(id, ...turns) {
  return { session_id: id, messages: turns.length ? turns.map(([role, content, timestamp]) => ({ role, content, timestamp })) : null };
}

export const text = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.textContent));
