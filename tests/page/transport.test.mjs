// The page's two request operations, driven through a scripted request object so that each progress
// notification and the end of a request happen exactly where a case puts them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFunctions } from './support/page-source.mjs';

const NOW = 1767225600000;

class FixedDate extends Date {
  constructor(...args) {
    if (args.length) super(...args);
    else super(NOW);
  }
  static now() {
    return NOW;
  }
}

function harness() {
  const sent = [];
  class FakeRequest {
    constructor() {
      this.readyState = 0;
      this.status = 0;
      this.responseText = '';
      this.headers = {};
      sent.push(this);
    }
    open(method, url, async) {
      Object.assign(this, { method, url, async, readyState: 1 });
    }
    setRequestHeader(name, value) {
      this.headers[name] = value;
    }
    send(body) {
      this.body = body;
    }
    // Test side: more of the answer arrives.
    progress(text, status = 200) {
      this.status = status;
      this.responseText += text;
      this.readyState = 3;
      if (this.onreadystatechange) this.onreadystatechange();
      if (this.onprogress) this.onprogress();
    }
    finish(status, text = '') {
      this.status = status;
      this.responseText += text;
      this.readyState = 4;
      this.onreadystatechange();
    }
  }
  const fns = loadFunctions({ XMLHttpRequest: FakeRequest, Date: FixedDate });
  return { ...fns, sent };
}

test('request: address, headers and body', () => {
  const { request, sent } = harness();
  const cases = [
    ['GET', '/api/status', undefined, `/api/status?_=${NOW}`, null],
    ['GET', '/api/models?x=1', null, `/api/models?x=1&_=${NOW}`, null],
    ['POST', '/api/new-chat', {}, '/api/new-chat', '{}'],
    ['POST', '/api/model/load', { model: 'a.gguf', context_size: 4096 }, '/api/model/load', '{"model":"a.gguf","context_size":4096}'],
    ['POST', '/api/x?y=1', null, '/api/x?y=1', null],
  ];
  for (const [method, url, data, wantURL, wantBody] of cases) {
    request(method, url, data, () => {});
    const r = sent.at(-1);
    assert.equal(r.method, method);
    assert.equal(r.url, wantURL, `${method} ${url}`);
    assert.equal(r.async, true);
    assert.equal(r.headers['Content-Type'], 'application/json', `${method} ${url}`);
    assert.equal(r.body, wantBody, `${method} ${url}`);
  }
});

test('request: the answer handed to the caller', () => {
  const { request, sent } = harness();
  const cases = [
    ['JSON object', 200, '{"ok":true}\n', { ok: true }],
    ['error answer', 409, '{"error":"chat session was not found"}\n', { error: 'chat session was not found' }],
    ['plain text', 405, 'method not allowed\n', {}],
    ['empty body', 500, '', {}],
    ['no answer at all', 0, '', {}],
    ['JSON null', 200, 'null', {}],
  ];
  for (const [name, status, text, value] of cases) {
    const calls = [];
    request('GET', '/api/status', null, (s, v) => calls.push([s, v]));
    const r = sent.at(-1);
    r.progress('', status);
    assert.equal(calls.length, 0, `${name}: nothing before the end`);
    r.finish(status, text);
    assert.equal(calls.length, 1, name);
    assert.equal(calls[0][0], status, name);
    assert.deepEqual(JSON.parse(JSON.stringify(calls[0][1])), value, name);
  }
});

// Each case: steps of [kind, text, status] and, after a step, the calls expected so far.
const streamCases = [
  {
    name: 'an event split over two notifications is handled once its blank line arrives',
    steps: [['progress', 'data: {"delta":"Hel'], [], ['progress', 'lo"}\n'], [], ['progress', '\n'], ['delta Hello'],
      ['finish', '', 200], ['delta Hello', 'done']],
  },
  {
    name: 'several events in one notification, in order',
    steps: [['progress', 'data: {"delta":"a"}\n\ndata: {"delta":"b"}\n\ndata: {"done":true}\n\n'], ['delta a', 'delta b', 'done'],
      ['finish', '', 200], ['delta a', 'delta b', 'done']],
  },
  {
    name: '"data:" without a space',
    steps: [['progress', 'data:{"delta":"x"}\n\ndata:  {"done":true}\n\n'], ['delta x', 'done']],
  },
  {
    name: 'an empty delta delivers nothing',
    steps: [['progress', 'data: {"delta":""}\n\n'], [], ['progress', 'data: {"done":true}\n\n'], ['done']],
  },
  {
    name: 'delta and done together: the delta first',
    steps: [['progress', 'data: {"delta":"x","done":true}\n\n'], ['delta x', 'done']],
  },
  {
    name: 'a second end is ignored',
    steps: [['progress', 'data: {"done":true}\n\ndata: {"error":"late"}\n\ndata: {"done":true}\n\n'], ['done'],
      ['finish', '', 500], ['done']],
  },
  {
    name: 'an error event ends the turn with its text',
    steps: [['progress', 'data: {"delta":"a"}\n\ndata: {"error":"model is still loading"}\n\n'], ['delta a', 'error model is still loading'],
      ['finish', '', 200], ['delta a', 'error model is still loading']],
  },
  {
    name: 'a last event without its blank line is never delivered; a 2xx end is done',
    steps: [['progress', 'data: {"delta":"a"}\n\ndata: {"delta":"b"}'], ['delta a'], ['finish', '', 200], ['delta a', 'done']],
  },
  {
    name: 'a stream broken off with another status fails',
    steps: [['progress', 'data: {"delta":"a"}\n\n'], ['delta a'], ['finish', '', 502], ['delta a', 'error Could not reach the local model.']],
  },
  {
    name: 'a 4xx JSON answer holds no event',
    steps: [['finish', '{"error":"Invalid request."}\n', 400], ['error Could not reach the local model.']],
  },
  {
    name: 'no answer at all',
    steps: [['finish', '', 0], ['error Could not reach the local model.']],
  },
  {
    name: 'a piece that is not JSON is skipped',
    steps: [['progress', 'data: nonsense\n\n: comment\n\ndata: {"delta":"ok"}\n\n'], ['delta ok'], ['finish', '', 200], ['delta ok', 'done']],
  },
  {
    name: 'text arriving with the end is read before the end is decided',
    steps: [['finish', 'data: {"delta":"z"}\n\ndata: {"error":"boom"}\n\n', 200], ['delta z', 'error boom']],
  },
];

test('streamRequest: events and the end of a turn', () => {
  for (const c of streamCases) {
    const { streamRequest, sent } = harness();
    const log = [];
    streamRequest({ session_id: 'chat-3', content: 'hi' },
      (d) => log.push(`delta ${d}`), () => log.push('done'), (e) => log.push(`error ${e}`));
    const r = sent[0];
    assert.equal(r.method, 'POST', c.name);
    assert.equal(r.url, '/api/chat', c.name);
    assert.equal(r.headers['Content-Type'], 'application/json', c.name);
    assert.equal(r.body, '{"session_id":"chat-3","content":"hi"}', c.name);
    for (let i = 0; i < c.steps.length; i += 2) {
      const [kind, text, status] = c.steps[i];
      if (kind === 'progress') r.progress(text, status);
      else r.finish(status, text);
      assert.deepEqual(log, c.steps[i + 1], `${c.name} (after step ${i / 2 + 1})`);
    }
  }
});
