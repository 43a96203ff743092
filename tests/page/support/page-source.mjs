// Reads the chat page and hands out its parts: the whole document, its one inline style and its one
// inline script, and the pure functions of that script for tests that need no browser.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import * as acorn from 'acorn';

export const pagePath = fileURLToPath(new URL('../../../assets/index.html', import.meta.url));
export const logoPath = fileURLToPath(new URL('../../../assets/logo.png', import.meta.url));

export function readPage() {
  return readFileSync(pagePath, 'utf8');
}

function only(html, tag) {
  const found = [...html.matchAll(new RegExp(`<${tag}\\b[^>]*>([\\s\\S]*?)</${tag}>`, 'g'))];
  if (found.length !== 1) throw new Error(`the page holds ${found.length} ${tag} elements, expected one`);
  return found[0][1];
}

export function pageStyle(html = readPage()) {
  return only(html, 'style');
}

export function pageScript(html = readPage()) {
  return only(html, 'script');
}

export function parseScript(source = pageScript()) {
  return acorn.parse(source, { ecmaVersion: 5, sourceType: 'script', locations: true });
}

// The body of the one function expression that the script calls at once.
function scriptBody(ast) {
  const call = ast.body.find((s) => s.type === 'ExpressionStatement' && s.expression.type === 'CallExpression');
  if (!call) throw new Error('the page script is not one function called at once');
  return call.expression.callee.body.body;
}

// A declaration is safe to evaluate outside the page when its value is built from literals alone.
function isPlainValue(node) {
  if (!node) return true;
  switch (node.type) {
    case 'Literal':
    case 'Identifier':
      return true;
    case 'BinaryExpression':
      return isPlainValue(node.left) && isPlainValue(node.right);
    case 'ArrayExpression':
      return node.elements.every(isPlainValue);
    case 'ObjectExpression':
      return node.properties.every((p) => isPlainValue(p.value));
    default:
      return false;
  }
}

// Evaluates every function declaration of the page script, with its literal constants, in a fresh
// context holding `globals`, and returns the functions by name. Nothing of the page's load steps runs.
export function loadFunctions(globals = {}) {
  const source = pageScript();
  const body = scriptBody(parseScript(source));
  const pieces = [];
  const names = [];
  for (const node of body) {
    if (node.type === 'FunctionDeclaration') {
      pieces.push(source.slice(node.start, node.end));
      names.push(node.id.name);
    } else if (node.type === 'VariableDeclaration') {
      for (const d of node.declarations) {
        if (isPlainValue(d.init)) pieces.push(`var ${source.slice(d.start, d.end)};`);
      }
    }
  }
  const code = `'use strict';\n${pieces.join('\n')}\n({${names.join(',')}})`;
  const context = vm.createContext({ ...globals });
  return vm.runInContext(code, context);
}
