// Chats and the composer against a scripted service: sending and streaming, the busy state, failures,
// tabs, restoring, closing with confirmation, new chats and the custom-instructions dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, session, text } from './support/fixture.mjs';
import { held, sendJSON, startStream, sendEvent } from './support/server.mjs';

const browser = useBrowser();
const T = 1767225600000;

const settle = (page) => page.waitForTimeout(300);
const activeTitle = (page) => page.textContent('.tab.active .tab-title');
const tabTitles = (page) => text(page, '.tab-title');

test('the composer unlocks when the service is ready; Enter sends and the answer streams in as Markdown', async (t) => {
  let statusCalls = 0;
  const chat = held();
  const { page, server } = await browser.open(t, {
    routes: {
      'GET /api/status': (req, res) => sendJSON(res, 200, ++statusCalls < 3
        ? { busy: false, ready: false, status: 'Loading model' } : { busy: false, ready: true, status: 'Ready' }),
      'POST /api/chat': chat.handler,
    },
  });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Loading model');
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  assert.equal(await page.isDisabled('#input'), true);
  assert.equal(await page.isDisabled('#send'), true);

  await page.waitForSelector('#status.ready');
  assert.equal(await page.textContent('#status'), 'Ready');
  assert.equal(await page.isDisabled('#input'), false);
  assert.equal(await page.isDisabled('#send'), true, 'nothing typed yet');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');

  await page.press('#input', 'Enter');
  await page.fill('#input', '  \n ');
  assert.equal(await page.isDisabled('#send'), true, 'blank text');
  await page.press('#input', 'Enter');
  await page.fill('#input', 'Hello');
  assert.equal(await page.isDisabled('#send'), false);
  await page.press('#input', 'Shift+Enter');
  await page.keyboard.type('world');
  assert.equal(await page.inputValue('#input'), 'Hello\nworld');
  await settle(page);
  assert.equal(server.calls('/api/chat').length, 0, 'blank boxes and Shift+Enter send nothing');

  await page.press('#input', 'Enter');
  await chat.waitFor();
  assert.equal(server.calls('/api/chat')[0].raw, '{"session_id":"chat-1","content":"Hello\\nworld"}');
  assert.equal(await page.textContent('.group.user .content'), 'Hello\nworld');
  assert.equal(await page.inputValue('#input'), '');
  assert.equal(await page.getAttribute('#status', 'class'), 'status busy');
  assert.equal(await page.textContent('#status'), 'Busy');
  assert.equal(await page.getAttribute('#typing', 'class'), 'typing show');
  for (const s of ['#input', '#send', '#newChat', '.tab-close']) assert.equal(await page.isDisabled(s), true, `${s} while busy`);
  assert.equal(await page.isDisabled('#instructions'), false, 'the Instructions button stays usable');
  assert.equal(await activeTitle(page), 'Hello\nworld');

  await chat.release(async (req, res) => {
    startStream(res);
    sendEvent(res, { delta: '**Hel' });
    await page.waitForSelector('.group.assistant .content p');
    assert.equal(await page.innerHTML('.group.assistant .content'), '<p>**Hel</p>');
    assert.equal(await page.getAttribute('#typing', 'class'), 'typing', 'the dots go with the first piece');
    sendEvent(res, { delta: 'lo** world\n\n- item' });
    await page.waitForSelector('.group.assistant li');
    assert.equal(await page.innerHTML('.group.assistant .content'), '<p><strong>Hello</strong> world</p><ul><li>item</li></ul>');
    assert.equal(await page.getAttribute('#status', 'class'), 'status busy', 'still busy until the end');
    sendEvent(res, { done: true });
    res.end();
  });
  await page.waitForSelector('#status.ready');
  assert.equal(await page.textContent('#status'), 'Ready');
  for (const s of ['#input', '#newChat', '.tab-close']) assert.equal(await page.isDisabled(s), false, `${s} after the answer`);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
  assert.equal(await page.locator('.group.assistant .bubble').count(), 1);
});

test('an event split over two writes shows once complete; several in one write show in order', async (t) => {
  const chat = held();
  const { page } = await browser.open(t, { routes: { 'POST /api/chat': chat.handler } });
  await page.waitForSelector('#status.ready');
  await page.fill('#input', 'hi');
  await page.click('#send');
  await chat.release(async (req, res) => {
    startStream(res);
    res.write('data: {"delta":"Hel');
    await settle(page);
    assert.equal(await page.locator('.group.assistant').count(), 0);
    res.write('lo"}\n\n');
    await page.waitForFunction(() => document.querySelector('.group.assistant .content')?.textContent === 'Hello');
    res.write('data: {"delta":" there"}\n\ndata:{"delta":"!"}\n\ndata: {"delta":""}\n\ndata: {"done":true}\n\n');
    res.end();
  });
  await page.waitForSelector('#status.ready');
  assert.equal(await page.textContent('.group.assistant .content'), 'Hello there!');
  assert.equal(await page.innerHTML('#error'), '');
});

