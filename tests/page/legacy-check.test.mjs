// The legacy engine check must fail on what that engine cannot run, and pass the page itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkScript, checkStyle } from './legacy-check.mjs';
import { pageScript, pageStyle } from './support/page-source.mjs';

test('the check refuses script the legacy engine cannot run', () => {
  const refused = [
    'let a = 1;',
    'const a = 1;',
    'var f = (x) => x;',
    'var s = `t`;',
    'class A {}',
    'var {a} = b;',
    'function f(a = 1) {}',
    'fetch("/api/status");',
    'new Promise(function () {});',
    'el.classList.add("x");',
    'if ("ab".startsWith("a")) {}',
    'var o = Object.assign({}, p);',
  ];
  for (const source of refused) assert.notDeepEqual(checkScript(`(function () {${source}})();`), [], source);
});

test('the check refuses styles the legacy engine would drop', () => {
  assert.notDeepEqual(checkStyle('a{color:var(--accent)}'), []);
  assert.notDeepEqual(checkStyle('a:focus-within,b{color:red}'), []);
  assert.notDeepEqual(checkStyle('#i::placeholder,#i:-ms-input-placeholder{color:red}'), []);
  assert.deepEqual(checkStyle(':root{--accent:#36844E}#i::placeholder{color:red}'), []);
});

test('the page passes the check', () => {
  assert.deepEqual(checkScript(pageScript()), []);
  assert.deepEqual(checkStyle(pageStyle()), []);
});
