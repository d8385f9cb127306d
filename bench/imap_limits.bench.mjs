// How the real program holds up against mail servers that flood or never finish: for each
// misbehaviour of the scripted server (tests/support/scripted_imap.py), the four commands that
// talk IMAP run at once against one mailbox (a list, a read, a check, a new connection), each with
// its own time-out (90, 180, 900 and 120 s). Reported per command: how long it took against its
// time-out, its answer; per round: the program's largest resident memory above idle. Before the
// rounds, the same mailbox (200 000 messages) is checked and listed while it behaves.
//
//   bash bench/imap_limits.sh            (after `make build`; about 35 minutes, mostly waiting)
//   IMAP_LIMITS_ROUNDS=drip bash bench/imap_limits.sh     (some rounds only)

import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { test } from "node:test";

import { mailConnect } from "../tests/e2e/lib/mail_servers.mjs";
import { settings, withApp } from "../tests/e2e/lib/program.mjs";
import { stop } from "../tests/e2e/lib/process.mjs";
import { startScriptedImap } from "../tests/e2e/lib/scripted_imap.mjs";
import { PLAIN, startServiceDouble } from "../tests/e2e/lib/service_double.mjs";

const ROUNDS = (process.env.IMAP_LIMITS_ROUNDS || "drip,flood-search,endless-search,flood-fetch").split(",");
let service;
let imap;

test.before(async () => {
  service = await startServiceDouble();
  imap = await startScriptedImap({ messages: 200000 });
  process.env.SSL_CERT_FILE = imap.caFile;
});
test.after(async () => {
  delete process.env.SSL_CERT_FILE;
  if (imap) await imap.stop();
  if (service) await stop(service.child);
});

function status(pid, name) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, "m"))[1]) * 1024;
}
const rss = (pid) => status(pid, "VmRSS");

const mib = (bytes) => (bytes / 1048576).toFixed(1);

// Runs the page script `script` (it starts its work and leaves its answer, as JSON text, in
// window.__limitsAnswer) and waits for the answer by asking for it each second: one driver call
// for a whole round would outlast the HTTP client's own limit on waiting for a reply. The largest
// resident memory of the program meanwhile is its peak (VmHWM, reset first), and, as a check, the
// largest of samples taken every 100 ms.
async function sampled(app, script, args, timeout) {
  writeFileSync(`/proc/${app.pid}/clear_refs`, "5");
  let most = rss(app.pid);
  const timer = setInterval(() => {
    try {
      most = Math.max(most, rss(app.pid));
    } catch {}
  }, 100);
  try {
    await app.session.execute(`window.__limitsAnswer = undefined; ${script}`, args);
    const until = Date.now() + timeout;
    for (;;) {
      const answer = await app.session.execute("return window.__limitsAnswer ?? null;");
      if (answer !== null) return { answer: JSON.parse(answer), most: Math.max(most, status(app.pid, "VmHWM")) };
      if (Date.now() > until) throw new Error(`no answer within ${timeout} ms`);
      await new Promise((r) => setTimeout(r, 1000));
    }
  } finally {
    clearInterval(timer);
  }
}

// Every command at once, each timed in the page from its call to its answer.
const ALL_AT_ONCE = `
  const [calls] = arguments;
  const results = {};
  Promise.all(calls.map(([name, cmd, args]) => {
    const started = performance.now();
    let progress;
    if (cmd === "mail_connect") progress = window.__lumarth_ipc.channel(() => {});
    return window.__lumarth_ipc.invoke(cmd, progress ? { ...args, progress } : args).then(
      (value) => { results[name] = { seconds: (performance.now() - started) / 1000, ok: true }; },
      (error) => { results[name] = { seconds: (performance.now() - started) / 1000, ok: false,
                                     code: error && error.code }; });
  })).then(() => { window.__limitsAnswer = JSON.stringify(results); });`;

test("commands against servers that flood or never finish", { timeout: 4 * 3600 * 1000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url }) }, async (app) => {
    await app.interfaceReady();
    assert.equal((await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password })).ok, true);
    const input = {
      provider: "imap", address: "limits@scripted.test", method: "app_password",
      password: imap.password, host: "127.0.0.1", port: imap.port,
    };
    const connected = await mailConnect(app, input);
    assert.equal(connected.ok, true, JSON.stringify(connected));
    const id = connected.value.id;
    await new Promise((r) => setTimeout(r, 2000));
    const idle = rss(app.pid);
    t.diagnostic(`idle: ${mib(idle)} MiB resident`);

    // Behaving: the 200 000-message mailbox checked (its newest 5000 headers), then listed.
    const behaved = await sampled(app, ALL_AT_ONCE, [[["check", "mail_scan", { mailboxId: id }]]], 900000);
    const listed = await sampled(app, ALL_AT_ONCE,
      [[["list", "mail_inbox_list", { mailboxId: id, beforeUid: null, limit: 50 }]]], 900000);
    t.diagnostic(`200 000 messages: check ${JSON.stringify(behaved.answer.check)}, ` +
      `${mib(behaved.most - idle)} MiB above idle at most; list ${JSON.stringify(listed.answer.list)}, ` +
      `${mib(listed.most - idle)} MiB above idle at most`);

    let round = 0;
    for (const mode of ROUNDS) {
      round += 1;
      imap.misbehave(mode);
      const before = rss(app.pid);
      const calls = [
        ["list (90 s)", "mail_inbox_list", { mailboxId: id, beforeUid: null, limit: 40 + round }],
        ["read (180 s)", "mail_inbox_read", { mailboxId: id, uid: 299000 + round }],
        ["check (900 s)", "mail_scan", { mailboxId: id }],
        ["connect (120 s)", "mail_connect", { input: { ...input, address: `limits${round}@scripted.test` } }],
      ];
      const { answer, most } = await sampled(app, ALL_AT_ONCE, [calls], 1200000);
      imap.misbehave("none");
      for (const [name] of calls) {
        const r = answer[name];
        t.diagnostic(`${mode}: ${name}: ${r.seconds.toFixed(1)} s, ${r.ok ? "ok" : r.code}`);
      }
      t.diagnostic(`${mode}: at most ${mib(most - idle)} MiB above idle (${mib(most - before)} above the round's start)`);
      await new Promise((r) => setTimeout(r, 3000));
    }
  }),
);
