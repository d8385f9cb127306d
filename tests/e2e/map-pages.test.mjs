// The map pages in the real program against the real service double, as the demo user: the
// identity graph draws one button per active item and "This is mine" confirms a found item in the
// service; a drag pans the drawing, showing a painted picture of it meanwhile; a chip on the
// exposure paths page opens the simulator with that fix selected and the score the interface's
// own model gives for it; a toggle on the split page sends the whole list of separations. None of
// the pages raises a report of the content security policy, and axe-core finds nothing serious or
// critical on any of them. With the longest labels, every label lies inside its canvas.

import assert from "node:assert/strict";
import { test } from "node:test";

import { model_simulation, simulated_dial_name } from "../../web/e2e/lib/node_model.mjs";
import { runAxe } from "./lib/axe.mjs";
import { byText, element, policyViolations, screenshot, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { stop, waitFor } from "./lib/process.mjs";
import { DEMO, httpSession, startServiceDouble } from "./lib/service_double.mjs";
import { brokenWords } from "./lib/words.mjs";
import { asPageReads, route } from "./lib/web_contract.mjs";

let service;
let reader;
test.before(async () => {
  service = await startServiceDouble();
  reader = await httpSession(service.url, DEMO);
});
test.after(async () => {
  if (service) await stop(service.child);
});

// The graph as the pages read it, from the same double.
async function serviceGraph() {
  const graphRoute = await route("graph.get");
  return asPageReads("graph.get", await reader.get(graphRoute.path));
}

async function control(method, path) {
  const response = await fetch(service.url + path, { method, signal: AbortSignal.timeout(15000) });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
  return response.json();
}

// Whatever the page shows once nothing on it is loading or moving any more.
function settled(app, what) {
  return waitFor(
    () =>
      app.session.execute(
        `return document.querySelector('.lm-skeleton, [aria-busy="true"]') === null &&
           document.getAnimations().every((a) => a.playState !== "running");`,
      ),
    { what, timeout: 30000 },
  );
}

// Through the sidebar, as a user goes there.
async function openPage(app, path, heading) {
  await (await element(app, `nav a[href="#/${path}"]`)).click();
  await byText(app, "main h1", heading);
  await settled(app, `the ${heading} page to finish loading`);
}

// No report of the policy since sign-in, and nothing serious or critical for axe on the page.
async function cleanPage(app) {
  assert.deepEqual(await policyViolations(app), []);
  const axe = await runAxe(app);
  assert.ok(axe.passed > 0, "axe checked nothing on the page");
  const serious = axe.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(serious, [], JSON.stringify(serious, null, 2));
  assert.deepEqual(await policyViolations(app), []);
}

test("the map pages against the demo account", { timeout: 900000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");

    await t.test("/graph: one button per active item; “This is mine” confirms a found one", async () => {
      await openPage(app, "graph", "Identity graph");
      const graph = await serviceGraph();
      const active = graph.nodes.filter((node) => node.verification !== "dismissed");
      const buttons = await app.session.execute(
        `return [...document.querySelectorAll('[role="group"][aria-label="Identity graph"] [role="button"]')]
           .map((b) => b.getAttribute("data-id") ?? b.closest("[data-id]")?.getAttribute("data-id"));`,
      );
      assert.deepEqual([...buttons].sort(), active.map((node) => node.id).sort());

      const found = active.find((node) => node.verification === "discovered");
      assert.ok(found, "the demo graph has no found item to confirm");
      // The disc: WebDriver takes an SVG group as a place to click only through what it draws.
      await (await element(app, `[role="group"][aria-label="Identity graph"] [data-id="${found.id}"] circle`)).click();
      await byText(app, 'aside[aria-label="Selected item"] h2', found.label);
      await screenshot(app, "graph-inspector");
      await (await byText(app, 'aside[aria-label="Selected item"] button', "This is mine")).click();
      await waitFor(
        async () =>
          (await serviceGraph()).nodes.find((node) => node.id === found.id)?.verification === "confirmed_by_user",
        { what: `${found.label} confirmed in the service` },
      );
      // The page refreshes the graph: the item is no longer asked about, and it is drawn solid.
      await byText(app, 'aside[aria-label="Selected item"] dd', "Confirmed as yours");
      const name = await app.session.execute(
        `return document.querySelector('[data-id="${found.id}"] [aria-label], [data-id="${found.id}"][aria-label]')?.getAttribute("aria-label");`,
      );
      assert.ok(!name.endsWith(", unverified"), name);
      await cleanPage(app);

      // Dragging the canvas moves the whole drawing with the pointer; "Reset view" puts it back.
      const layer = `document.querySelector('[aria-label="Identity graph"] svg > g').getAttribute("transform")`;
      const panned = await app.session.execute(`
        const svg = document.querySelector('[aria-label="Identity graph"] svg');
        const box = svg.getBoundingClientRect();
        const mouse = (type, target, x, y) =>
          target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, button: 0,
            buttons: type === "mouseup" ? 0 : 1, clientX: box.left + x, clientY: box.top + y }));
        mouse("mousedown", svg, 20, 20);
        mouse("mousemove", window, 50, 35);
        mouse("mousemove", window, 80, 50);
        // Mid-drag a bitmap picture of the drawing stands in for it.
        const canvas = document.querySelector('[aria-label="Identity graph"]');
        const picture = canvas.querySelector(".lm-graph__picture");
        const pixels = picture.getContext("2d").getImageData(0, 0, picture.width, picture.height).data;
        let painted = 0;
        for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) painted += 1;
        const during = { pictured: canvas.classList.contains("lm-graph--pictured"), painted,
          svgHidden: getComputedStyle(svg).visibility === "hidden" };
        mouse("mouseup", window, 80, 50);
        return { transform: ${layer}, during, after: canvas.classList.contains("lm-graph--pictured") };`);
      assert.deepEqual({ ...panned.during, painted: panned.during.painted > 1000 }, { pictured: true, painted: true, svgHidden: true });
      assert.equal(panned.after, false);
      const [x, y] = /^translate\(([-\d.e]+),([-\d.e]+)\) scale\(1\)$/.exec(panned.transform ?? "")?.slice(1).map(Number) ?? [];
      assert.ok(x > 0 && y > 0 && Math.abs(x / y - 2) < 0.01, panned.transform);
      await (await byText(app, '[aria-label="Identity graph"] button', "Reset view")).click();
      await waitFor(() => app.session.execute(`return ${layer} === "translate(0,0) scale(1)";`), {
        what: "the drawing back in place",
      });
    });

    await t.test("/paths: a chip opens /fixes with the model's simulated score for that fix", async () => {
      await openPage(app, "paths", "Exposure paths");
      await element(app, "a.lm-paths__chip");
      await screenshot(app, "paths");
      await cleanPage(app);
      // The first chip whose fix moves the score by a whole point, so the dial shows a simulated
      // score beside the current one.
      const graph = await serviceGraph();
      const hrefs = await app.session.execute(
        'return [...document.querySelectorAll("a.lm-paths__chip")].map((a) => a.getAttribute("href"));',
      );
      let fixId;
      let expected;
      for (const href of hrefs) {
        const id = decodeURIComponent(href.match(/[?&]select=([^&]*)/)[1]);
        const simulation = await model_simulation(graph, [id]);
        assert.deepEqual(simulation.selected, [id], `the chip's fix ${id} is not among the ranked ones`);
        if (Math.round(simulation.after) < Math.round(simulation.before)) {
          fixId = id;
          expected = simulation;
          break;
        }
      }
      assert.ok(fixId, "no chip's fix changes the score");
      await (await element(app, `a.lm-paths__chip[href="${hrefs.find((h) => h.endsWith(`=${encodeURIComponent(fixId)}`))}"]`)).click();
      await byText(app, "main h1", "Fixes and simulator");
      assert.equal(await app.session.execute("return location.hash;"), `#/fixes?select=${encodeURIComponent(fixId)}`);
      await waitFor(
        () =>
          app.session.execute(
            `return [...document.querySelectorAll('.lm-fixes__simulator svg.lm-dial[role="img"]')].map((e) => e.getAttribute("aria-label"));`,
          ).then((names) => names.length === 1 && names[0] === simulated_dial_name(expected.before, expected.after)),
        { what: `the simulator to read "${simulated_dial_name(expected.before, expected.after)}"` },
      );
      const checked = await app.session.execute(
        'return [...document.querySelectorAll(".lm-fixes__row input:checked")].length;',
      );
      assert.equal(checked, 1);
      await settled(app, "the simulator to settle");
      await screenshot(app, "fixes");
      await cleanPage(app);
    });

    await t.test("/split: a toggle sends the full list of separations", async () => {
      await openPage(app, "split", "Split");
      const before = await serviceGraph();
      assert.ok(before.groups.length >= 2 && before.separations.length >= 1, "the demo graph has too few groups");
      // A pair the seed keeps separate, and another: the toggle on one must keep the other's rule.
      const [a, b] = before.groups;
      const pairName = `${a.name} and ${b.name}`;
      await control("DELETE", "/__double/requests");
      await screenshot(app, "split");
      await (
        await element(app, `[role="radiogroup"][aria-label="${pairName}"] [role="radio"]:not([aria-checked="true"])`)
      ).click();
      const current = before.separations.find(
        (s) => (s.a === a.id && s.b === b.id) || (s.a === b.id && s.b === a.id),
      )?.intent ?? "keep_separate";
      const next = current === "keep_separate" ? "linking_ok" : "keep_separate";
      const { requests } = await waitFor(
        () =>
          control("GET", "/__double/requests?route=groups.separations.set").then((log) => log.requests.length > 0 && log),
        { what: "the separations to be sent" },
      );
      assert.equal(requests.length, 1);
      const others = before.separations.filter(
        (s) => !((s.a === a.id && s.b === b.id) || (s.a === b.id && s.b === a.id)),
      );
      assert.ok(others.length > 0, "no other pair's rule to keep");
      assert.deepEqual(requests[0].body, { rules: [...others, { a: a.id, b: b.id, intent: next }] });
      await waitFor(
        () =>
          app.session.execute(
            `return document.querySelector('[role="radiogroup"][aria-label="${pairName}"] [aria-checked="true"]')?.textContent.trim();`,
          ).then((text) => text === (next === "linking_ok" ? "Linking is fine" : "Keep separate")),
        { what: "the toggle to hold the new choice" },
      );
      await settled(app, "the split page to settle");
      await screenshot(app, "split-after");
      await cleanPage(app);
    });
  }),
);