test('a failed turn ends the busy state and shows its text', async (t) => {
  const cases = [
    ['an error event of the service', (req, res) => {
      startStream(res);
      sendEvent(res, { error: 'model is still loading' });
      res.end();
    }, 'model is still loading'],
    ['a refused request body', (req, res) => sendJSON(res, 400, { error: 'Invalid request.' }), 'Could not reach the local model.'],
    ['a stream broken off', (req, res) => {
      startStream(res);
      sendEvent(res, { delta: 'partial' });
      res.destroy();
    }, 'Could not reach the local model.'],
  ];
  for (const [name, handler, shown] of cases) {
    const { page, server } = await browser.open(t, { routes: { 'POST /api/chat': handler } });
    await page.waitForSelector('#status.ready');
    await page.fill('#input', 'question');
    await page.press('#input', 'Enter');
    await page.waitForSelector('#error .error');
    assert.equal(await page.textContent('#error .error'), shown, name);
    assert.equal(await page.locator('#error > *').count(), 1, name);
    assert.equal(await page.getAttribute('#status', 'class'), 'status ready', name);
    assert.equal(await page.textContent('#status'), 'Ready', name);
    assert.equal(await page.textContent('.group.user .content'), 'question', `${name}: the turn stays`);
    assert.equal(await page.inputValue('#input'), '', `${name}: the text is not put back`);
    assert.equal(await page.isDisabled('#input'), false, name);

    // The next message clears the slot.
    server.route('POST /api/chat', (req, res) => {
      startStream(res);
      sendEvent(res, { delta: 'fine', done: true });
      res.end();
    });
    await page.fill('#input', 'again');
    await page.press('#input', 'Enter');
    await page.waitForSelector('.group.assistant');
    await page.waitForSelector('#status.ready');
    assert.equal(await page.locator('#error > *').count(), 0, `${name}: the next message clears the slot`);
  }
});

test('the message box grows with its text up to 126 pixels', async (t) => {
  const { page } = await browser.open(t);
  await page.waitForSelector('#status.ready');
  const height = () => page.$eval('#input', (e) => e.getBoundingClientRect().height);
  assert.equal(await height(), 42);
  await page.fill('#input', 'one\ntwo\nthree');
  assert.equal(await height(), 82);
  await page.fill('#input', 'line\n'.repeat(12));
  assert.equal(await height(), 126);
  await page.press('#input', 'Enter');
  await page.waitForSelector('.group.user');
  assert.equal(await height(), 42);
});

test('restoring the chats at load', async (t) => {
  const cases = [
    { name: 'three chats', status: 200, sessions: [session('chat-1', ['user', 'first question here, which is long', T], ['assistant', 'answer **one**', 0]),
      session('chat-3'), session('chat-7', ['user', 'short', T])], titles: ['first question here, w...', 'New Chat', 'short'] },
    { name: 'an empty list', status: 200, sessions: [], titles: ['New Chat'], created: true },
    { name: 'a failed request', status: 500, sessions: undefined, titles: ['New Chat'] },
  ];
  for (const c of cases) {
    const created = held();
    const { page, server } = await browser.open(t, {
      routes: {
        'GET /api/sessions': (req, res) => sendJSON(res, c.status, c.sessions ? { sessions: c.sessions } : { error: 'x' }),
        'POST /api/new-chat': created.handler,
      },
    });
    await page.waitForSelector('#status.ready');
    if (c.created) {
      await created.waitFor();
      assert.equal(await page.locator('.tab').count(), 0, `${c.name}: no chat until the new one arrives`);
      assert.equal(await page.isVisible('#welcome'), true);
      assert.equal(server.calls('/api/new-chat')[0].raw, '{}');
      await created.release((req, res) => sendJSON(res, 200, { session_id: 'chat-2' }));
      await page.waitForSelector('.tab');
    } else {
      await settle(page);
    }
    assert.deepEqual(await tabTitles(page), c.titles, c.name);
    assert.equal(await page.locator('.tab.active').count(), 1, c.name);
    assert.equal(await page.locator('.tab >> nth=0').getAttribute('class'), 'tab active', c.name);
    if (c.name === 'three chats') {
      assert.deepEqual(await text(page, '.content'), ['first question here, which is long', 'answer one']);
      assert.equal(await page.isVisible('#welcome'), false);
      await page.click('.tab >> nth=2');
      assert.deepEqual(await text(page, '.content'), ['short']);
      await page.click('.tab >> nth=1');
      assert.equal(await page.isVisible('#welcome'), true);
      assert.equal(await page.locator('.bubble').count(), 0);
    }
  }
});

