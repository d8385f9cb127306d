// The measuring half of bench/rank/run.sh (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build; without it only Node is measured),
// RANK_SOURCES (the interface's sources to measure, default web/src), RANK_TODAY (an older copy
// of them to measure beside, optional), BENCH_CASES, BENCH_ROUNDS.

import { createHash } from "node:crypto";
import { resolve } from "node:path";
import { runInThisContext } from "node:vm";

import { build } from "../../web/node_modules/esbuild/lib/main.js";

const root = resolve(import.meta.dirname, "../..");
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 9);
// nodes:degree[:budget]
const CASES = (process.env.BENCH_CASES ?? "500:8 2000:8 8000:8")
  .split(/\s+/)
  .filter(Boolean)
  .map((text) => {
    const [nodes, degree, budget] = text.split(":").map(Number);
    return { nodes, degree, ...(budget ? { budget } : {}), rounds: ROUNDS };
  });
const versions = [["after", process.env.RANK_SOURCES ?? `${root}/web/src`]];
if (process.env.RANK_TODAY) versions.unshift(["today", process.env.RANK_TODAY]);

// The model and the rounds as one classic script that sets `globalThis[name]`.
async function bundle(sources, name) {
  const entry = `
    import * as model from "${sources}/model/index.ts";
    import { derive } from "${sources}/model/derive.ts";
    import { generated_graph } from "${sources}/model/test_generator.ts";
    import { measure } from "${import.meta.dirname}/rounds.mjs";
    globalThis[${JSON.stringify(name)}] = (options) => measure({ ...model, derive, generated_graph }, options);`;
  const result = await build({
    stdin: { contents: entry, resolveDir: sources, loader: "ts", sourcefile: `${name}.ts` },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    minify: false,
    write: false,
    // An older copy of the sources outside this checkout finds its packages here too.
    nodePaths: [`${root}/web/node_modules`],
    logLevel: "error",
  });
  return result.outputFiles[0].text;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 === 1 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Per round, the ranking over the derivation of the same round (alternated pairs), then the
// median of those ratios.
function summary(result) {
  const { derive, candidates, rank } = result.times;
  return {
    derive: median(derive),
    candidates: median(candidates),
    rank: median(rank),
    ratio: median(rank.map((r, i) => r / derive[i])),
    withCandidates: median(rank.map((r, i) => (r + candidates[i]) / derive[i])),
  };
}

async function in_node(scripts) {
  const rows = [];
  for (const c of CASES) {
    for (const [label, script] of scripts) {
      const name = `__rank_${label}`;
      globalThis[name] ?? runInThisContext(script, { filename: `${label}.js` });
      rows.push({ engine: "Node", label, c, result: globalThis[name](c) });
      process.stderr.write(`Node, ${label}, ${c.nodes} nodes: done\n`);
    }
  }
  return rows;
}

async function in_program(scripts) {
  const { launch } = await import("../../tests/e2e/lib/program.mjs");
  const app = await launch({ label: "bench-rank" });
  const rows = [];
  try {
    await app.interfaceReady();
    await app.session.setScriptTimeout(900000);
    for (const [label, script] of scripts) {
      // Handed to the page's JavaScript context by the driver, like any script of the suites; the
      // page's policy stays on.
      await app.session.execute(`${script}\n;return true;`);
    }
    for (const c of CASES) {
      for (const [label] of scripts) {
        const result = await app.session.executeAsync(
          `const [options, done] = arguments;
           setTimeout(() => {
             try { done(window.__rank_${label}(options)); } catch (e) { done({ error: String(e && e.stack || e) }); }
           }, 0);`,
          [c],
          920000,
        );
        if (result?.error) throw new Error(result.error);
        rows.push({ engine: "JavaScriptCore", label, c, result });
        process.stderr.write(`JavaScriptCore, ${label}, ${c.nodes} nodes: done\n`);
      }
    }
  } finally {
    await app.close();
  }
  return rows;
}

function report(rows) {
  const ms = (x) => x.toFixed(1);
  const lines = [`Ranking benchmark: ${ROUNDS} alternated rounds per case; ms, median; ratio = rank_fixes / derive of the same round`];
  const digests = new Map();
  for (const c of CASES) {
    const any = rows.find((r) => r.c === c).result;
    const budget = c.budget ? `, budget ${c.budget}${any.exhausted ? " (runs out)" : ""}` : "";
    lines.push(`${c.nodes} nodes, ${any.edges} edges, ${any.fixes} candidate fixes (${any.ranked} ranked)${budget}`);
    lines.push(
      `  ${"engine".padEnd(15)} ${"model".padEnd(6)} ${"derive*".padEnd(9)} ${"candidates".padEnd(11)} ${"rank_fixes".padEnd(11)} ` +
        `${"ratio".padEnd(7)} (candidates + rank) / derive`,
    );
    for (const row of rows.filter((r) => r.c === c)) {
      const s = summary(row.result);
      const digest = createHash("sha256").update(row.result.answer).digest("hex").slice(0, 12);
      digests.set(digest, (digests.get(digest) ?? 0) + 1);
      lines.push(
        `  ${row.engine.padEnd(15)} ${row.label.padEnd(6)} ${ms(s.derive).padEnd(9)} ${ms(s.candidates).padEnd(11)} ` +
          `${ms(s.rank).padEnd(11)} ${s.ratio.toFixed(2).padEnd(7)} ${s.withCandidates.toFixed(2)}   ranking ${digest}`,
      );
    }
  }
  lines.push("  * the floor: one derivation of the same graph in the same process");
  console.log(lines.join("\n"));
}

const scripts = [];
for (const [label, sources] of versions) scripts.push([label, await bundle(resolve(sources), `__rank_${label}`)]);
const rows = await in_node(scripts);
if (process.env.LUMARTH_BIN) rows.push(...(await in_program(scripts)));
report(rows);
