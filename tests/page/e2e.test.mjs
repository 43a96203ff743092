// The page against the program's real web service, session store, supervisor and relay, with the model
// server's test double behind them, used the way a user uses the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { useBrowser, text } from './support/fixture.mjs';
import { readPage } from './support/page-source.mjs';
import { defaultInstructions, serviceMissing, startService } from './support/service.mjs';

const browser = useBrowser();
const skip = serviceMissing();
const ready = { timeout: 30000 };

const reply = [
  'Sorting puts the items of a list in order. There are several common ways to do it: ',
  'the **merge sort** splits and joins, ',
  'and the quick sort picks a pivot.\n\n- stable: merge sort\n- in place: quick sort',
];

async function service(t, env) {
  const s = await startService(env);
  t.after(() => s.stop());
  return s;
}

// Sends a message and waits for its answer.
async function send(page, message) {
  const answers = await page.locator('.group.assistant .bubble').count();
  await page.fill('#input', message);
  await page.press('#input', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.group.assistant .bubble').length > n
    && document.getElementById('status').className === 'status ready', answers, ready);
  assert.equal(await page.innerHTML('#error'), '', `${message}: no error`);
}

// Waits until the service reports its model server ready.
async function serviceReady(s) {
  const deadline = Date.now() + 30000;
  while (!(await s.api('GET', '/api/status')).body.ready) {
    assert.ok(Date.now() < deadline, 'the model server became ready');
    await new Promise((r) => setTimeout(r, 200));
  }
}

const chatRequests = (s) => s.records().filter((r) => r.event === 'request' && r.target === '/v1/chat/completions').map((r) => JSON.parse(r.body));
const starts = (s) => s.records().filter((r) => r.event === 'start').map((r) => r.argv.join(' '));

