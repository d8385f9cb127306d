// The browser bridge of the real program against a hostile process of the same user: frames that
// announce a mebibyte and send a byte, more connections than the program serves, a peer that
// never reads its replies, one that says hello now and then to keep its connection, and a FIFO
// or a link where a browser's manifest goes.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { bridgeConnections, browse } from "./lib/fake_browser.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";

const MIB = 1024 * 1024;
const MANIFEST = "app.lumarth.bridge.json";

const socketPath = () => join(process.env.XDG_RUNTIME_DIR, "lumarth-bridge.sock");
const header = (length) => {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32LE(length);
  return bytes;
};
const frame = (value) => {
  const payload = Buffer.from(typeof value === "string" ? value : JSON.stringify(value));
  return Buffer.concat([header(payload.length), payload]);
};
const hello = { type: "hello", browser: "chrome", extensionVersion: "1.4.2" };

// The program's own anonymous resident memory (its heap and arenas, where payloads live) in MiB.
// Its web processes are not counted, nor the shared memory the window paints through: a repaint
// can map another screen-sized buffer in at any moment, which says nothing about the bridge.
function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/^RssAnon:\s+(\d+) kB/m)[1]) / 1024;
}

// The least resident memory seen over a short while: what the program holds at rest.
async function restingMiB(pid, ms = 2000) {
  let least = Infinity;
  for (const end = Date.now() + ms; Date.now() < end; ) {
    least = Math.min(least, residentMiB(pid));
    await sleep(100);
  }
  return least;
}

// A raw connection to the program's socket that remembers when the program closed it and what it
// sent back.
function peer() {
  return new Promise((resolve, reject) => {
    const socket = connect(socketPath());
    socket.received = Buffer.alloc(0);
    socket.closedAt = null;
    socket.on("data", (data) => (socket.received = Buffer.concat([socket.received, data])));
    socket.on("close", () => (socket.closedAt ??= Date.now()));
    socket.on("error", () => undefined);
    socket.once("connect", () => resolve(socket));
    socket.once("error", reject);
  });
}

// Opens `count` connections; those the program refuses at once may fail to connect or close.
async function peers(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    try {
      out.push(await peer());
    } catch {
      // refused while the program's queue was full
    }
  }
  return out;
}

// A hello through the native-messaging host, as the extension sends it.
async function helloAnswers(app) {
  const run = await browse([{ send: hello }], app.profile.env);
  return run.replies[0]?.app === "lumarth";
}

async function bridgeUp(app) {
  await app.interfaceReady();
  await waitFor(() => helloAnswers(app), { what: "the bridge to answer", timeout: 30000 });
}

test("announced frames cost only what arrives, a few connections are served, the rest closed, and memory goes back", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await bridgeUp(app);
    const pid = app.pid;
    const resting = await restingMiB(pid);
    const sockets = bridgeConnections(pid, socketPath());

    // 64 peers each announce a mebibyte and send one byte of it.
    const hostile = await peers(64);
    for (const s of hostile) s.write(Buffer.concat([header(MIB), Buffer.from("{")]));
    await sleep(2000);
    const open = hostile.filter((s) => s.closedAt === null);
    assert.ok(open.length <= 16, `${open.length} connections kept open`);
    // The refused connections are closed as they are accepted; on a busy machine that can lag
    // behind the peers seeing it.
    await waitFor(() => bridgeConnections(pid, socketPath()) <= sockets + 16, {
      what: "the refused connections' descriptors to be closed",
      timeout: 10000,
    }).catch(() => assert.fail(`${bridgeConnections(pid, socketPath()) - sockets} sockets more`));
    const announced = residentMiB(pid) - resting;
    assert.ok(announced < 16, `${announced.toFixed(1)} MiB held for payloads that never came`);

    // Those still open now send all but the last byte of their mebibyte.
    await Promise.all(open.map((s) => new Promise((resolve) => s.write(Buffer.alloc(MIB - 2, 0x20), resolve))));
    await sleep(2000);
    const filled = residentMiB(pid) - resting;
    assert.ok(filled < 24, `${filled.toFixed(1)} MiB held for unfinished frames`);

    for (const s of hostile) s.destroy();
    await waitFor(() => residentMiB(pid) - resting < 6, {
      what: "the frames' memory to go back once their connections closed",
      timeout: 20000,
    }).catch(() => assert.fail(`${(residentMiB(pid) - resting).toFixed(1)} MiB still held after the peers left`));
    assert.ok(await helloAnswers(app), "the bridge answers the extension again");
  }),
);