// Every label drawn, as WebKit lays it out, lies inside the canvas that shows it: the labels of the
// outermost items are the ones the canvas's edge would cut. The double answers every readable text
// with 40 characters here, so every label is as long as a label gets (22 characters).
async function labelsOutside(app, canvas) {
  return app.session.execute(
    `const canvas = document.querySelector(arguments[0]);
     const edge = (canvas.querySelector(".lm-graph__clip") ?? canvas).getBoundingClientRect();
     return [...canvas.querySelectorAll(".lm-graph__label")]
       .map((label) => ({ text: label.textContent, box: label.getBoundingClientRect() }))
       .filter(({ box }) => box.left < edge.left - 0.5 || box.right > edge.right + 0.5 || box.top < edge.top - 0.5 || box.bottom > edge.bottom + 0.5)
       .map(({ text, box }) => text + " at " + Math.round(box.left) + ".." + Math.round(box.right) + " in " + Math.round(edge.left) + ".." + Math.round(edge.right));`,
    [canvas],
  );
}

test("graph labels stay inside the canvas: overview, graph page and simulator", { timeout: 600000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    await control("POST", "/__double/reset");
    await fetch(service.url + "/__double/long-texts", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ length: 40 }),
      signal: AbortSignal.timeout(15000),
    });
    try {
      await app.interfaceReady();
      await signInThroughUi(app, service.url, DEMO);
      await byText(app, "h1", "Overview");
      await settled(app, "the overview to finish loading");
      const preview = '[aria-label="Identity graph preview"]';
      await element(app, `${preview} .lm-graph__label`);
      assert.deepEqual(await labelsOutside(app, preview), []);

      await openPage(app, "graph", "Identity graph");
      const canvas = '[role="group"][aria-label="Identity graph"]';
      await element(app, `${canvas} .lm-graph__label`);
      const lengths = await app.session.execute(
        `return [...document.querySelectorAll(arguments[0] + " .lm-graph__label")].map((l) => [...l.textContent].length);`,
        [canvas],
      );
      assert.ok(lengths.length > 0 && lengths.every((n) => n === 22), `labels of ${lengths.join(", ")} characters`);
      await screenshot(app, "graph-long-labels");
      assert.deepEqual(await labelsOutside(app, canvas), []);
      // With an item selected the inspector takes a column, and the canvas is as narrow as it gets.
      await (await element(app, `${canvas} .lm-graph__node circle`)).click();
      await element(app, 'aside[aria-label="Selected item"] h2');
      await settled(app, "the inspector to open");
      await screenshot(app, "graph-long-labels-inspecting");
      assert.deepEqual(await labelsOutside(app, canvas), []);
      // The item's long name wraps beside the close button, which keeps its word whole.
      assert.deepEqual(await brokenWords(app, 'aside[aria-label="Selected item"] header'), []);

      // The simulator's canvas is narrow: there the outermost labels meet the sides.
      await openPage(app, "fixes", "Fixes and simulator");
      await (await element(app, ".lm-fixes__row input[type=checkbox]")).click();
      const simulated = '[aria-label="Simulated graph"]';
      await element(app, `${simulated} .lm-graph__label`);
      await settled(app, "the simulator to settle");
      await screenshot(app, "fixes-long-labels");
      assert.deepEqual(await labelsOutside(app, simulated), []);
    } finally {
      await fetch(service.url + "/__double/long-texts", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ length: 0 }),
        signal: AbortSignal.timeout(15000),
      });
    }
  }),
);

