// The start benchmark's probe, the same script in the program (its test build, through
// LUMARTH_BENCH_PROBE) and in the floor (bench/shell/floor.c): it runs at the start of the
// document and says, on the wall clock (performance.timeOrigin), when each first screen has been
// painted and takes input:
//   "sign-in <ms>"   the sign-in form's e-mail field, enabled;
//   "overview <ms>"  the overview's figures (the linkability score);
//   "overview-graph <ms>"  the overview's graph preview drawn as well (in the floor's static copy
//                    it comes in the same frame as the figures).
// "Painted and taking input" is the same rule for both: once the element is in the document, the
// next animation frame's callback runs before that frame is painted, and a task queued from it
// runs once the frame is painted and the page's thread is free again, which is when a key press
// would be handled. A hidden window runs no animation frames, so nothing counts before the window
// is shown.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumarthProbe;
  if (!handler || window.top !== window) return;
  const post = (text) => handler.postMessage(text);
  const now = () => performance.timeOrigin + performance.now();
  const targets = [
    ["sign-in", 'form.lm-signin__form input[type="email"]'],
    ["overview", ".lm-overview__score"],
    ["overview-graph", ".lm-overview__panel .lm-graph__nodes"],
  ];
  // Where one start's time went, on the same wall clock: the document, each file fetched over the
  // program's scheme (asked, arrived) and the page's own marks.
  const timeline = () => {
    const at = (ms) => Math.round(performance.timeOrigin + ms);
    const nav = performance.getEntriesByType("navigation")[0];
    const rows = [["origin", Math.round(performance.timeOrigin)]];
    if (nav) {
      rows.push(["doc-arrived", at(nav.responseEnd)], ["doc-interactive", at(nav.domInteractive)]);
      rows.push(["doc-content-loaded", at(nav.domContentLoadedEventEnd)]);
    }
    for (const r of performance.getEntriesByType("resource")) {
      rows.push([`fetch ${r.name.replace(/^.*\//, "")}`, at(r.startTime), at(r.responseEnd)]);
    }
    for (const m of performance.getEntriesByType("mark")) rows.push([`mark ${m.name}`, at(m.startTime)]);
    for (const m of performance.getEntriesByType("measure")) {
      rows.push([`measure ${m.name}`, at(m.startTime), at(m.startTime + m.duration)]);
    }
    return rows;
  };
  const done = new Set();
  let observer;
  const check = () => {
    for (const [name, selector] of targets) {
      if (done.has(name)) continue;
      const element = document.querySelector(selector);
      if (!element || element.disabled) continue;
      done.add(name);
      performance.mark(`probe:${name}-seen`);
      requestAnimationFrame(() =>
        setTimeout(() => {
          performance.mark(`probe:${name}-after-frame`);
          post(`timeline ${name} ${JSON.stringify(timeline())}`);
          post(`${name} ${now().toFixed(1)}`);
        }),
      );
    }
    if (done.size === targets.length && observer) observer.disconnect();
  };
  observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
  check();
})();