test("a peer that never reads and one that says hello now and then are closed; the bridge goes on", { timeout: 180000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await bridgeUp(app);
    const started = Date.now();

    // Sends empty frames (each answered "invalid") and never reads a reply.
    const deaf = await peer();
    deaf.pause();
    for (let i = 0; i < 20000; i++) deaf.write(header(0));

    // Says hello every 25 s: each wait is shorter than the read time-out, their sum is not.
    const chatty = await peer();
    chatty.write(frame(hello));
    const chattyTimer = setInterval(() => chatty.closedAt === null && chatty.write(frame(hello)), 25000);

    try {
      await waitFor(() => chatty.closedAt !== null, { what: "the chatty peer to be closed", timeout: 70000 });
      const chattyAfter = (chatty.closedAt - started) / 1000;
      assert.ok(chattyAfter < 45, `the chatty peer was closed after ${chattyAfter} s`);
      assert.ok(chatty.received.length > 0, "it was answered meanwhile");
      // Reading now would let the program write again: only once its write time-out is well
      // past is the peer read, and then it must find its connection closed at once.
      await sleep(Math.max(0, started + 40000 - Date.now()));
      deaf.resume();
      await waitFor(() => deaf.closedAt !== null, { what: "the peer that never reads to be closed", timeout: 5000 });
    } finally {
      clearInterval(chattyTimer);
      deaf.destroy();
      chatty.destroy();
    }
    assert.ok(await helloAnswers(app));
  }),
);

test("a FIFO or a link where a manifest goes neither holds up nor redirects the registration", { timeout: 180000 }, (t) => {
  let fifo;
  let link;
  let outside;
  return withApp(
    t,
    {
      settings: settings(),
      prepare: (profile) => {
        const chromium = join(profile.config, "chromium", "NativeMessagingHosts");
        mkdirSync(chromium, { recursive: true });
        fifo = join(chromium, MANIFEST);
        execFileSync("mkfifo", [fifo]);
        const chrome = join(profile.config, "google-chrome", "NativeMessagingHosts");
        mkdirSync(chrome, { recursive: true });
        outside = join(profile.root, "someone-elses.json");
        writeFileSync(outside, "keep me\n");
        link = join(chrome, MANIFEST);
        symlinkSync(outside, link);
      },
    },
    async (app) => {
      await app.interfaceReady();
      await waitFor(async () => (await app.invoke("bridge_status")).value?.registered === true, {
        what: "the manifests to be registered",
        timeout: 30000,
      });
      const registered = app.profile
        .logFiles()
        .flatMap((f) => f.text.trim().split("\n"))
        .map((line) => JSON.parse(line).fields)
        .filter((f) => f.event === "bridge.registered");
      assert.deepEqual(registered, [{ event: "bridge.registered", manifest_written: false, keys_written: 8 }]);
      assert.ok(lstatSync(fifo).isFIFO(), "the FIFO is left as it was");
      assert.equal(readFileSync(outside, "utf8"), "keep me\n", "the link's target is untouched");
      assert.ok(lstatSync(link).isFile(), "the link was replaced by the manifest itself");
      assert.match(readFileSync(link, "utf8"), /"name": "app.lumarth.bridge"/);
    },
  );
});
