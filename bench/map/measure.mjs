// The measuring half of bench/map/run.sh; runs inside the private session that run.sh sets up
// (see there for what is measured and how to read it).
//
// Environment: LUMARTH_BIN (the program, a test build), BENCH_BEFORE (another build to measure in
// the same alternation, optional), BENCH_SIZES, BENCH_RUNS, BENCH_ROUNDS, PAN_FRAMES, BENCH_SHOTS.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { byText, element, signInThroughUi } from "../../tests/e2e/lib/page.mjs";
import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, waitFor } from "../../tests/e2e/lib/process.mjs";
import { DEMO, startServiceDouble } from "../../tests/e2e/lib/service_double.mjs";

process.env.LUMARTH_BIN ??= "build/lumarth";
const SIZES = (process.env.BENCH_SIZES ?? "200 1000 2000").split(/\s+/).filter(Boolean).map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
// Launches per subject and size, alternating the subjects' order from one round to the next.
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 1);
const SHOTS = process.env.BENCH_SHOTS;
const SUBJECTS = [["after", process.env.LUMARTH_BIN]];
if (process.env.BENCH_BEFORE) SUBJECTS.unshift(["today", process.env.BENCH_BEFORE]);
const PAN_FRAMES = Number(process.env.PAN_FRAMES ?? 240);
const CANVAS = '[aria-label="Identity graph"]';

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, p50: at(0.5), p95: at(0.95), min: s[0], max: s.at(-1) };
};

