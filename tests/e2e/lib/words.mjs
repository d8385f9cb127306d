// Words broken over lines: only a long value (a web address, a label without a place to break)
// may break anywhere; a number, a short label, a link or a heading keeps each word on one line.
// The body lets every text break anywhere, so a box squeezed by a long neighbour would otherwise
// break whatever it holds, "9" above "0" of a score or "Ope" above "n" of a link.

// Elements whose words stay whole even at a hyphen or dash ("Re-check"). In running text a line
// may break where the text allows it (after a hyphen, at a quote or slash), so there only the runs
// of letters and digits count. A word with a digit in it (a score, a range such as "(0–100,", a
// delta such as "−<1") stays whole everywhere.
export const LABELS = "h1, h2, h3, h4, th, a, button, label, dt, dd, .lm-badge, .lm-engraved";

// The words of at most `longest` characters (longer ones are long values) inside the elements matching `scope` that the page
// lays out over more than one line now, each with the element that holds it.
export function brokenWords(app, scope, { longest = 24 } = {}) {
  return app.session.execute(
    `const [scope, labels, longest] = arguments;
     const found = [];
     const range = document.createRange();
     const lines = (node, start, end) => {
       range.setStart(node, start);
       range.setEnd(node, end);
       const tops = [];
       for (const r of range.getClientRects()) {
         if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
       }
       return tops.length;
     };
     for (const root of document.querySelectorAll(scope)) {
       const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const holder = node.parentElement;
         const whole = holder.closest(labels) !== null;
         for (const word of node.data.matchAll(/\\S+/g)) {
           // A long value breaks where it must, anywhere.
           if (word[0].length > longest) continue;
           const parts = whole || /\\d/.test(word[0])
             ? [[word[0], word.index]]
             : [...word[0].matchAll(/[\\p{L}\\p{N}]+/gu)].map((p) => [p[0], word.index + p.index]);
           for (const [part, start] of parts) {
             if (part.length < 2) continue;
             if (lines(node, start, start + part.length) > 1) {
               found.push(part + " in " + holder.tagName.toLowerCase() + [...holder.classList].map((c) => "." + c).join(""));
             }
           }
         }
       }
     }
     return found;`,
    [scope, LABELS, longest],
  );
}