test('switching tabs keeps the typed text; the current tab and a busy page ignore clicks', async (t) => {
  const chat = held();
  const { page } = await browser.open(t, {
    sessions: [session('chat-1', ['user', 'in one', T]), session('chat-2', ['user', 'in two', T])],
    routes: { 'POST /api/chat': chat.handler },
  });
  await page.waitForSelector('#status.ready');
  await page.fill('#input', 'draft');
  await page.click('.tab >> nth=1');
  assert.deepEqual(await text(page, '.content'), ['in two']);
  assert.equal(await page.inputValue('#input'), 'draft');
  assert.deepEqual(await page.$$eval('.tab', (els) => els.map((e) => e.className)), ['tab', 'tab active']);

  await page.$eval('.bubble', (b) => { b.dataset.mark = 'kept'; });
  await page.click('.tab.active');
  assert.equal(await page.getAttribute('.bubble', 'data-mark'), 'kept', 'a click on the current tab redraws nothing');

  await page.press('#input', 'Enter');
  await chat.waitFor();
  await page.click('.tab >> nth=0');
  assert.equal(await activeTitle(page), 'in two', 'no switch while busy');
  await chat.release((req, res) => {
    startStream(res);
    sendEvent(res, { delta: 'ok', done: true });
    res.end();
  });
  await page.waitForSelector('#status.ready');
  await page.click('.tab >> nth=0');
  assert.equal(await activeTitle(page), 'in one');
});

test('closing tabs picks the next current chat', async (t) => {
  const created = held();
  const { page, server } = await browser.open(t, {
    sessions: ['chat-1', 'chat-2', 'chat-3', 'chat-4', 'chat-5'].map((id) => session(id)),
    routes: { 'POST /api/new-chat': created.handler },
  });
  await page.waitForSelector('#status.ready');
  await page.waitForSelector('.tab >> nth=4');
  // The tabs all read "New Chat": they are told apart by the ids their close requests carry.
  const ids = () => page.$$eval('.tab', (els) => els.map((e) => (e.className === 'tab active' ? '*' : '') + e.querySelector('.tab-title').textContent));
  const closeAt = async (i) => {
    const next = server.next('/api/close-chat');
    await page.click(`.tab >> nth=${i} >> .tab-close`);
    return JSON.parse((await next).raw).session_id;
  };

  await page.click('.tab >> nth=2');
  assert.equal(await closeAt(2), 'chat-3', 'closing the current middle chat');
  assert.deepEqual(await ids(), ['New Chat', 'New Chat', '*New Chat', 'New Chat']);
  assert.equal(await page.locator('.modal-backdrop').count(), 0, 'an empty chat closes without asking');
  // The current chat is now chat-4, the one that stood to the right.
  await page.click('.tab >> nth=3');
  assert.equal(await closeAt(3), 'chat-5', 'closing the current last chat');
  assert.deepEqual(await ids(), ['New Chat', 'New Chat', '*New Chat']);
  assert.equal(await closeAt(0), 'chat-1', 'closing another chat');
  assert.deepEqual(await ids(), ['New Chat', '*New Chat']);
  assert.equal(await closeAt(1), 'chat-4', 'the current chat after closing the last one was chat-4');
  assert.equal(await closeAt(0), 'chat-2');

  await created.waitFor();
  assert.equal(await page.locator('.tab').count(), 0);
  assert.equal(await page.isVisible('#welcome'), true);
  assert.equal(await page.isDisabled('#input'), true);
  assert.equal(await page.isDisabled('#send'), true);
  await created.release((req, res) => sendJSON(res, 200, { session_id: 'chat-6' }));
  await page.waitForSelector('.tab.active');
  assert.deepEqual(await ids(), ['*New Chat']);
  await page.fill('#input', 'to the new chat');
  await page.press('#input', 'Enter');
  await page.waitForSelector('#status.ready');
  assert.equal(JSON.parse(server.calls('/api/chat')[0].raw).session_id, 'chat-6');
});

