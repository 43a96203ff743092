// A long assistant answer in the page's Markdown subset, as a model writes one: headings, paragraphs with
// inline code, emphasis and links, lists, quotes and fenced code, repeated with variations to any length.

const sections = [
  (n) => `## Step ${n}: preparing the data\n\n` +
    `Before anything else, **load the records** from \`input_${n}.csv\` and check that every row has the same ` +
    `number of fields. Rows that *do not* match are written to a separate file, so nothing is lost. See the ` +
    `[format notes](https://example.org/notes/${n}) for the exact rules.\n\n`,
  (n) => `- Keep the original file untouched\n- Use \`utf-8\` for every text file\n` +
    `- Sort by the **timestamp** column, oldest first\n- Drop rows whose _value_ is empty\n\n`,
  (n) => '```python\n' +
    `# read and clean part ${n}\n` +
    `def clean(rows, limit=${n * 10}):\n` +
    '    result = []\n' +
    '    for row in rows:\n' +
    '        if row.value is None:  # skip empty values\n' +
    '            continue\n' +
    `        result.append(row.scale(${n}.5))\n` +
    '    return result[:limit]\n' +
    '```\n\n',
  (n) => `1. Run the cleaning step on part ${n}\n2. Compare the counts before and after\n` +
    `3. Store the result as \`clean_${n}.csv\`\n\n` +
    `> Tip: run step ${n} on a small sample first; it is much faster to find mistakes that way.\n\n`,
  (n) => `The function above returns at most ${n * 10} rows. If you need all of them, pass a larger ` +
    `\`limit\` or ~~remove the slice~~ call it in a loop. Each call takes about ${n} ms per thousand rows ` +
    `on an ordinary laptop, so even large files finish in seconds.\n\n`,
];

export function markdownSample(length) {
  let text = '';
  for (let n = 1; text.length < length; n++) {
    for (const section of sections) text += section(n);
  }
  return text.slice(0, length);
}