test('a first visit: starting, ready, then a message and its streamed answer', { skip }, async (t) => {
  const s = await service(t, { gate: true, FAKE_LLAMA_LOADING_MS: '6000', FAKE_LLAMA_REPLY_JSON: JSON.stringify(reply) });
  const served = await fetch(s.url);
  const html = await served.text();
  assert.equal(html, readPage(), 'the page is served byte for byte');
  assert.match(html, /<div id="status" class="status">Starting LLM\.\.\.<\/div>/);

  const page = await browser.openAt(t, s.url);
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'Starting LLM...');
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  assert.equal(await page.textContent('#status'), 'Initializing models...');
  assert.equal(await page.isDisabled('#input'), true, 'locked while the model loads');
  assert.deepEqual((await text(page, '.custom-select-button')), ['alpha', '2048 tokens']);

  await page.waitForSelector('#status.ready', ready);
  assert.equal(await page.textContent('#status'), 'Ready');
  assert.equal(await page.isDisabled('#input'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');

  await page.press('#input', 'Enter');
  await page.fill('#input', '   ');
  await page.press('#input', 'Enter');
  await page.fill('#input', 'Explain sorting please');
  await page.press('#input', 'Shift+Enter');
  await page.keyboard.type('in short');
  await page.press('#input', 'Enter');
  await page.waitForSelector('#status.busy');
  assert.deepEqual(await text(page, '.group.user .content'), ['Explain sorting please\nin short'], 'blank boxes sent nothing');
  assert.equal(await page.getAttribute('#typing', 'class'), 'typing show');
  for (const sel of ['#input', '#send', '#newChat', '.tab-close']) assert.equal(await page.isDisabled(sel), true, `${sel} while busy`);
  assert.equal(await page.textContent('#status'), 'Busy');

  s.open(1);
  await page.waitForSelector('.group.assistant .content p');
  assert.equal(await page.textContent('.group.assistant .content'), 'Sorting puts the items of a list in order. There are several common ways to do it:');
  assert.equal(await page.getAttribute('#typing', 'class'), 'typing');
  assert.equal(await page.getAttribute('#status', 'class'), 'status busy');

  s.open(2, 2);
  await page.waitForSelector('.group.assistant strong');
  assert.equal(await page.textContent('.group.assistant strong'), 'merge sort');
  s.open(4, 3);
  await page.waitForSelector('#status.ready', ready);
  assert.equal(await page.innerHTML('.group.assistant .content'),
    '<p>Sorting puts the items of a list in order. There are several common ways to do it: the <strong>merge sort</strong> splits and joins, and the quick sort picks a pivot.</p>'
    + '<ul><li>stable: merge sort</li><li>in place: quick sort</li></ul>');
  assert.equal(await page.textContent('.tab.active .tab-title'), 'Explain sorting please...');
  for (const sel of ['#input', '#newChat', '.tab-close']) assert.equal(await page.isDisabled(sel), false, `${sel} after the answer`);

  const sentToModel = chatRequests(s)[0].messages;
  assert.deepEqual(sentToModel, [{ role: 'system', content: defaultInstructions }, { role: 'user', content: 'Explain sorting please\nin short' }]);
});

test('a reload restores every chat with its turns', { skip }, async (t) => {
  const s = await service(t, { FAKE_LLAMA_REPLY: 'Paris has been the capital since the Middle Ages.' });
  const page = await browser.openAt(t, s.url);
  await page.waitForSelector('#status.ready', ready);
  await send(page, 'What is the capital of France and why?');
  await page.click('#newChat');
  await page.waitForSelector('.tab >> nth=1');
  await send(page, 'Short question here');
  await page.click('#newChat');
  await page.waitForSelector('.tab >> nth=2');

  await page.reload();
  await page.waitForSelector('.tab >> nth=2');
  await page.waitForSelector('#status.ready', ready);
  assert.deepEqual(await text(page, '.tab-title'), ['What is the capital of...', 'Short question here', 'New Chat']);
  assert.deepEqual(await page.$$eval('.tab', (els) => els.map((e) => e.className)), ['tab active', 'tab', 'tab']);
  assert.deepEqual(await text(page, '.content'), ['What is the capital of France and why?', 'Paris has been the capital since the Middle Ages.']);
  assert.deepEqual(await text(page, '.sender'), ['You', 'Tamberlo']);
  await page.click('.tab >> nth=1');
  assert.deepEqual(await text(page, '.content'), ['Short question here', 'Paris has been the capital since the Middle Ages.']);
  await page.click('.tab >> nth=2');
  assert.equal(await page.isVisible('#welcome'), true);

  // The restored chat carries on where it was.
  await page.click('.tab >> nth=0');
  await send(page, 'And of Italy?');
  const window = chatRequests(s).at(-1).messages.map((m) => m.content);
  assert.deepEqual(window.slice(1), ['What is the capital of France and why?', 'Paris has been the capital since the Middle Ages.', 'And of Italy?']);
});

test('closing chats', { skip }, async (t) => {
  const s = await service(t, { FAKE_LLAMA_REPLY: 'Noted, and kept for later.' });
  const page = await browser.openAt(t, s.url);
  await page.waitForSelector('#status.ready', ready);
  for (let i = 1; i < 4; i++) {
    await page.click('#newChat');
    await page.waitForSelector(`.tab >> nth=${i}`);
  }
  await send(page, 'Remember this for me');
  const ids = async () => (await s.api('GET', '/api/sessions')).body.sessions.map((x) => x.session_id);
  // The page closes a tab first and tells the service afterwards.
  const serviceHolds = async (want) => {
    const deadline = Date.now() + 10000;
    while (JSON.stringify(await ids()) !== JSON.stringify(want) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(await ids(), want);
  };
  const titles = () => page.$$eval('.tab', (els) => els.map((e) => (e.className === 'tab active' ? '*' : '') + e.textContent.replace('\u00d7', '')));
  assert.deepEqual(await ids(), ['chat-1', 'chat-2', 'chat-3', 'chat-4']);
  assert.deepEqual(await titles(), ['New Chat', 'New Chat', 'New Chat', '*Remember this for me']);

  // A chat with messages asks first; Cancel keeps it.
  await page.click('.tab >> nth=3 >> .tab-close');
  assert.equal(await page.textContent('.modal h2'), 'Close this chat?');
  await page.click('.cancel-close');
  assert.deepEqual(await titles(), ['New Chat', 'New Chat', 'New Chat', '*Remember this for me']);

  // The current middle chat gives way to its right neighbour.
  await page.click('.tab >> nth=1');
  await page.click('.tab >> nth=1 >> .tab-close');
  assert.deepEqual(await titles(), ['New Chat', '*New Chat', 'Remember this for me']);
  await serviceHolds(['chat-1', 'chat-3', 'chat-4']);

  // The current last chat gives way to the new last one.
  await page.click('.tab >> nth=2');
  await page.click('.tab >> nth=2 >> .tab-close');
  await page.click('.confirm-close');
  assert.deepEqual(await titles(), ['New Chat', '*New Chat']);

  // A close that the service refuses still removes the tab and shows why.
  assert.equal((await s.api('POST', '/api/close-chat', { session_id: 'chat-1' })).status, 200);
  await page.click('.tab >> nth=0 >> .tab-close');
  await page.waitForSelector('#error .error');
  assert.equal(await page.textContent('#error .error'), 'chat session was not found');
  assert.deepEqual(await titles(), ['*New Chat']);

  // Closing the only chat brings a new one.
  await page.click('.tab-close');
  await page.waitForFunction(() => document.querySelectorAll('.tab').length === 1 && document.querySelector('.tab .tab-title').textContent === 'New Chat');
  await serviceHolds(['chat-5']);
  await send(page, 'Into the new chat');
  assert.equal(await page.textContent('.tab.active .tab-title'), 'Into the new chat');
});

test('switching model and size; a turn refused while the model restarts', { skip }, async (t) => {
  const s = await service(t, { FAKE_LLAMA_LOADING_MS: '4000', FAKE_LLAMA_REPLY: 'Fine, the new model answers.' });
  const page = await browser.openAt(t, s.url);
  await page.waitForSelector('#status.ready', ready);

  await page.click('.custom-select-button >> nth=1');
  await page.click('.custom-select.open .custom-select-option >> text=4096 tokens');
  assert.deepEqual(await page.$$eval('.custom-select', (els) => els.map((e) => e.className)), ['custom-select disabled', 'custom-select disabled']);
  assert.equal(await page.textContent('#status'), 'Initializing models...');
  await page.waitForSelector('#status.ready', ready);
  assert.deepEqual(await page.$$eval('.custom-select', (els) => els.map((e) => e.className)), ['custom-select', 'custom-select']);
  assert.match(starts(s).at(-1), /-m \S*alpha\.gguf .*-c 4096/);

  // Another model starts at 2048 tokens; a message sent while it loads is refused.
  await page.click('.custom-select-button >> nth=0');
  await page.click('.custom-select.open .custom-select-option >> text=beta');
  assert.deepEqual(await text(page, '.custom-select-button'), ['beta', '2048 tokens']);
  await page.fill('#input', 'Are you there already?');
  await page.press('#input', 'Enter');
  await page.waitForSelector('#error .error');
  assert.equal(await page.textContent('#error .error'), 'the local model is still starting');
  assert.equal(await page.textContent('#status'), 'Ready', 'the end of the turn shows Ready until the next status answer');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Initializing models...');
  await serviceReady(s);
  await page.waitForSelector('#status.ready', ready);
  assert.match(starts(s).at(-1), /-m \S*beta\.gguf .*-c 2048/);
  assert.deepEqual(await text(page, '.group.user .content'), ['Are you there already?']);
  assert.equal((await s.api('GET', '/api/models')).body.selected, 'beta.gguf');

  await send(page, 'Are you there now?');
  assert.equal(await page.textContent('.group.assistant .content'), 'Fine, the new model answers.');
});

test('a switch refused while an answer is generated', { skip }, async (t) => {
  const s = await service(t, { gate: true, FAKE_LLAMA_REPLY: 'Slowly, one word after another.' });
  const page = await browser.openAt(t, s.url);
  await page.waitForSelector('#status.ready', ready);
  await page.fill('#input', 'Tell me something slowly');
  await page.press('#input', 'Enter');
  await page.waitForSelector('#status.busy');
  await page.click('.custom-select-button >> nth=1');
  await page.click('.custom-select.open .custom-select-option >> text=8192 tokens');
  await page.waitForSelector('#error .error');
  assert.equal(await page.textContent('#error .error'), 'Wait for the current response to finish.');
  assert.deepEqual(await page.$$eval('.custom-select', (els) => els.map((e) => e.className)), ['custom-select', 'custom-select']);
  assert.equal(await page.textContent('#status'), 'Initializing models...');
  assert.equal(starts(s).length, 1, 'the model server was not restarted');
  s.open(20);
  await page.waitForSelector('#status.ready', ready);
  assert.equal(await page.textContent('.group.assistant .content'), 'Slowly, one word after another.');
});

test('custom instructions: saved, reset, and a save that fails', { skip }, async (t) => {
  const s = await service(t, { FAKE_LLAMA_REPLY: 'Bonjour, comment puis-je aider ?' });
  const page = await browser.openAt(t, s.url);
  await page.waitForSelector('#status.ready', ready);
  const open = async () => {
    await page.click('#instructions');
    await page.waitForSelector('.instructions-input');
  };
  await open();
  assert.equal(await page.inputValue('.instructions-input'), defaultInstructions);
  await page.fill('.instructions-input', '  Answer in French.\nKeep it short.  ');
  await page.click('.confirm-close');
  await page.waitForSelector('.modal-backdrop', { state: 'detached' });
  assert.equal(readFileSync(s.instructionsFile, 'utf8'), '  Answer in French.\nKeep it short.  ');

  await send(page, 'How are you doing today?');
  assert.deepEqual(chatRequests(s)[0].messages[0], { role: 'system', content: 'Answer in French.\nKeep it short.' });

  await open();
  assert.equal(await page.inputValue('.instructions-input'), '  Answer in French.\nKeep it short.  ');
  await page.click('.reset-instructions');
  assert.equal(await page.inputValue('.instructions-input'), defaultInstructions);
  await page.click('.modal .cancel-close:not(.reset-instructions)');
  assert.equal(readFileSync(s.instructionsFile, 'utf8'), '  Answer in French.\nKeep it short.  ', 'Cancel saves nothing');

  // A folder where the file should be makes the save fail.
  rmSync(s.instructionsFile);
  mkdirSync(s.instructionsFile);
  await open();
  await page.fill('.instructions-input', 'Never saved');
  await page.click('.confirm-close');
  await page.waitForSelector('#error .error');
  assert.match(await page.textContent('#error .error'), /^Could not save custom instructions: ./);
  assert.equal(await page.locator('.modal-backdrop').count(), 1);
  assert.equal(await page.isDisabled('.confirm-close'), false);
  assert.equal((await s.api('GET', '/api/instructions')).body.instructions, '  Answer in French.\nKeep it short.  ');
});