test('closing a chat with messages asks first', async (t) => {
  const { page, server } = await browser.open(t, {
    sessions: [session('chat-1', ['user', 'keep me', T]), session('chat-2')],
  });
  await page.waitForSelector('#status.ready');
  await page.click('.tab >> nth=0 >> .tab-close');
  const dialog = await page.$eval('.modal-backdrop', (b) => ({
    parent: b.parentNode.tagName,
    modal: [b.children.length, b.firstChild.className, b.firstChild.getAttribute('role'), b.firstChild.getAttribute('aria-modal')],
    children: [...b.firstChild.children].map((c) => [c.tagName, c.className, c.textContent]),
    close: [b.querySelector('.modal-close').title, b.querySelector('.modal-close').getAttribute('aria-label'), b.querySelector('.modal-close').type],
    hidefocus: [...b.querySelectorAll('button')].map((x) => x.getAttribute('hidefocus')),
    actions: [...b.querySelectorAll('.modal-actions button')].map((x) => [x.className, x.textContent]),
    focus: document.activeElement.textContent,
  }));
  assert.deepEqual(dialog, {
    parent: 'BODY',
    modal: [1, 'modal', 'dialog', 'true'],
    children: [['BUTTON', 'modal-close', ''], ['H2', '', 'Close this chat?'],
      ['P', '', 'This chat and its messages will be removed. This action cannot be undone.'], ['DIV', 'modal-actions', 'CancelClose chat']],
    close: ['Close', 'Close', 'button'],
    hidefocus: ['true', 'true', 'true'],
    actions: [['cancel-close', 'Cancel'], ['confirm-close', 'Close chat']],
    focus: 'Cancel',
  });

  // Neither the backdrop nor Escape closes it; Cancel and the corner button keep the chat.
  await page.mouse.click(5, 5);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal-backdrop').count(), 1);
  await page.click('.cancel-close');
  assert.equal(await page.locator('.modal-backdrop').count(), 0);
  await page.click('.tab >> nth=0 >> .tab-close');
  await page.click('.modal-close');
  assert.equal(await page.locator('.modal-backdrop').count(), 0);
  assert.deepEqual(await tabTitles(page), ['keep me', 'New Chat']);
  assert.equal(server.calls('/api/close-chat').length, 0);

  await page.click('.tab >> nth=0 >> .tab-close');
  const closed = server.next('/api/close-chat');
  await page.click('.confirm-close');
  assert.equal(await page.locator('.modal-backdrop').count(), 0);
  assert.deepEqual(await tabTitles(page), ['New Chat']);
  assert.equal((await closed).raw, '{"session_id":"chat-1"}');
});

test('a close the service refuses still removes the tab and shows the text', async (t) => {
  const cases = [
    [409, { error: 'chat session was not found' }, 'chat session was not found'],
    [500, {}, 'The chat closed, but its local session could not be cleaned up.'],
  ];
  for (const [status, answer, shown] of cases) {
    const { page } = await browser.open(t, {
      sessions: [session('chat-1'), session('chat-2')],
      routes: { 'POST /api/close-chat': (req, res) => sendJSON(res, status, answer) },
    });
    await page.waitForSelector('.tab >> nth=1');
    await page.click('.tab >> nth=1 >> .tab-close');
    await page.waitForSelector('#error .error');
    assert.equal(await page.textContent('#error .error'), shown);
    assert.equal(await page.locator('.tab').count(), 1);
  }
});

test('New Chat: created, refused, and blocked while busy', async (t) => {
  let refuse = false;
  const chat = held();
  const { page, server } = await browser.open(t, {
    sessions: [session('chat-1', ['user', 'old', T])],
    routes: {
      'POST /api/new-chat': (req, res) => (refuse ? sendJSON(res, 409, { error: 'wait for the current response to finish' }) : sendJSON(res, 200, { session_id: 'chat-9' })),
      'POST /api/chat': chat.handler,
    },
  });
  await page.waitForSelector('#status.ready');
  await page.click('#newChat');
  await page.waitForSelector('.tab >> nth=1');
  assert.deepEqual(await page.$$eval('.tab', (els) => els.map((e) => e.className)), ['tab', 'tab active']);
  assert.equal(await activeTitle(page), 'New Chat');
  assert.equal(await page.isVisible('#welcome'), true);
  assert.equal(server.calls('/api/new-chat')[0].raw, '{}');

  refuse = true;
  await page.click('#newChat');
  await page.waitForSelector('#error .error');
  assert.equal(await page.textContent('#error .error'), 'wait for the current response to finish');
  assert.equal(await page.locator('.tab').count(), 2);

  await page.fill('#input', 'busy now');
  await page.press('#input', 'Enter');
  await chat.waitFor();
  await page.click('#newChat', { force: true });
  await settle(page);
  assert.equal(server.calls('/api/new-chat').length, 2, 'no new chat while busy');
  await chat.release((req, res) => {
    startStream(res);
    sendEvent(res, { done: true });
    res.end();
  });
});

