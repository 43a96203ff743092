// A stand-in for the program's web service: it serves the chat page and the logo like the real one and
// answers /api/* with handlers that each test may replace, recording every request it receives.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { logoPath, readPage } from './page-source.mjs';

export const catalogue = [
  { name: 'Alpha 7B', file: 'alpha-7b.gguf', context_sizes: [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536] },
  { name: 'Beta 3B', file: 'beta-3b.gguf', context_sizes: [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536] },
];

export function sendJSON(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(value) + '\n');
}

export function startStream(res) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache, no-transform' });
  res.flushHeaders();
}

export function sendEvent(res, value) {
  res.write(`data: ${JSON.stringify(value)}\n\n`);
}

// Default answers of a service that is ready and holds one empty chat.
function defaultRoutes(state) {
  return {
    'GET /api/status': (req, res) => sendJSON(res, 200, { busy: false, ready: true, status: 'Ready' }),
    'GET /api/models': (req, res) => sendJSON(res, 200, { context_size: 2048, models: catalogue, selected: catalogue[0].file }),
    'GET /api/sessions': (req, res) => sendJSON(res, 200, { sessions: [{ session_id: 'chat-1', messages: null }] }),
    'POST /api/new-chat': (req, res) => sendJSON(res, 200, { session_id: `chat-${++state.sessions}` }),
    'POST /api/close-chat': (req, res) => sendJSON(res, 200, { replacement_session_id: '' }),
    'GET /api/instructions': (req, res) => sendJSON(res, 200, { default: 'You are Tamberlo, a friendly local AI assistant.', instructions: state.instructions }),
    'POST /api/instructions': (req, res, body) => {
      state.instructions = body.instructions;
      sendJSON(res, 200, { ok: true });
    },
    'POST /api/model/load': (req, res) => sendJSON(res, 200, { ok: true }),
    'POST /api/chat': (req, res, body) => {
      startStream(res);
      sendEvent(res, { delta: 'You said: ' });
      sendEvent(res, { delta: body.content });
      sendEvent(res, { done: true });
      res.end();
    },
  };
}

export async function startPageServer() {
  const page = readPage();
  const logo = readFileSync(logoPath);
  const state = { sessions: 1, instructions: 'Be brief.' };
  const routes = defaultRoutes(state);
  const requests = [];
  const waiters = [];

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = null;
      }
      const entry = { method: req.method, path: url.pathname, url: req.url, headers: req.headers, raw, body };
      requests.push(entry);
      for (const w of waiters.slice()) {
        if (w.match(entry)) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(entry);
        }
      }
      if (url.pathname === '/logo.png') {
        res.writeHead(200, { 'Content-Type': 'image/png' });
        res.end(logo);
        return;
      }
      const handler = routes[`${req.method} ${url.pathname}`] || routes[`* ${url.pathname}`];
      if (handler) {
        Promise.resolve(handler(req, res, body || {}, entry)).catch((e) => {
          console.error(e);
          res.destroy();
        });
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;

  return {
    url,
    state,
    requests,
    // Replaces the handler of "METHOD /path" (METHOD "*" matches any method).
    route(key, handler) {
      routes[key] = handler;
    },
    // Requests to `path` received so far, optionally of one method.
    calls(path, method) {
      return requests.filter((r) => r.path === path && (!method || r.method === method));
    },
    // Resolves with the next request to `path` (counting only those after the call).
    next(path, method) {
      return new Promise((resolve) => waiters.push({ match: (r) => r.path === path && (!method || r.method === method), resolve }));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A handler that answers only when the test says so; `release(fn)` runs fn(req, res, body).
export function held() {
  const pending = [];
  let arrived;
  const handler = (req, res, body) => new Promise((resolve) => {
    pending.push({ req, res, body, resolve });
    if (arrived) arrived();
  });
  return {
    handler,
    get count() {
      return pending.length;
    },
    async waitFor(n = 1) {
      while (pending.length < n) await new Promise((r) => (arrived = r));
    },
    async release(fn) {
      await this.waitFor(1);
      const p = pending.shift();
      await fn(p.req, p.res, p.body);
      p.resolve();
    },
  };
}
