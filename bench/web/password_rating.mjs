// The measuring half of bench/web/password_rating.sh; runs inside the private session that the
// script sets up (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), BENCH_BEFORE (another build measured in the
// same alternation, optional), BENCH_LAUNCHES, BENCH_DELAYS (ms between the form opening and the
// first key), BENCH_SHOTS.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { byText, element, typeInto } from "../../tests/e2e/lib/page.mjs";
import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { waitFor } from "../../tests/e2e/lib/process.mjs";

const LAUNCHES = Number(process.env.BENCH_LAUNCHES ?? 7);
const DELAYS = (process.env.BENCH_DELAYS ?? "0 1500").split(/\s+/).filter(Boolean).map(Number);
const SHOTS = process.env.BENCH_SHOTS;
const SUBJECTS = [["after", process.env.LUMARTH_BIN]];
if (process.env.BENCH_BEFORE) SUBJECTS.unshift(["today", process.env.BENCH_BEFORE]);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 === 1 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const max = (xs) => Math.max(...xs);

// Notes when the next key reaches the empty field and when a painted frame first shows a rating
// (the meter's label in bold) for it; read back by RESULT.
const WATCH = `
  const field = document.querySelector('input[autocomplete="new-password"]');
  const probe = (window.__rating_probe = { typed: null, shown: null });
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  field.addEventListener("input", () => {
    if (probe.typed !== null) return;
    probe.typed = performance.now();
    (async () => {
      for (;;) {
        await frame();
        const label = document.querySelector(".lm-meter__text strong");
        if (label !== null) break;
      }
      // That frame is painted once the next one starts.
      await frame();
      probe.shown = performance.now();
    })();
  }, { once: true, capture: true });
  return true;`;
const RESULT = `const p = window.__rating_probe; return p.shown === null ? null : p.shown - p.typed;`;

async function shot(app, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

async function keyToRating(app, field, key) {
  await app.session.execute(WATCH);
  await typeInto(field, key);
  return waitFor(() => app.session.execute(RESULT), { what: "a rating on the meter", timeout: 120000 });
}

// One cold launch: the sign-in screen, "Create an account", `delay` ms, then a key in "New
// password" (the first rating, cold) and, once it is rated, the field emptied and the same key
// again (the estimator loaded).
async function measure([subject, binary], delay, n) {
  process.env.LUMARTH_BIN = binary;
  const app = await launch({ label: `bench-rating-${subject}-${delay}-${n}`, settings: settings({ interfaceSize: "100" }) });
  try {
    await app.interfaceReady();
    await byText(app, "h1", "Sign in", { timeout: 120000 });
    await (await byText(app, "button", "Create an account")).click();
    await byText(app, "h1", "Create your account");
    const field = await element(app, 'input[autocomplete="new-password"]');
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    const cold = await keyToRating(app, field, "k");
    // Emptied, the field shows no rating at once; the same key again is rated by the loaded
    // estimator.
    await typeInto(field, "\uE003");
    await waitFor(() => app.session.execute('return document.querySelector(".lm-meter__text strong") === null;'), {
      what: "the meter to empty",
    });
    const warm = await keyToRating(app, field, "k");
    if (n === 0) await shot(app, `${subject}-create-account-rated`);
    return { cold, warm };
  } finally {
    await app.close();
  }
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const before = loadAverage();
const results = new Map();
for (const delay of DELAYS) {
  for (let n = 0; n < LAUNCHES; n++) {
    const order = n % 2 === 0 ? SUBJECTS : [...SUBJECTS].reverse();
    for (const subject of order) {
      const r = await measure(subject, delay, n);
      const key = `${subject[0]}:${delay}`;
      if (!results.has(key)) results.set(key, { subject: subject[0], delay, cold: [], warm: [] });
      results.get(key).cold.push(r.cold);
      results.get(key).warm.push(r.warm);
      process.stderr.write(`${subject[0]}, key ${delay} ms after the form opened: rated in ${r.cold.toFixed(0)} ms cold, ${r.warm.toFixed(0)} ms for the next key\n`);
    }
  }
}
const lines = [
  `Password rating benchmark: ${LAUNCHES} cold launches per build and delay, alternated; ms, median / max`,
  `(machine load average before / after: ${before} / ${loadAverage()})`,
  `  ${"build".padEnd(6)} ${"first key after".padEnd(16)} ${"first key to rating (cold)".padEnd(28)} next key to rating*`,
];
for (const r of results.values()) {
  lines.push(
    `  ${r.subject.padEnd(6)} ${`${r.delay} ms`.padEnd(16)} ${`${median(r.cold).toFixed(0)} / ${max(r.cold).toFixed(0)}`.padEnd(28)} ${median(r.warm).toFixed(0)} / ${max(r.warm).toFixed(0)}`,
  );
}
lines.push("  * the floor: the same rating once the estimator is loaded (the 120 ms pause after typing, the estimate, the meter drawn)");
console.log(lines.join("\n"));