test('the custom instructions dialog', async (t) => {
  const save = held();
  const { page, server } = await browser.open(t, { routes: { 'POST /api/instructions': save.handler } });
  const open = async () => {
    await page.click('#instructions');
    await page.waitForSelector('.modal.modal-wide');
  };
  await open();
  const dialog = await page.$eval('.modal', (m) => ({
    role: [m.getAttribute('role'), m.getAttribute('aria-modal')],
    children: [...m.children].map((c) => [c.tagName, c.className]),
    heading: m.querySelector('h2').textContent,
    text: m.querySelector('p').textContent,
    spellcheck: m.querySelector('textarea').getAttribute('spellcheck'),
    actions: [...m.querySelector('.modal-actions').children].map((c) => [c.tagName, c.className, c.textContent]),
    buttons: [...m.querySelectorAll('button')].map((b) => b.getAttribute('hidefocus')),
    focus: document.activeElement.className,
  }));
  assert.deepEqual(dialog, {
    role: ['dialog', 'true'],
    children: [['BUTTON', 'modal-close'], ['H2', ''], ['P', ''], ['TEXTAREA', 'instructions-input'], ['DIV', 'modal-actions split']],
    heading: 'Custom Instructions',
    text: 'These instructions are included with every message.',
    spellcheck: 'false',
    actions: [['BUTTON', 'cancel-close reset-instructions', 'Reset to default'], ['SPAN', 'actions-right', 'CancelSave']],
    buttons: ['true', 'true', 'true', 'true'],
    focus: 'instructions-input',
  });
  assert.equal(await page.inputValue('.instructions-input'), 'Be brief.');

  await page.fill('.instructions-input', 'thrown away');
  await page.click('.modal .cancel-close:not(.reset-instructions)');
  assert.equal(await page.locator('.modal-backdrop').count(), 0);
  await open();
  assert.equal(await page.inputValue('.instructions-input'), 'Be brief.');
  await page.click('.reset-instructions');
  assert.equal(await page.inputValue('.instructions-input'), 'You are Tamberlo, a friendly local AI assistant.');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'instructions-input');
  await page.click('.modal-close');
  assert.equal(server.calls('/api/instructions', 'POST').length, 0, 'nothing saved without Save');

  await open();
  await page.fill('.instructions-input', '  Answer in French.\n');
  await page.click('.confirm-close');
  await save.waitFor();
  assert.equal(await page.isDisabled('.confirm-close'), true, 'Save waits for the answer');
  assert.equal(server.calls('/api/instructions', 'POST')[0].raw, '{"instructions":"  Answer in French.\\n"}');
  await save.release((req, res, body) => {
    server.state.instructions = body.instructions;
    sendJSON(res, 200, { ok: true });
  });
  await page.waitForSelector('.modal-backdrop', { state: 'detached' });
  await open();
  assert.equal(await page.inputValue('.instructions-input'), '  Answer in French.\n');

  await page.click('.confirm-close');
  await save.release((req, res) => sendJSON(res, 500, { error: 'Could not save custom instructions: disk full' }));
  await page.waitForSelector('#error .error');
  assert.equal(await page.textContent('#error .error'), 'Could not save custom instructions: disk full');
  assert.equal(await page.locator('.modal-backdrop').count(), 1, 'the dialog stays open');
  assert.equal(await page.isDisabled('.confirm-close'), false, 'Save is enabled again');

  await page.click('.confirm-close');
  await save.release((req, res) => sendJSON(res, 500, {}));
  await page.waitForFunction(() => document.querySelector('#error .error').textContent === 'Could not save custom instructions.');
  await page.click('.modal-close');

  server.route('GET /api/instructions', (req, res) => sendJSON(res, 500, {}));
  await page.click('#instructions');
  await page.waitForFunction(() => document.querySelector('#error .error').textContent === 'Could not load custom instructions.');
  assert.equal(await page.locator('.modal-backdrop').count(), 0);
});
