// The content security policy that the program serves with its interface: script that did not
// come from the program's own files does not run, and the page cannot reach any other origin.
// The script here is injected through the driver, as a flaw in the interface could let it be.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";

// Collects the policy's violation reports from now on into window.__violations.
const WATCH_VIOLATIONS = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
  });`;

test("script that is not one of the program's files does not run", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();
    await app.session.execute(WATCH_VIOLATIONS);
    const result = await app.session.executeAsync(`
      const done = arguments[0];
      window.__ran = [];
      const inline = document.createElement("script");
      inline.textContent = "window.__ran.push('inline script');";
      document.head.append(inline);

      const handler = document.createElement("div");
      handler.setAttribute("onclick", "window.__ran.push('event handler attribute')");
      document.body.append(handler);
      handler.click();

      const link = document.createElement("a");
      link.href = "javascript:window.__ran.push('javascript: link')";
      document.body.append(link);
      link.click();

      let evalResult = "not run";
      try { evalResult = eval("window.__ran.push('eval'), 'ran'"); } catch (e) { evalResult = e.name; }
      let fnResult = "not run";
      try { fnResult = new Function("window.__ran.push('Function'); return 'ran'")(); } catch (e) { fnResult = e.name; }

      // Reports arrive as tasks of their own; wait for one per attempt (bounded).
      const started = Date.now();
      (function poll() {
        if (window.__violations.length >= 5 || Date.now() - started > 10000) {
          done({ ran: window.__ran, evalResult, fnResult, violations: window.__violations });
        } else {
          setTimeout(poll, 20);
        }
      })();`);

    assert.deepEqual(result.ran, [], `ran: ${JSON.stringify(result.ran)}`);
    assert.equal(result.evalResult, "EvalError");
    assert.equal(result.fnResult, "EvalError");
    // Blocked by the policy, not by accident: each attempt was reported against script-src.
    // Blocked by the policy, not by accident: each attempt was reported against it.
    assert.deepEqual(
      result.violations.map((v) => `${v.directive} ${v.blocked}`).sort(),
      [
        "script-src eval", // eval
        "script-src eval", // new Function
        "script-src-attr inline", // onclick attribute
        "script-src-elem inline", // inline <script>
        "script-src-elem inline", // javascript: link
      ],
    );
  }),
);

test("the page reaches no other origin: requests are blocked before they leave", { timeout: 120000 }, async (t) => {
  // A server that would answer anything, CORS included, and writes down every request it sees.
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "access-control-allow-origin": "*", "content-type": "text/plain" });
    res.end("reached");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  try {
    await withApp(t, { settings: settings() }, async (app) => {
      await app.interfaceReady();
      await app.session.execute(WATCH_VIOLATIONS);
      // Each way a page loads something, with the directive expected to stop it.
      const attempts = [
        ["fetch", "connect-src"],
        ["xhr", "connect-src"],
        ["websocket", "connect-src"],
        ["beacon", "connect-src"],
        ["script", "script-src-elem"],
        ["style", "style-src-elem"],
        ["img", "img-src"],
        ["iframe", "frame-src"],
        ["form", "form-action"],
      ];
      const result = await app.session.executeAsync(
        `const [origin, kinds, done] = arguments;
         const fetchOutcome = {};
         for (const kind of kinds) {
           const url = origin + "/" + kind;
           try {
             switch (kind) {
               case "fetch":
                 fetchOutcome.fetch = "pending";
                 fetch(url).then(() => (fetchOutcome.fetch = "answered"), (e) => (fetchOutcome.fetch = e.name));
                 break;
               case "xhr": { const x = new XMLHttpRequest(); x.open("GET", url); x.send(); break; }
               case "websocket": new WebSocket(url.replace("http", "ws")); break;
               case "beacon": navigator.sendBeacon(url, "x"); break;
               case "script": { const s = document.createElement("script"); s.src = url; document.head.append(s); break; }
               case "style": { const l = document.createElement("link"); l.rel = "stylesheet"; l.href = url; document.head.append(l); break; }
               case "img": { const i = new Image(); i.src = url; document.body.append(i); break; }
               case "iframe": { const f = document.createElement("iframe"); f.src = url; document.body.append(f); break; }
               case "form": {
                 const f = document.createElement("form");
                 f.method = "post"; f.action = url;
                 document.body.append(f);
                 f.submit();
                 break;
               }
             }
           } catch (e) {
             // Some are refused synchronously (a WebSocket throws); the report still comes.
           }
         }
         const started = Date.now();
         (function poll() {
           const complete = window.__violations.length >= kinds.length && fetchOutcome.fetch !== "pending";
           if (complete || Date.now() - started > 15000) {
             done({ violations: window.__violations, fetch: fetchOutcome.fetch });
           } else {
             setTimeout(poll, 50);
           }
         })();`,
        [origin, attempts.map(([kind]) => kind)],
      );

      assert.equal(result.fetch, "TypeError", "the cross-origin fetch was answered");
      // One report per attempt, each against the directive meant for it (a frame's report
      // carries only the origin, so reports are matched by directive, not by address).
      const reports = JSON.stringify(result.violations);
      assert.deepEqual(
        result.violations.map((v) => v.directive).sort(),
        attempts.map(([, directive]) => directive).sort(),
        reports,
      );
      const host = origin.replace("http://", "");
      assert.ok(result.violations.every((v) => v.blocked.includes(host)), reports);
      // The page is still the interface: nothing navigated it away.
      assert.equal(await app.session.url(), "lumarth://localhost/index.html");
    });
    assert.deepEqual(seen, [], "requests reached the server");
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
