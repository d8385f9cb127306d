// The measuring half of bench/web/mail_finder.sh; runs inside the private session that the script
// sets up (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), BENCH_BEFORE (another build measured in the
// same alternation, optional), BENCH_SIZES (findings), BENCH_ROUNDS, BENCH_SAMPLES, BENCH_SHOTS.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { build } from "../../web/node_modules/esbuild/lib/main.js";

import { byText, element, signInThroughUi } from "../../tests/e2e/lib/page.mjs";
import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, waitFor } from "../../tests/e2e/lib/process.mjs";
import { DEMO, currentTotp, startServiceDouble } from "../../tests/e2e/lib/service_double.mjs";

const root = resolve(import.meta.dirname, "../..");
const SIZES = (process.env.BENCH_SIZES ?? "500 2000 8000").split(/\s+/).filter(Boolean).map(Number).sort((a, b) => a - b);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 1);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 15);
const SHOTS = process.env.BENCH_SHOTS;
const SUBJECTS = [["after", process.env.LUMARTH_BIN]];
if (process.env.BENCH_BEFORE) SUBJECTS.unshift(["today", process.env.BENCH_BEFORE]);
const PER_SERVICE = 4;
const DAY = 24 * 3600 * 1000;
// Filters cycled through by the "filter switch" case; "Everything" again at the end.
const CYCLE = [
  ["account", "Accounts"],
  ["security_alert", "Security"],
  ["broker", "Data brokers"],
  ["newsletter", "Sends you email"],
  ["all", "Everything"],
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 === 1 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(0.95 * xs.length))];