async function control(url, path, body) {
  const response = await fetch(url + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json();
}

// Opens "/graph" from another page through the sidebar and times it to the first painted frame
// with every node on the canvas; answers that and the layout measure the visit left.
const OPEN_GRAPH = `
  const [nodes, done] = arguments;
  const before = performance.getEntriesByName("lumarth:graph-layout").length;
  const t0 = performance.now();
  document.querySelector('nav a[href="#/graph"]').click();
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  (async () => {
    for (;;) {
      await frame();
      const drawn = document.querySelectorAll('${CANVAS} .lm-graph__node').length;
      if (drawn >= nodes) break;
      if (performance.now() - t0 > 120000) throw new Error("the canvas showed " + drawn + " of " + nodes);
    }
    // That frame is painted once the next one starts.
    await frame();
    const drawnMs = performance.now() - t0;
    const layouts = performance.getEntriesByName("lumarth:graph-layout").slice(before);
    return { drawnMs, layouts: layouts.map((m) => ({ ms: m.duration, nodes: m.detail?.nodes })) };
  })().then(done, (e) => done({ error: String(e) }));`;

// The finished canvas out of the document and back in, to the first frame painted after.
const STILL_DRAW = `
  const [done] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  (async () => {
    const svg = document.querySelector('${CANVAS} svg');
    const parent = svg.parentNode;
    const next = svg.nextSibling;
    const xs = [];
    for (let i = 0; i < 5; i++) {
      parent.removeChild(svg);
      await frame();
      await frame();
      const t0 = performance.now();
      parent.insertBefore(svg, next);
      await frame();
      await frame();
      xs.push(performance.now() - t0);
    }
    return xs;
  })().then(done, (e) => done({ error: String(e) }));`;

// Intervals between animation frames while dragging the canvas ("pan"), while turning the wheel
// over it ("zoom"), or with nothing moving ("still"); and how the drawing ended up transformed.
const FRAMES = `
  const [count, motion, done] = arguments;
  const svg = document.querySelector('${CANVAS} svg');
  const box = svg.getBoundingClientRect();
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const mouse = (type, target, x, y) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, button: 0,
      buttons: type === "mouseup" ? 0 : 1, clientX: x, clientY: y }));
  const wheel = (deltaY) =>
    svg.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, view: window,
      clientX: cx, clientY: cy, deltaY, deltaMode: 0 }));
  let dot = null;
  if (motion === "nudge") {
    dot = document.createElement("div");
    dot.style.cssText = "position:fixed;left:8px;bottom:8px;width:8px;height:8px;background:#888;will-change:transform;z-index:9";
    document.body.appendChild(dot);
  }
  (async () => {
    // Whatever the last gesture left to do (the drawing drawn anew where it ended, its picture
    // painted again a quarter of a second later) is done before the count starts: a pause, then
    // two frames in a row at the display's pace.
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => setTimeout(r, 400));
    let calm = 0;
    let last = await frame();
    const settleStart = last;
    while (calm < 2 && last - settleStart < 3000) {
      const t = await frame();
      calm = t - last < 25 ? calm + 1 : 0;
      last = t;
    }
    if (motion === "pan") mouse("mousedown", svg, cx, cy);
    const times = [];
    let x = cx;
    let step = 4;
    let notch = -25;
    await new Promise((resolve) => {
      const tick = (t) => {
        times.push(t);
        if (times.length > count) return resolve();
        if (motion === "pan") {
          if (Math.abs(x + step - cx) > 200) step = -step;
          x += step;
          mouse("mousemove", window, x, cy + (x - cx) / 4);
        } else if (motion === "nudge") {
          dot.style.transform = "translateX(" + (times.length % 40) + "px)";
        } else if (motion === "zoom") {
          // In by about 3.5% a frame for 30 frames, then out again (up to about 2.8 times).
          if (times.length % 30 === 0) notch = -notch;
          wheel(notch);
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    if (motion === "pan") mouse("mouseup", window, x, cy);
    dot?.remove();
    // The drawing is drawn anew where the gesture left it once the gesture ends (for the wheel,
    // a moment after the last turn).
    if (motion === "zoom") await new Promise((resolve) => setTimeout(resolve, 300));
    const moved = svg.querySelector("g").getAttribute("transform") ?? "";
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    return { gaps, moved };
  })().then(done, (e) => done({ error: String(e) }));`;

// A drag half done (the pointer still down), or let go where it is.
const DRAG = `
  const [phase, done] = arguments;
  const svg = document.querySelector('${CANVAS} svg');
  const box = svg.getBoundingClientRect();
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const mouse = (type, target, x, y) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, button: 0,
      buttons: type === "mouseup" ? 0 : 1, clientX: x, clientY: y }));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  (async () => {
    if (phase === "down") {
      mouse("mousedown", svg, cx, cy);
      for (let i = 1; i <= 20; i++) {
        mouse("mousemove", window, cx + 6 * i, cy + 3 * i);
        await frame();
      }
    } else {
      mouse("mouseup", window, cx + 120, cy + 60);
    }
    await frame();
    await frame();
    return true;
  })().then(done, (e) => done({ error: String(e) }));`;

async function shot(app, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}

async function runAsync(app, script, args, timeout = 300000) {
  await app.session.setScriptTimeout(timeout);
  const result = await app.session.executeAsync(script, args, timeout + 20000);
  if (result?.error) throw new Error(result.error);
  return result;
}

async function measureSize(service, size, generated, [subject, binary], round) {
  process.env.LUMARTH_BIN = binary;
  const app = await launch({ label: `bench-map-${size}-${subject}`, settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) });
  try {
    await app.interfaceReady();
    // The keyring of the session keeps the sign-in of an earlier size's launch.
    const heading = await waitFor(
      () => app.session.execute('return document.querySelector("h1")?.textContent ?? null;'),
      { what: "a first screen", timeout: 120000 },
    );
    if (heading === "Sign in") await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview", { timeout: 180000 });
    const shots = round === 0 ? `${subject}-${size}` : null;
    if (shots) {
      await waitFor(
        () => app.session.execute('return document.querySelector(\'.lm-skeleton, [aria-busy="true"]\') === null;'),
        { what: "the overview to settle", timeout: 120000 },
      );
      await shot(app, `${shots}-overview`);
    }
    const result = { size, edges: generated.edges, layouts: [], drawn: [], still: [], pan: [], zoom: [], idle: [], nudge: [], ratios: [], zoomRatios: [] };
    for (let run = 0; run < RUNS; run++) {
      // Away and back: each visit mounts a new canvas, which lays the graph out again.
      await (await element(app, 'nav a[href="#/settings"]')).click();
      await byText(app, "main h1", "Settings");
      const visit = await runAsync(app, OPEN_GRAPH, [size]);
      const layout = visit.layouts.at(-1);
      if (!layout || layout.nodes !== size) throw new Error(`no layout of ${size} nodes: ${JSON.stringify(visit.layouts)}`);
      result.layouts.push(layout.ms);
      result.drawn.push(visit.drawnMs);
      await waitFor(
        () => app.session.execute('return document.querySelector(\'.lm-skeleton, [aria-busy="true"]\') === null;'),
        { what: "the graph page to settle", timeout: 120000 },
      );
      if (shots && run === 0) {
        await shot(app, `${shots}-graph-still`);
        await runAsync(app, DRAG, ["down"]);
        await shot(app, `${shots}-graph-panning`);
        await runAsync(app, DRAG, ["up"]);
        await shot(app, `${shots}-graph-after-pan`);
      }
      result.still.push(...(await runAsync(app, STILL_DRAW, [])));
      // Pan frames against the floor (any motion: a small square moved by a transform each frame)
      // in pairs, in alternating order from visit to visit; the still frames beside them.
      let pan;
      let nudge;
      if (run % 2 === 0) {
        nudge = await runAsync(app, FRAMES, [PAN_FRAMES, "nudge"]);
        pan = await runAsync(app, FRAMES, [PAN_FRAMES, "pan"]);
      } else {
        pan = await runAsync(app, FRAMES, [PAN_FRAMES, "pan"]);
        nudge = await runAsync(app, FRAMES, [PAN_FRAMES, "nudge"]);
      }
      if (!pan.moved) throw new Error("the drag did not pan the canvas");
      result.pan.push(...pan.gaps);
      result.nudge.push(...nudge.gaps);
      result.ratios.push(stats(pan.gaps).p50 / stats(nudge.gaps).p50);
      const idle = await runAsync(app, FRAMES, [PAN_FRAMES, "still"]);
      result.idle.push(...idle.gaps);
      const zoom = await runAsync(app, FRAMES, [PAN_FRAMES, "zoom"]);
      if (!zoom.moved.includes("scale")) throw new Error("the wheel did not zoom the canvas");
      result.zoom.push(...zoom.gaps);
      result.zoomRatios.push(stats(zoom.gaps).p50 / stats(nudge.gaps).p50);
      process.stderr.write(
        `${subject}, ${size} nodes, run ${run + 1}/${RUNS}: layout ${layout.ms.toFixed(0)} ms, page drawn ${visit.drawnMs.toFixed(0)} ms, ` +
          `pan p50 ${stats(pan.gaps).p50.toFixed(1)} ms, zoom p50 ${stats(zoom.gaps).p50.toFixed(1)} ms\n`,
      );
    }
    return result;
  } finally {
    await app.close();
  }
}

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function report(results, load) {
  const ms = (s, digits = 0) => `${s.p50.toFixed(digits)} / ${s.p95.toFixed(digits)}`;
  const lines = [];
  lines.push(`Map benchmark: ${RUNS} visits of /graph per launch, ${ROUNDS} launch(es) per subject and size; ms, median / p95`);
  lines.push(`(machine load average before / after: ${load.before} / ${load.after})`);
  lines.push(
    `  ${"build".padEnd(6)} ${"nodes".padEnd(6)} ${"edges".padEnd(6)} ${"layout".padEnd(12)} ${"page drawn".padEnd(12)} ${"still draw".padEnd(12)} ` +
      `${"pan frame".padEnd(13)} ${"any motion*".padEnd(13)} ${"pan ratio".padEnd(22)} ${"zoom frame".padEnd(13)} ${"zoom ratio".padEnd(11)} ${"still frame".padEnd(13)} pan fps`,
  );
  for (const r of results) {
    const pan = stats(r.pan);
    lines.push(
      `  ${r.subject.padEnd(6)} ${String(r.size).padEnd(6)} ${String(r.edges).padEnd(6)} ${ms(stats(r.layouts)).padEnd(12)} ${ms(stats(r.drawn)).padEnd(12)} ` +
        `${ms(stats(r.still)).padEnd(12)} ${ms(pan, 1).padEnd(13)} ${ms(stats(r.nudge), 1).padEnd(13)} ` +
        `${`${stats(r.ratios).p50.toFixed(2)} (${r.ratios.map((x) => x.toFixed(1)).join(" ")})`.padEnd(22)} ${ms(stats(r.zoom), 1).padEnd(13)} ` +
        `${stats(r.zoomRatios).p50.toFixed(2).padEnd(11)} ${ms(stats(r.idle), 1).padEnd(13)} ${(1000 / pan.p50).toFixed(0)}`,
    );
  }
  lines.push("  * the floor: frame intervals while an 8-pixel square moves by a CSS transform every frame (what any movement costs this web view),");
  lines.push("    measured in pairs with the pan; pan ratio: the median of the visits' ratios of the medians (each visit's in brackets); zoom ratio alike");
  lines.push("  still draw: the finished canvas put back into the page, to its first painted frame; still frame: the display's pace with nothing moving");
  console.log(lines.join("\n"));
}

const service = await startServiceDouble();
try {
  const before = loadAverage();
  const results = [];
  for (const size of SIZES) {
    const generated = await control(service.url, "/__double/graph/generated", { email: DEMO.email, nodes: size });
    const merged = new Map(SUBJECTS.map(([subject]) => [subject, null]));
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? SUBJECTS : [...SUBJECTS].reverse();
      for (const subject of order) {
        const r = await measureSize(service, size, generated, subject, round);
        const into = merged.get(subject[0]);
        if (into === null) merged.set(subject[0], { ...r, subject: subject[0] });
        else for (const k of ["layouts", "drawn", "still", "pan", "zoom", "idle", "nudge", "ratios", "zoomRatios"]) into[k].push(...r[k]);
      }
    }
    results.push(...merged.values());
  }
  report(results, { before, after: loadAverage() });
} finally {
  await stop(service.child);
}
