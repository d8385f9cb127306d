// The measuring half of bench/radar/run.sh; runs inside the private session that run.sh sets up
// (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), BENCH_RUNS (default 20).

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

import { byText, element, signInThroughUi, typeInto } from "../../tests/e2e/lib/page.mjs";
import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, waitFor } from "../../tests/e2e/lib/process.mjs";
import { startRangeDouble } from "../../tests/e2e/lib/range_double.mjs";
import { DEMO, startServiceDouble } from "../../tests/e2e/lib/service_double.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 20);
const PASSWORD = "correct horse battery staple";
const COUNT = 3861493;
const FIELD = 'input[autocomplete="off"][type="password"]';

// Nearest rank: of 20 runs, p50 is the 10th and p95 the 19th.
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.max(0, Math.ceil(q * s.length) - 1)];
  return { n: s.length, p50: at(0.5), p95: at(0.95), min: s[0], max: s.at(-1) };
};

// 999 other suffixes before the password's own (a third counted 0, as padding answers), so the
// range is as long as the real API's padded answers and every line is read.
function otherSuffixes() {
  const lines = [];
  for (let i = 0; i < 999; i++) {
    lines.push(`${String(i * 7919 + 1).padStart(35, "F")}:${i % 3 === 0 ? 0 : i * 13}`);
  }
  return lines;
}

// Clicks "Check" and times it to the count in the document and to the first frame painted after.
// The old outcome leaves the page when the check starts, so a new status element is the answer.
const CHECK = `
  const [expected, done] = arguments;
  const form = document.querySelector(".lm-radar__check");
  const button = form.querySelector('button[type="submit"]');
  const section = form.closest("section");
  const old = section.querySelector('[role="status"]');
  const fresh = () => {
    const s = section.querySelector('[role="status"]');
    return s !== null && s !== old && s.textContent.includes(expected);
  };
  // A task queued from an animation frame runs once that frame's rendering is done.
  const painted = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r();
    channel.port2.postMessage(0);
  }));
  (async () => {
    let t0 = 0;
    const inDocument = await new Promise((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (!fresh()) return;
        observer.disconnect();
        resolve(performance.now() - t0);
      });
      observer.observe(section, { childList: true, subtree: true, characterData: true });
      setTimeout(() => {
        observer.disconnect();
        reject(new Error("no count after 60 s: " + section.innerText));
      }, 60000);
      t0 = performance.now();
      button.click();
    });
    await painted();
    return { inDocument, painted: performance.now() - t0, field: form.querySelector("input").value };
  })().then(done, (e) => done({ error: String(e) }));`;

async function check(app) {
  const field = await element(app, FIELD);
  await typeInto(field, PASSWORD);
  await waitFor(
    () =>
      app.session.execute(
        `const f = document.querySelector(arguments[0]);
         return f.value.length === arguments[1] && !f.form.querySelector('button[type="submit"]').disabled;`,
        [FIELD, PASSWORD.length],
      ),
    { what: "the typed password and an enabled Check button" },
  );
  const result = await app.session.executeAsync(CHECK, [COUNT.toLocaleString("en-US")], 80000);
  if (result?.error) throw new Error(result.error);
  if (result.field !== "") throw new Error("the field still holds the password after the check");
  return result;
}

// One curl of the range with the headers the program sent; its time_total and the process's wall time.
function curl(url, headers) {
  const args = ["-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_download} %{time_total}"];
  for (const [name, value] of Object.entries(headers)) args.push("-H", `${name}: ${value}`);
  args.push(url);
  const t0 = process.hrtime.bigint();
  const done = spawnSync("curl", args, { encoding: "utf8", timeout: 30000 });
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  const [status, size, total] = (done.stdout ?? "").trim().split(" ");
  if (done.status !== 0 || status !== "200") throw new Error(`curl: ${done.status} ${done.stdout} ${done.stderr}`);
  return { total: Number(total) * 1000, wall, size: Number(size) };
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const requests = (range) =>
  readFileSync(range.log, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));

const service = await startServiceDouble();
const range = await startRangeDouble(PASSWORD, { count: COUNT, others: otherSuffixes() });
let app;
try {
  app = await launch({
    label: "bench-radar",
    settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }),
    prepare: (profile) => {
      profile.env.LUMARTH_TEST_PWNED_BASE_URL = range.url;
    },
  });
  await app.interfaceReady();
  await signInThroughUi(app, service.url, DEMO);
  await byText(app, "h1", "Overview", { timeout: 60000 });
  await app.session.execute("location.hash = arguments[0];", ["#/radar"]);
  await byText(app, "h1", "Vori Vuruv");
  await byText(app, "h2", "Password check");
  await app.session.setScriptTimeout(80000);

  const before = loadAverage();
  const first = await check(app);
  // curl asks as the program did: the same URL, user agent and headers.
  const sent = requests(range)[0];
  const bad = requests(range).filter((r) => r.path !== `/range/${range.prefix}`);
  if (bad.length) throw new Error(`the range double got ${JSON.stringify(bad)}`);
  const url = `${range.url}${sent.path}`;
  const headers = Object.fromEntries(Object.entries(sent.headers).filter(([name]) => !["host", "connection"].includes(name)));
  curl(url, headers);

  const page = { inDocument: [], painted: [] };
  const floor = { total: [], wall: [] };
  let size = 0;
  for (let run = 0; run < RUNS; run++) {
    const r = await check(app);
    page.inDocument.push(r.inDocument);
    page.painted.push(r.painted);
    const c = curl(url, headers);
    floor.total.push(c.total);
    floor.wall.push(c.wall);
    size = c.size;
    process.stderr.write(`run ${run + 1}/${RUNS}: check ${r.painted.toFixed(1)} ms, curl ${c.total.toFixed(1)} ms\n`);
  }
  const after = loadAverage();
  const all = requests(range);
  if (all.length !== 2 * RUNS + 2 || all.some((r) => r.path !== `/range/${range.prefix}`)) {
    throw new Error(`the range double got ${all.length} requests, not ${2 * RUNS + 2} for the prefix`);
  }

  const ms = (xs) => {
    const s = stats(xs);
    return `${s.p50.toFixed(1).padStart(7)} ${s.p95.toFixed(1).padStart(7)} ${s.min.toFixed(1).padStart(7)} ${s.max.toFixed(1).padStart(7)}`;
  };
  console.log(
    [
      `Breach radar password check: ${RUNS} runs after one warm-up; one range of ${size} bytes (1000 lines) on loopback`,
      `(machine load average before / after: ${before} / ${after})`,
      `  ${"ms".padEnd(44)}     p50     p95     min     max`,
      `  ${"click to count painted".padEnd(44)} ${ms(page.painted)}`,
      `  ${"click to count in document".padEnd(44)} ${ms(page.inDocument)}`,
      `  ${"curl time_total (floor)".padEnd(44)} ${ms(floor.total)}`,
      `  ${"curl process, wall".padEnd(44)} ${ms(floor.wall)}`,
      `  first check (warm-up, not counted): ${first.painted.toFixed(1)} ms painted`,
    ].join("\n"),
  );
} finally {
  if (app) await app.close();
  await stop(range.child);
  await stop(service.child);
}
