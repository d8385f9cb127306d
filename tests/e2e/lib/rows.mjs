// Rows of a value with its pills and actions beside it (a data item, a session): however long the
// value, each pill, button and count in the row keeps its label on one line and stays inside the
// window. The body lets any text break anywhere, so a label squeezed by a long neighbour would
// otherwise break a letter or two per line.

import assert from "node:assert/strict";

// The rows of a page (CSS) and the labels in them (CSS, within a row) that must stay whole.
export const DATA_TREE_ROWS = {
  rows: "main .lm-tree__item-row, main .lm-tree__branch > summary",
  labels: ".lm-badge, .lm-button, .lm-tree__branch-count",
};
export const SECURITY_ROWS = { rows: "main .lm-settings__row", labels: ".lm-badge, .lm-button" };

// How many lines an element's text takes, as a script in the page.
const LINES = `(el) => {
       const tops = [];
       const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const range = document.createRange();
         range.selectNodeContents(node);
         for (const r of range.getClientRects()) {
           if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
         }
       }
       return tops.length;
     }`;

// Every label of `rows.labels` inside the rows `rows.rows`, as the page lays them out now: its
// text, how many lines that text takes, and whether it lies inside the window.
export function rowLabels(app, { rows, labels }) {
  return app.session.execute(
    `const [rows, labels] = arguments;
     const width = document.documentElement.clientWidth;
     const lines = ${LINES};
     return [...document.querySelectorAll(rows)]
       .flatMap((row) => [...row.querySelectorAll(labels)])
       .filter((el) => el.getClientRects().length > 0)
       .map((el) => {
         const r = el.getBoundingClientRect();
         return { label: el.textContent.trim(), lines: lines(el), inside: r.left >= -1 && r.right <= width + 1 };
       });`,
    [rows, labels],
  );
}

// Fails unless the rows hold at least one such label and every one of them is a single line inside
// the window.
export async function assertRowLabelsWhole(app, rows, name) {
  const found = await rowLabels(app, rows);
  assert.ok(found.length > 0, `${name}: no ${rows.labels} in ${rows.rows}`);
  assert.deepEqual(
    found.filter((l) => l.lines !== 1 || !l.inside),
    [],
    `${name}: a label (${rows.labels}) of ${rows.rows} breaks over lines or leaves the window`,
  );
}

// The text of every element matching `css` with the number of lines it takes.
export function textLines(app, css) {
  return app.session.execute(
    `const lines = ${LINES};
     return [...document.querySelectorAll(arguments[0])].map((el) => ({ text: el.textContent, lines: lines(el) }));`,
    [css],
  );
}
