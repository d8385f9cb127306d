// axe-core (the interface's own development copy, web/node_modules/axe-core) run on the page the
// program shows, inside the program's WebKitGTK, with the page's content security policy on.
//
// The policy allows only the program's own script files, so axe cannot come in as a <script> of
// the page. It comes in through WebDriver's execute instead: the driver hands the script to the
// page's JavaScript context directly, as it does every script of the suites, and no document
// load is involved that the policy could refuse. Nothing of the policy is switched off: axe's own
// code runs under it like the page's (axe needs no eval for its built-in rules), and a suite that
// also watches the policy's reports would see any it caused.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const AXE_SOURCE = fileURLToPath(new URL("../../../web/node_modules/axe-core/axe.min.js", import.meta.url));

let source;

// Installs axe in the page once per document; answers axe's version.
export async function injectAxe(app) {
  source ??= readFileSync(AXE_SOURCE, "utf8");
  const present = await app.session.execute("return window.axe?.version ?? null;");
  if (present) return present;
  const version = await app.session.execute(`${source}\n;return window.axe?.version ?? null;`);
  if (!version) throw new Error("axe-core did not install itself in the page");
  return version;
}

// Runs axe's rules on the whole document. Answers the rules that found something, each with its
// impact and the elements it names, and how many rules ran without a finding (a run where every
// rule was skipped finds nothing either).
export async function runAxe(app, timeout = 120000) {
  await injectAxe(app);
  const text = await app.session.executeAsync(
    `const done = arguments[0];
     axe.run(document, { resultTypes: ["violations"] }).then(
       (r) => done(JSON.stringify({
         passed: r.passes.length,
         violations: r.violations.map((v) => ({
           id: v.id,
           impact: v.impact,
           help: v.help,
           nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary })),
         })),
       })),
       (e) => done(JSON.stringify({ error: String(e && e.stack || e) })));`,
    [],
    timeout,
  );
  const result = JSON.parse(text);
  if (result.error) throw new Error(`axe-core failed in the page: ${result.error}`);
  return result;
}
