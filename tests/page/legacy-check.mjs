// Proves that the page keeps to what the legacy browser engine understands: the script parses as
// ECMAScript 5 and uses none of the library objects and methods that engine lacks, and the stylesheet
// writes its values out instead of reading custom properties and keeps engine-specific selectors in
// rules of their own (an engine drops a whole rule whose selector list holds one it does not know).
import { pageScript, pageStyle, parseScript } from './support/page-source.mjs';

const missingGlobals = new Set(['fetch', 'Promise', 'Symbol', 'Proxy', 'Reflect', 'WeakMap', 'WeakSet',
  'URLSearchParams', 'AbortController', 'TextDecoder', 'TextEncoder', 'requestIdleCallback']);
const missingMethods = new Set(['classList', 'closest', 'startsWith', 'endsWith', 'includes', 'padStart',
  'padEnd', 'repeat', 'find', 'findIndex', 'assign', 'append', 'prepend', 'replaceWith', 'before', 'after',
  'matches', 'entries', 'values', 'fill', 'flat', 'flatMap', 'trimStart', 'trimEnd', 'isInteger']);

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) value.forEach((v) => walk(v, visit));
    else if (value && typeof value.type === 'string') walk(value, visit);
  }
}

export function checkScript(source) {
  const problems = [];
  let ast;
  try {
    ast = parseScript(source);
  } catch (e) {
    return [`the script is not ECMAScript 5: ${e.message}`];
  }
  walk(ast, (node) => {
    const at = `line ${node.loc.start.line}`;
    if (node.type === 'Identifier' && missingGlobals.has(node.name)) problems.push(`${at}: uses ${node.name}`);
    if (node.type === 'MemberExpression' && !node.computed && missingMethods.has(node.property.name)) {
      problems.push(`${at}: uses .${node.property.name}`);
    }
  });
  return problems;
}

export function checkStyle(css) {
  const problems = [];
  if (/var\(/.test(css)) problems.push('a rule reads a custom property with var()');
  const specific = /::?-(webkit|ms|moz)-|::placeholder|:focus-within/;
  for (const [, selector] of css.matchAll(/([^{}]+)\{[^{}]*\}/g)) {
    const list = selector.trim().split(',');
    if (list.length > 1 && list.some((s) => specific.test(s))) {
      problems.push(`engine-specific selector shares a rule: ${selector.trim()}`);
    }
  }
  return problems;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const problems = [...checkScript(pageScript()), ...checkStyle(pageStyle())];
  if (problems.length) {
    console.error('legacy engine check failed:\n  ' + problems.join('\n  '));
    process.exit(1);
  }
  console.log('legacy engine check: the page script is ECMAScript 5 and the styles keep to the legacy engine');
}