// The service over plain HTTP as the demo user, to load the findings a mailbox check would report.
async function demoSession(url) {
  const call = async (method, path, { token, body } = {}) => {
    const response = await fetch(url + path, {
      method,
      headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), ...(body ? { "content-type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(60000),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text.slice(0, 200)}`);
    return text === "" ? null : JSON.parse(text);
  };
  const first = await call("POST", "/v1/auth/login", { body: { email: DEMO.email, password: DEMO.password, client: "desktop" } });
  const code = await currentTotp(url, DEMO.email);
  const session = await call("POST", "/v1/auth/login/2fa", { body: { challenge: first.challenge, code, client: "desktop" } });
  const token = session.accessToken;
  return {
    get: (path) => call("GET", path, { token }),
    post: (path, body) => call("POST", path, { token, body }),
  };
}

const KINDS = ["account", "newsletter", "security_alert", "broker"];
const CATEGORIES = ["password_reset", "new_sign_in", "security_notice", null];

// Findings of services `from` to `to` (four each, one of every kind), as a mailbox check reports
// them. Half the services send from a domain of the deletion directory's services (a subdomain of
// it), half from domains it does not know; none is unused, so "Unused for 2+ years" shows only the
// demo's own old service.
function scanFindings(from, to, directoryDomains, now) {
  const findings = [];
  for (let d = from; d < to; d++) {
    const domain = d % 2 === 0 ? `m${d}.${directoryDomains[d % directoryDomains.length]}` : `service-${d}.example`;
    for (let k = 0; k < PER_SERVICE; k++) {
      const kind = KINDS[(d + k) % KINDS.length];
      const age = ((d * 37 + k * 101) % 600) * DAY + k * 1000 + 3600 * 1000;
      findings.push({
        kind,
        domain,
        category: kind === "security_alert" ? CATEGORIES[(d + k) % CATEGORIES.length] : null,
        firstSeenAt: new Date(now - age - 400 * DAY).toISOString(),
        lastSeenAt: new Date(now - age).toISOString(),
        count: 1 + ((d + k) % 9),
      });
    }
  }
  return findings;
}

// The floor as one classic script that sets window.__finder_floor.
async function floorScript() {
  const result = await build({
    entryPoints: [join(import.meta.dirname, "finder_floor.ts")],
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    minify: true,
    write: false,
    nodePaths: [join(root, "web/node_modules")],
    logLevel: "error",
  });
  return result.outputFiles[0].text;
}

// Shared by the page scripts below: frames, the finder's section and list, each drawn row as text
// with its attributes in a fixed order (so the finder's rows and the floor's can be compared element
// for element), and the timing of one change to the list.
const HELPERS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const section = () => document.getElementById("lm-finder").closest("section");
  const finderList = () => section().querySelector("ul.lm-finder:not([data-floor])");
  const shape = (node) => {
    if (node.nodeType === 3) return node.textContent;
    if (node.nodeType !== 1) return "";
    const attrs = [...node.attributes].map((a) => a.name + "=" + a.value).sort().join(" ");
    return "<" + node.localName + " " + attrs + ">" + [...node.childNodes].map(shape).join("") + "</" + node.localName + ">";
  };
  const rowShapes = (list) => [...list.children].map(shape);
  // change() does the work (a click, or the floor's drawing); ready() says when the wanted rows are
  // there. Answers, from just before change():
  //   work: until the page is laid out with the rows (the script and React's rendering, which a
  //     click's handler finishes in its own microtasks, then the style and layout that the next
  //     frame would do, done at once by asking for a size);
  //   shown: the first painted frame that shows them (whole frames);
  //   later: how many frames after that still changed something (a list that measures its rows
  //     and draws again), with the work of those frames not in "work".
  const timed = async (change, ready, observed) => {
    await frame();
    await frame();
    let changed = false;
    const observer = new MutationObserver(() => (changed = true));
    observer.observe(observed, { subtree: true, childList: true, attributes: true, characterData: true });
    const t0 = performance.now();
    change();
    for (let i = 0; i < 4; i++) await Promise.resolve();
    if (!ready()) throw new Error("the rows are not there after the change");
    observed.getBoundingClientRect();
    void observed.offsetHeight;
    const work = performance.now() - t0;
    await frame();
    changed = false;
    await frame();
    const shown = performance.now() - t0;
    let later = 0;
    let quiet = 0;
    while (quiet < 2) {
      const was = changed;
      changed = false;
      if (was) {
        later += 1;
        quiet = 0;
      } else {
        quiet += 1;
      }
      await frame();
    }
    observer.disconnect();
    return { work, shown, later };
  };`;

// Chooses a filter of the finder's "Show" control as a click does; answers the times (timed()) and
// the rows drawn.
const FINDER = `
  const [label, total, done] = arguments;
  ${HELPERS}
  (async () => {
    const button = [...section().querySelectorAll('[role="radio"]')].find((b) => b.textContent === label);
    const ready = () => {
      const first = finderList()?.firstElementChild;
      return first != null && first.getAttribute("aria-setsize") === String(total) && button.getAttribute("aria-checked") === "true";
    };
    const times = await timed(() => button.click(), ready, section());
    const list = finderList();
    return { ...times, first: Number(list.firstElementChild.dataset.index), count: list.children.length, rows: rowShapes(list) };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

// The floor in the finder's place: the finder's list (or its empty view) is hidden and the floor
// draws the same rows as plain markup in the same section; "rows" also works out their texts from
// the findings in the timed part. Answers the same times and the rows, then takes itself away.
const FLOOR = `
  const [filter, first, count, withRows, done] = arguments;
  ${HELPERS}
  (async () => {
    const holder = section();
    const previous = holder.lastElementChild;
    const floor = window.__finder_floor;
    const prepared = withRows ? null : floor.prepare(window.__finder_findings, filter, first, count, Date.now());
    let list = null;
    const times = await timed(
      () => {
        list = floor.draw(prepared ?? floor.prepare(window.__finder_findings, filter, first, count, Date.now()));
        list.dataset.floor = "";
        previous.style.display = "none";
        holder.appendChild(list);
      },
      () => list !== null,
      holder,
    );
    const rows = rowShapes(list);
    list.remove();
    previous.style.display = "";
    return { ...times, rows };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

// The list after a new findings reply: the first row's status button ("Done" or "Mark as deleted")
// is clicked, which updates that row's findings and fetches the list again; timed from the moment
// the reply's text reaches the page (before the page's own bridge reads it) until the page is laid
// out with the new list (polled between tasks, then a size asked for), and to the first painted
// frame after. The reply's text is kept for the floor.
const FINDER_REPLY = `
  const [done] = arguments;
  ${HELPERS}
  (async () => {
    await frame();
    await frame();
    const titleOf = (row) => row.querySelector(".lm-connections-row__title").textContent;
    const row = finderList().firstElementChild;
    const domain = titleOf(row);
    let t0 = null;
    const onAnswer = (event) => {
      const text = event.detail;
      if (t0 !== null || typeof text !== "string" || !text.includes('{"findings":[')) return;
      t0 = performance.now();
      window.__finder_reply = text;
    };
    window.addEventListener("lumarth-ipc:answer", onAnswer, true);
    const turn = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
    row.querySelectorAll(".lm-finder-row__actions button")[2].click();
    const started = performance.now();
    const ready = () => {
      const first = finderList()?.firstElementChild;
      return first != null && titleOf(first) !== domain;
    };
    while (t0 === null || !ready()) {
      await turn();
      if (performance.now() - started > 120000) throw new Error("the list never changed");
    }
    section().getBoundingClientRect();
    const work = performance.now() - t0;
    await frame();
    await frame();
    const shown = performance.now() - t0;
    window.removeEventListener("lumarth-ipc:answer", onAnswer, true);
    const list = finderList();
    return { work, shown, first: Number(list.firstElementChild.dataset.index), count: list.children.length, rows: rowShapes(list) };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

// The floor of a reply: the same rows drawn as plain markup, laid out and painted the same way;
// with `fromText`, it also reads the same reply's text (as the page's bridge reads it) and works
// out the rows from it by the same view model in the timed part.
const FLOOR_REPLY = `
  const [first, count, fromText, done] = arguments;
  ${HELPERS}
  (async () => {
    await frame();
    await frame();
    const holder = section();
    const previous = holder.lastElementChild;
    const floor = window.__finder_floor;
    const text = window.__finder_reply;
    const rows_of = () => floor.prepare(JSON.parse(text)[2].findings, "all", first, count, Date.now());
    const prepared = fromText ? null : rows_of();
    const t0 = performance.now();
    const list = floor.draw(prepared ?? rows_of());
    list.dataset.floor = "";
    previous.style.display = "none";
    holder.appendChild(list);
    holder.getBoundingClientRect();
    void holder.offsetHeight;
    const work = performance.now() - t0;
    await frame();
    await frame();
    const shown = performance.now() - t0;
    const rows = rowShapes(list);
    list.remove();
    previous.style.display = "";
    return { work, shown, rows };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

async function runAsync(app, script, args, timeout = 300000) {
  await app.session.setScriptTimeout(timeout);
  const result = await app.session.executeAsync(script, args, timeout + 20000);
  if (result?.error) throw new Error(result.error);
  return result;
}

async function shot(app, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

// Builds from before breach notices were named in words show the category's code instead; their
// rows are read with today's name, the only text that changed.
const olderTexts = (row) => row.replaceAll("Security: breach_notice.", "Security: breach notice.");

// The same rows, element for element (the floor's markup is the finder's).
function checkSame(finder, floor, what) {
  if (finder.rows.length !== floor.rows.length) throw new Error(`${what}: the finder drew ${finder.rows.length} rows, the floor ${floor.rows.length}`);
  finder.rows.forEach((row, i) => {
    if (olderTexts(row) !== floor.rows[i]) throw new Error(`${what}: row ${i} differs\n finder: ${row}\n floor:  ${floor.rows[i]}`);
  });
}

async function measure(service, size, session, floor, [subject, binary], round) {
  // As the service holds them now (the replies case closes a few rows in each launch).
  const { findings } = await session.get("/v1/connections/findings");
  process.env.LUMARTH_BIN = binary;
  const app = await launch({ label: `bench-finder-${size}-${subject}`, settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) });
  const result = {
    size,
    open: [],
    show: { finder: [], finderShown: [], floor: [], floorShown: [], floorRows: [], floorRowsShown: [], ratios: [], rowRatios: [] },
    cycle: { finder: [], floor: [], ratios: [] },
    reply: { finder: [], finderShown: [], floor: [], floorShown: [], floorText: [], ratios: [], textRatios: [] },
    drawn: [],
  };
  try {
    await app.interfaceReady();
    const heading = await waitFor(() => app.session.execute('return document.querySelector("h1")?.textContent ?? null;'), {
      what: "a first screen",
      timeout: 120000,
    });
    if (heading === "Sign in") await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview", { timeout: 180000 });
    await app.session.execute(`${floor}\n;return true;`);
    await app.session.execute("window.__finder_findings = arguments[0]; return true;", [findings]);
    const totals = await app.session.execute(
      `const now = Date.now(); return Object.fromEntries(arguments[0].map((f) => [f, window.__finder_floor.row_count(window.__finder_findings, f, now)]));`,
      [["all", "unused", ...CYCLE.map(([filter]) => filter)]],
    );

    // Opening the page from the sidebar, to the first painted frame with the finder's rows (the
    // whole page; no floor).
    for (let i = 0; i < 3; i++) {
      await (await element(app, 'nav a[href="#/settings"]')).click();
      await byText(app, "main h1", "Settings");
      const opened = await runAsync(
        app,
        `const [total, done] = arguments;
         ${HELPERS}
         (async () => {
           const t0 = performance.now();
           document.querySelector('nav a[href="#/connections"]').click();
           const ready = () => document.getElementById("lm-finder") !== null && finderList()?.firstElementChild?.getAttribute("aria-setsize") === String(total);
           while (!ready()) {
             await frame();
             if (performance.now() - t0 > 120000) throw new Error("the finder never showed");
           }
           await frame();
           return { shown: performance.now() - t0 };
         })().then(done, (e) => done({ error: String(e && e.stack || e) }));`,
        [totals.all],
      );
      if (i > 0) result.open.push(opened.shown);
    }
    await byText(app, "h2", "Found in your mail");
    if (round === 0) await shot(app, `${subject}-${size}-connections`);

    // "Unused for 2+ years" (one row) to "Everything": the finder, the floor and the floor with the
    // rows' texts, in alternated order; the floors draw the rows the finder drew just before.
    const toUnused = () => runAsync(app, FINDER, ["Unused for 2+ years", totals.unused]);
    for (let i = 0; i < SAMPLES + 2; i++) {
      await toUnused();
      const finder = await runAsync(app, FINDER, ["Everything", totals.all]);
      await toUnused();
      const order = i % 2 === 0 ? [false, true] : [true, false];
      const floors = {};
      for (const withRows of order) floors[withRows ? "rows" : "draw"] = await runAsync(app, FLOOR, ["all", finder.first, finder.count, withRows]);
      checkSame(finder, floors.draw, `${size} findings, everything`);
      checkSame(finder, floors.rows, `${size} findings, everything`);
      result.drawn.push({ first: finder.first, count: finder.count, later: finder.later });
      if (i < 2) continue;
      for (const [key, run] of [["finder", finder], ["floor", floors.draw], ["floorRows", floors.rows]]) {
        result.show[key].push(run.work);
        result.show[`${key}Shown`].push(run.shown);
      }
      result.show.ratios.push(finder.work / floors.draw.work);
      result.show.rowRatios.push(finder.work / floors.rows.work);
    }
    if (round === 0) await shot(app, `${subject}-${size}-finder-everything`);

    // A new reply after a row's status changes, against the floor drawing the same rows from the
    // same reply's text.
    await runAsync(app, FINDER, ["Everything", totals.all]);
    for (let i = 0; i < SAMPLES + 2; i++) {
      const finder = await runAsync(app, FINDER_REPLY, []);
      const floors = {};
      for (const fromText of i % 2 === 0 ? [false, true] : [true, false]) {
        floors[fromText ? "text" : "draw"] = await runAsync(app, FLOOR_REPLY, [finder.first, finder.count, fromText]);
      }
      checkSame(finder, floors.draw, `${size} findings, a new reply`);
      checkSame(finder, floors.text, `${size} findings, a new reply`);
      if (i < 2) continue;
      result.reply.finder.push(finder.work);
      result.reply.finderShown.push(finder.shown);
      result.reply.floor.push(floors.draw.work);
      result.reply.floorShown.push(floors.draw.shown);
      result.reply.floorText.push(floors.text.work);
      result.reply.ratios.push(finder.work / floors.draw.work);
      result.reply.textRatios.push(finder.work / floors.text.work);
    }
    // The rows those replies closed are closed for the floor too.
    await app.session.execute("window.__finder_findings = JSON.parse(window.__finder_reply)[2].findings; return true;");

    // From one kind to the next and back to "Everything", each step against the floor drawing
    // the same rows of that filter.
    for (let i = 0; i < Math.max(2, Math.ceil(SAMPLES / CYCLE.length)) + 1; i++) {
      for (const [filter, label] of CYCLE) {
        const finder = await runAsync(app, FINDER, [label, totals[filter]]);
        const floorRun = await runAsync(app, FLOOR, [filter, finder.first, finder.count, false]);
        checkSame(finder, floorRun, `${size} findings, ${label}`);
        if (i === 0) continue;
        result.cycle.finder.push(finder.work);
        result.cycle.floor.push(floorRun.work);
        result.cycle.ratios.push(finder.work / floorRun.work);
      }
    }
    process.stderr.write(
      `${subject}, ${size} findings: everything ${median(result.show.finder).toFixed(1)} ms vs floor ${median(result.show.floor).toFixed(1)} ms ` +
        `(${median(result.show.floorRows).toFixed(1)} ms with the rows' texts), new reply ${median(result.reply.finder).toFixed(1)} ms vs ${median(result.reply.floor).toFixed(1)} ms ` +
        `(${median(result.reply.floorText).toFixed(1)} ms from the text), ` +
        `switch ${median(result.cycle.finder).toFixed(1)} ms vs ${median(result.cycle.floor).toFixed(1)} ms, ${median(result.drawn.map((d) => d.count))} rows drawn\n`,
    );
    return result;
  } finally {
    await app.close();
  }
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function report(rows, load) {
  const ms = (xs) => (xs.length === 0 ? "-" : `${median(xs).toFixed(1)} / ${p95(xs).toFixed(1)}`);
  const ratio = (xs) => (xs.length === 0 ? "-" : median(xs).toFixed(2));
  const lines = [
    `Mail finder benchmark in the program's web view: ${SAMPLES} alternated samples per case and launch, ${ROUNDS} launch(es) per build and size; ms, median / p95`,
    `(machine load average before / after: ${load.before} / ${load.after})`,
  ];
  const header = (title) =>
    lines.push(
      title,
      `  ${"build".padEnd(6)} ${"findings".padEnd(9)} ${"services".padEnd(9)} ${"rows".padEnd(5)} ${"finder".padEnd(13)} ${"floor*".padEnd(13)} ${"ratio".padEnd(6)} ` +
        `${"floor+texts".padEnd(13)} ${"ratio".padEnd(6)} ${"painted".padEnd(13)} floor painted`,
    );
  const line = (r, finder, floor, ratios, floorText, textRatios, painted, floorPainted) =>
    lines.push(
      `  ${r.subject.padEnd(6)} ${String(r.findings).padEnd(9)} ${String(r.services).padEnd(9)} ${String(median(r.drawn.map((d) => d.count))).padEnd(5)} ` +
        `${ms(finder).padEnd(13)} ${ms(floor).padEnd(13)} ${ratio(ratios).padEnd(6)} ${ms(floorText).padEnd(13)} ${ratio(textRatios).padEnd(6)} ` +
        `${ms(painted).padEnd(13)} ${ms(floorPainted)}`,
    );
  header("new reply: from the findings reply's text reaching the page (after a row's \"Done\") until the page is laid out with the new list");
  for (const r of rows) line(r, r.reply.finder, r.reply.floor, r.reply.ratios, r.reply.floorText, r.reply.textRatios, r.reply.finderShown, r.reply.floorShown);
  header('everything: the click on "Everything" (coming from the one-row "Unused for 2+ years") until the page is laid out with the rows');
  for (const r of rows) line(r, r.show.finder, r.show.floor, r.show.ratios, r.show.floorRows, r.show.rowRatios, r.show.finderShown, r.show.floorShown);
  header('switch: each click from one kind to the next and back to "Everything"');
  for (const r of rows) line(r, r.cycle.finder, r.cycle.floor, r.cycle.ratios, [], [], [], []);
  lines.push("page opened: from the sidebar click to the first painted frame with the finder's rows (the whole page, findings fetched already; no floor)");
  for (const r of rows) {
    const later = r.drawn.filter((d) => d.later > 0).length;
    lines.push(`  ${r.subject.padEnd(6)} ${String(r.findings).padEnd(9)} ${ms(r.open)}   (samples where the finder changed the list again in a later frame: ${later} of ${r.drawn.length})`);
  }
  lines.push("* the floor: the same rows (element for element, checked) drawn as one piece of plain markup, their texts worked out beforehand;");
  lines.push("  floor+texts: the same, reading the reply's text (new reply) or the findings (everything) and working out the texts by the same view model");
  lines.push("  in the timed part; neither checks the reply's shape as the page does. ratio: the median of the samples' ratios.");
  lines.push("painted: to the first painted frame showing the rows (whole frames of the display).");
  console.log(lines.join("\n"));
}

const service = await startServiceDouble();
try {
  const before = loadAverage();
  const floor = await floorScript();
  const session = await demoSession(service.url);
  const mailbox = (await session.get("/v1/connections")).mailboxes[0];
  if (!mailbox) throw new Error("the demo has no mailbox");
  // The directory's domains, read through the same bundle as the floor's (outside the page).
  const { DELETION_ENTRIES } = await import(
    `data:text/javascript;base64,${Buffer.from(
      (
        await build({
          stdin: { contents: `export { DELETION_ENTRIES } from "./web/src/pages/connections/deletion_directory.ts";`, resolveDir: root, loader: "ts" },
          bundle: true,
          format: "esm",
          platform: "node",
          write: false,
          logLevel: "error",
        })
      ).outputFiles[0].text,
    ).toString("base64")}`
  );
  const directoryDomains = DELETION_ENTRIES.map((entry) => entry.domains[0]);
  const now = Date.now();
  let services = 0;
  const results = [];
  for (const size of SIZES) {
    const want = size / PER_SERVICE;
    const added = scanFindings(services, want, directoryDomains, now);
    for (let i = 0; i < added.length; i += 2000) {
      await session.post(`/v1/connections/mailboxes/${mailbox.id}/findings`, { scannedAt: new Date(now).toISOString(), findings: added.slice(i, i + 2000) });
    }
    services = want;
    const { findings } = await session.get("/v1/connections/findings");
    const merged = new Map(SUBJECTS.map(([subject]) => [subject, null]));
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? SUBJECTS : [...SUBJECTS].reverse();
      for (const subject of order) {
        const r = await measure(service, size, session, floor, subject, round);
        const into = merged.get(subject[0]);
        if (into === null) merged.set(subject[0], { ...r, subject: subject[0], findings: findings.length, services: new Set(findings.map((f) => f.domain)).size });
        else {
          into.open.push(...r.open);
          into.drawn.push(...r.drawn);
          for (const k of Object.keys(r.show)) into.show[k].push(...r.show[k]);
          for (const k of Object.keys(r.cycle)) into.cycle[k].push(...r.cycle[k]);
          for (const k of Object.keys(r.reply)) into.reply[k].push(...r.reply[k]);
        }
      }
    }
    results.push(...merged.values());
  }
  report(results, { before, after: loadAverage() });
} finally {
  await stop(service.child);
}
