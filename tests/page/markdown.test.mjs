// The page's Markdown subset, inline formatting and code colouring, as tables of source and HTML.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadFunctions } from './support/page-source.mjs';

const { markdown, inlineFormat, highlight, escapeHTML } = loadFunctions();

const kw = (w) => `<span class="kw">${w}</span>`;
const num = (n) => `<span class="num">${n}</span>`;
const com = (c) => `<span class="com">${c}</span>`;

test('markdown blocks', () => {
  const cases = [
    ['seven "#" are text', '####### seven', '<p>####### seven</p>'],
    ['"#" right before a word is text', '#word', '<p>#word</p>'],
    ['six "#" are a heading', '###### six', '<h6>six</h6>'],
    ['headings of each level', '# One\n## Two\n### Three', '<h1>One</h1><h2>Two</h2><h3>Three</h3>'],
    ['a list numbered from 3 counts from 1', '3. three\n4) four', '<ol><li>three</li><li>four</li></ol>'],
    ['two quote lines are two quotes', '> one\n>two', '<blockquote>one</blockquote><blockquote>two</blockquote>'],
    ['lines of a paragraph are joined by a space', '  first line  \nsecond line', '<p>first line second line</p>'],
    ['a blank line separates paragraphs', 'one\n   \ntwo', '<p>one</p><p>two</p>'],
    ['text after list items ends the list', '- a\n* b\n+ c\nafter', '<ul><li>a</li><li>b</li><li>c</li></ul><p>after</p>'],
    ['a list item ends the paragraph before it', 'intro\n  - item', '<p>intro</p><ul><li>item</li></ul>'],
    ['a numbered item after bullets opens a new list', '- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
    ['rules of three kinds', '---\n  ***  \n_____', '<hr><hr><hr>'],
    ['a marker without text is text', '- ', '<p>-</p>'],
    ['carriage returns end lines', 'a\r\nb\rc', '<p>a b c</p>'],
    ['a closed fence', '```\n<b>&</b>\n```\nafter', '<pre><code>&lt;b&gt;&amp;&lt;/b&gt;</code></pre><p>after</p>'],
    ['an unclosed fence still shows its block', 'Here:\n```js\nlet x = 1;', `<p>Here:</p><pre><code>${kw('let')} x = ${num(1)};</code></pre>`],
    ['a fence closes the open list', '- a\n```\ncode', '<ul><li>a</li></ul><pre><code>code</code></pre>'],
    ['lines in a block are kept as they are', '```\n  # x\n\n- y\n```', `<pre><code>  ${com('# x')}\n\n- y</code></pre>`],
    ['an HTML tag in the answer is text', 'Hello <b onclick="x()">you</b> & <script>alert(1)</script>',
      '<p>Hello &lt;b onclick="x()"&gt;you&lt;/b&gt; &amp; &lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['empty text gives nothing', '', ''],
  ];
  for (const [name, source, html] of cases) assert.equal(markdown(source), html, name);
});

test('inline formatting', () => {
  const cases = [
    ['a spaced "*" product', '2 * 3 * 4', '2 <em> 3 </em> 4'],
    ['inner "_" of a word', 'snake_case_name', 'snake<em>case</em>name'],
    ['strong, strong, strike-through, emphasis', '**a** __b__ ~~c~~ *d* _e_',
      '<strong>a</strong> <strong>b</strong> <del>c</del> <em>d</em> <em>e</em>'],
    ['a link target with "_", "*" and quotes stays whole', '[docs](https://x.org/a_b*c"d\'e)',
      '<a href="https://x.org/a_b*c&quot;d&#39;e" target="_blank">docs</a>'],
    ['a later "_" after a link', 'see [a](https://x.org/a_b) then foo_bar_baz',
      'see <a href="https://x.org/a_b" target="_blank">a</a> then foo<em>bar</em>baz'],
    ['two links with "_" in their targets', '[a](http://x/a_b) [b](http://x/c_d)',
      '<a href="http://x/a_b" target="_blank">a</a> <a href="http://x/c_d" target="_blank">b</a>'],
    ['formatting inside a link text', '[**bold**](https://x.org)', '<a href="https://x.org" target="_blank"><strong>bold</strong></a>'],
    ['formatting around a link wraps it', '**[a](https://x.org)**', '<strong><a href="https://x.org" target="_blank">a</a></strong>'],
    ['a link ends at whitespace', '[a](https://x.org b)', '[a](https://x.org b)'],
    ['only web addresses become links', '[a](javascript:alert(1)) [b](ftp://x)', '[a](javascript:alert(1)) [b](ftp://x)'],
    ['a code span with "$&", "$$" and "$\'"', 'use `$&` and `$$` or `$\'`', 'use <code>$&amp;</code> and <code>$$</code> or <code>$\'</code>'],
    ['markers inside code stay', '`**x** _y_ [a](http://b)`', '<code>**x** _y_ [a](http://b)</code>'],
    ['a code span cannot carry quotes into an address', '[a](https://x.org/`" onclick="x`)',
      '[a](https://x.org/<code>" onclick="x</code>)'],
    ['tags are text', '<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['a no-break space', 'a\u00a0b', 'a&nbsp;b'],
    ['a NUL of the text comes back', 'a\u00000\u0000b `c`', 'a\u00000\u0000b <code>c</code>'],
    ['unpaired markers stay', 'a * b and c_d', 'a * b and c_d'],
  ];
  for (const [name, source, html] of cases) assert.equal(inlineFormat(source), html, name);
});

test('code colouring', () => {
  const cases = [
    ['a number and a comment holding "return"', 'x = 42 // return 7',
      `x = ${num(42)} ${com(`// ${kw('return')} ${num(7)}`)}`],
    ['a preprocessor line is a comment', '#include &lt;stdio.h&gt;', com('#include &lt;stdio.h&gt;')],
    ['"//" in a quoted address starts a comment', 'u = "http://x"', `u = "http:${com('//x"')}`],
    ['keywords and numbers are whole words', 'if x1 == 3.14 { return nil } // classy', `${kw('if')} x1 == ${num('3.14')} { ${kw('return')} ${kw('nil')} } ${com('// classy')}`],
    ['words with "_" are not split', 'a_1 = for_each + 2', `a_1 = for_each + ${num(2)}`],
    ['strings are coloured and keep their words', 'say("return 5", \'if\')', `say(<span class="str">"return 5"</span>, <span class="str">'if'</span>)`],
    ['an apostrophe in a comment starts no string', "x // don't 'do'", `x ${com(`// don't 'do'`)}`],
    ['the words "class" and "span" in code', 'class span {}', `${kw('class')} span {}`],
  ];
  for (const [name, source, html] of cases) assert.equal(highlight(source), html, name);
});

test('escaping writes what a text node would', () => {
  assert.equal(escapeHTML('<a href="x">&\u00a0\'</a>'), '&lt;a href="x"&gt;&amp;&nbsp;\'&lt;/a&gt;');
  assert.equal(escapeHTML('&amp;'), '&amp;amp;');
});
