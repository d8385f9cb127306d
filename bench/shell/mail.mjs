// Opening a mail in the program, against its floors, in one run (part "mail" of measure.mjs).
//
// A real dovecot holds copies of two HTML mails, each at 0.5, 2 and 8 MiB: a table-heavy one (the
// inbox benchmark's rows, bench/inbox_read.sh) and a newsletter (the sanitiser benchmark's blocks,
// build/bench/sanitize_bench --newsletter). The program (a test build) is signed in to the service
// double and has the mailbox connected, as a user's would be. Each copy is read once, so every read
// is cold (fetched, rendered, cached) on the IMAP session the program keeps.
//
//   the read: from the page's call of mail_inbox_read through window.__lumarth_ipc to its answer,
//     parsed, in the page, timed there; against the floor, the raw UID FETCH BODY.PEEK[] of the
//     same copy on a signed-in session of its own (build/bench/inbox_read_bench --floor-server: the
//     program's IMAP reader with nothing done to the bytes), timed in that process. Left out of
//     both: the WebDriver call around the timing. Left out of the program's figure: the inbox
//     page's schema check of the record (its calls.ts) and drawing the page around it.
//   the page path alone: the same read once more right after, answered from the program's cache
//     (the record written out, handed over the bridge, parsed in the page); what a cold read
//     costs beyond the fetch and the rendering in the process. With BENCH_MAIL_AGAIN=N, N-1 more
//     back to back in the page: the page path once the memory on its way is in use. The series
//     leaves garbage that the page collects during the steps after it, so the other figures are
//     read from a run without it.
//   the paint: from setting the frame's source to the frame painted (its load event, then the next
//     animation frame, then a task after it), in a frame sandboxed and sized as the inbox page's;
//     the program's is the first showing of the mail's frameUrl, the floor the same view document
//     shown again in a new frame right after (WebKit's own share: the lmmail scheme answers it
//     again from the cache, a look-up with the body shared, not copied; the interface's policy
//     lets a frame show nothing but that scheme, so srcdoc or blob frames cannot stand in).
// The program's read and the floor's fetch of one copy run back to back, their order turned from
// one pair to the next; the mails take turns within a round; each round launches every build in
// turn (a second instance would hand over to the first) with the profile it had; medians.
//
// It also prints, per mail, the SHA-256 of its view document (as the floor process renders it) and
// of the record each build's page received for the same copy (without its random frameUrl and the
// profile's own mailbox id): equal hashes before and after a change show that what the user sees
// did not change.

import { createHash } from "node:crypto";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { startDovecot } from "../../tests/e2e/lib/dovecot.mjs";
import { launch, settings } from "../../tests/e2e/lib/program.mjs";
import { stop, track, waitExit } from "../../tests/e2e/lib/process.mjs";
import { PLAIN } from "../../tests/e2e/lib/service_double.mjs";

const ADDRESS = "bench-reader@lumarth.test";
const PASSWORD = "bench reader password";
const MiB = 1024 * 1024;
export const MAIL_SIZES = (process.env.BENCH_MAIL_SIZES ?? "0.5,2,8").split(",").map(Number);
// BENCH_MAIL_AGAIN=N: the cached read N times in all, the last N-1 back to back (see AGAIN_SERIES).
const AGAIN = Number(process.env.BENCH_MAIL_AGAIN ?? 1);
const KINDS = ["table", "newsletter"];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// An HTML body of about `bytes`, complete (closed), of the given kind.
function htmlBody(kind, bytes, newsletterFile) {
  if (kind === "table") {
    const rows = [];
    let size = 0;
    for (let i = 0; size < bytes - 64; i++) {
      const row =
        `<tr><td style="padding:4px;color:#333">Item ${i}</td><td><a href="https://shop.example/p/${i}` +
        `?utm_source=news">Offer ${i}</a></td><td><img src="https://cdn.example/${i}.png" width="40">` +
        "</td></tr>\n";
      rows.push(row);
      size += row.length;
    }
    return `<html><body><table>${rows.join("")}</table></body></html>`;
  }
  // The newsletter's head, one of its blocks repeated, and its tail.
  const text = readFileSync(newsletterFile, "utf8");
  const start = text.indexOf('<table width="600"');
  const end = text.indexOf("\n", start) + 1;
  const tailAt = text.lastIndexOf("\n") + 1;
  const [head, block, tail] = [text.slice(0, start), text.slice(start, end), text.slice(tailAt)];
  const count = Math.max(1, Math.floor((bytes - head.length - tail.length) / block.length));
  return head + block.repeat(count) + tail;
}

function message(kind, size, copy, body) {
  return [
    `From: ${kind === "table" ? "Shop <news@shop.example>" : "The Weekly <news@weekly.example>"}`,
    `To: ${ADDRESS}`,
    `Subject: bench ${kind} ${size} ${copy}`,
    "Date: Mon, 14 Dec 2026 08:00:00 +0000",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=utf-8",
    "",
    body,
  ].join("\r\n");
}

// The floor process, kept up for the whole part like the program's session.
async function startFloor(dovecot) {
  const bin = process.env.INBOX_READ_BENCH_BIN;
  const child = spawn(bin, ["--floor-server"], {
    env: {
      ...process.env,
      LUMARTH_BENCH_IMAP_PORT: String(dovecot.port),
      LUMARTH_BENCH_IMAP_CA: dovecot.caFile,
      LUMARTH_BENCH_IMAP_USER: ADDRESS,
      LUMARTH_BENCH_IMAP_PASSWORD: PASSWORD,
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  track(child);
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ask = async (line) => {
    child.stdin.write(`${line}\n`);
    const answer = await lines.next();
    if (answer.done) throw new Error("mail floor ended");
    const words = answer.value.split(" ");
    if (words[0] === "failed") throw new Error(`mail floor: ${line} failed`);
    return words;
  };
  return {
    async fetch(uid) {
      const [, ms, bytes] = await ask(`fetch ${uid}`);
      return { ms: Number(ms), bytes: Number(bytes) };
    },
    async view(uid, path) {
      const [, hash] = await ask(`view ${uid} ${path}`);
      return { hash, text: readFileSync(path, "utf8") };
    },
    async stop() {
      child.stdin.end();
      await waitExit(child, 10000).catch(() => stop(child));
    },
  };
}

const CONNECT = `
  const [input, done] = arguments;
  const progress = window.__lumarth_ipc.channel(() => {});
  window.__lumarth_ipc.invoke("mail_connect", { input, progress }).then(
    (value) => done(JSON.stringify({ ok: true, value })),
    (error) => done(JSON.stringify({ ok: false, error })));`;

// The page's read, timed in the page: the call to the parsed answer.
const READ = `
  const [mailboxId, uid, keep, done] = arguments;
  const t0 = performance.now();
  window.__lumarth_ipc.invoke("mail_inbox_read", { mailboxId, uid }).then(
    (m) => {
      const ms = performance.now() - t0;
      const { frameUrl, ...record } = m;
      done({ ms, frameUrl, record: keep ? JSON.stringify(record) : null });
    },
    (e) => done({ error: JSON.stringify(e) }));`;

// The cached read `n` times back to back, each timed in the page as READ times it.
const AGAIN_SERIES = `
  const [mailboxId, uid, n, done] = arguments;
  (async () => {
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await window.__lumarth_ipc.invoke("mail_inbox_read", { mailboxId, uid });
      times.push(performance.now() - t0);
    }
    return times;
  })().then(done, (e) => done({ error: JSON.stringify(e) }));`;

// A frame as the inbox page makes it (sandboxed without permissions, no referrer), of the size the
// page gives it in this window; timed from its source to its first painted frame.
const FRAME = `
  const [src, done] = arguments;
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "");
  frame.setAttribute("referrerpolicy", "no-referrer");
  frame.style.cssText = "position:fixed;left:300px;top:220px;width:980px;height:533px;border:0;z-index:99999;background:#fff";
  let loaded = false;
  let framed = false;
  const t0 = performance.now();
  const give_up = setTimeout(() => { frame.remove(); done({ error: "no paint: load " + loaded + ", frame " + framed }); }, 120000);
  frame.addEventListener("load", () => {
    loaded = true;
    requestAnimationFrame(() => {
      framed = true;
      setTimeout(() => {
        const ms = performance.now() - t0;
        clearTimeout(give_up);
        frame.remove();
        // The page drawn again without the frame before the next step starts, so that drawing
        // does not land on the next step's figures.
        requestAnimationFrame(() => setTimeout(() => done({ ms })));
      });
    });
  });
  frame.src = src;
  document.body.appendChild(frame);`;

// One launch of a build with the profile it had before (the sign-in in the session's keyring, the
// mailbox in its configuration folder), or a fresh one that signs in and connects the mailbox.
async function launchBuild(build, service, dovecot) {
  const previous = process.env.LUMARTH_BIN;
  process.env.LUMARTH_BIN = build.binary;
  let app;
  try {
    app = await launch({
      label: `bench-mail-${build.name}`,
      settings: settings({ apiBaseUrl: service.url }),
      prepare: (profile) => {
        if (build.configDir) cpSync(build.configDir, profile.configDir, { recursive: true });
      },
    });
  } finally {
    process.env.LUMARTH_BIN = previous;
  }
  await app.interfaceReady();
  await app.session.setScriptTimeout(600000);
  if (!build.configDir) {
    const signedIn = await app.invoke("auth_login", { email: PLAIN.email, password: PLAIN.password });
    if (!signedIn.ok) throw new Error(`auth_login: ${JSON.stringify(signedIn)}`);
    const connected = JSON.parse(
      await app.session.executeAsync(CONNECT, [{
        provider: "imap", address: ADDRESS, method: "app_password",
        password: PASSWORD, host: "127.0.0.1", port: dovecot.port,
      }], 120000),
    );
    if (!connected.ok) throw new Error(`mail_connect: ${JSON.stringify(connected)}`);
    build.mailboxId = connected.value.id;
    build.configDir = app.profile.configDir;
  }
  return app;
}

// `builds`: name → path of each build of the program. Each round launches every build in turn (a
// second instance would hand over to the first) and reads one copy of every mail with it, each
// read paired with the floor's fetch of the same copy.
export async function mailAgainstFloor(service, builds, runs, closeApp) {
  const work = mkdtempSync(join(tmpdir(), "lumarth-bench-mail-"));
  const newsletterFile = join(work, "newsletter.html");
  const made = spawnSync(process.env.SANITIZE_BENCH_BIN, ["--newsletter", newsletterFile]);
  if (made.status !== 0) throw new Error(`sanitize_bench --newsletter: status ${made.status}`);
  const dovecot = await startDovecot();
  const previousCert = process.env.SSL_CERT_FILE;
  process.env.SSL_CERT_FILE = dovecot.caFile;
  let app;
  let floor;
  const list = Object.entries(builds).map(([name, binary], index) => ({ name, binary, index }));
  // Per build: one copy per round, and the first copy read by every build first (hashed, not
  // counted).
  const perBuild = runs + 1;
  const cases = [];
  for (const kind of KINDS) for (const size of MAIL_SIZES) cases.push({ kind, size, uids: [], builds: {} });
  let warmUid;
  try {
    dovecot.addUser(ADDRESS, PASSWORD);
    dovecot.addMessage(ADDRESS, message("warm", 0, 0, "<p>Warm</p>"));
    for (const c of cases) {
      const body = htmlBody(c.kind, c.size * MiB - 400, newsletterFile);
      for (let copy = 0; copy < perBuild * list.length; copy++) dovecot.addMessage(ADDRESS, message(c.kind, c.size, copy, body));
    }
    floor = await startFloor(dovecot);
    for (let run = -1; run < runs; run++) {
      for (const build of run % 2 ? [...list].reverse() : list) {
        app = await launchBuild(build, service, dovecot);
        const mailboxId = build.mailboxId;
        const read = async (uid, keep = false) => {
          // A pause before each read, to see what a read costs after the program has idled.
          if (process.env.BENCH_MAIL_PAUSE_MS) await new Promise((r) => setTimeout(r, Number(process.env.BENCH_MAIL_PAUSE_MS)));
          const r = await app.session.executeAsync(READ, [mailboxId, uid, keep], 600000);
          if (r.error) throw new Error(`mail_inbox_read ${uid}: ${r.error}`);
          return r;
        };
        const paint = async (src) => {
          const r = await app.session.executeAsync(FRAME, [src], 200000);
          if (r.error) throw new Error(`frame of ${src}: ${r.error}`);
          return r.ms;
        };
        if (warmUid === undefined) {
          // Which UID holds which copy.
          let beforeUid = null;
          for (;;) {
            const page = await app.invoke("mail_inbox_list", { mailboxId, beforeUid, limit: 50 });
            if (!page.ok) throw new Error(`mail_inbox_list: ${JSON.stringify(page)}`);
            for (const item of page.value.messages) {
              const [, kind, size, copy] = item.subject.split(" ");
              if (kind === "warm") warmUid = item.uid;
              else cases.find((c) => c.kind === kind && c.size === Number(size)).uids[Number(copy)] = item.uid;
            }
            if (!page.value.hasMore) break;
            beforeUid = Math.min(...page.value.messages.map((m) => m.uid));
          }
        }
        // The first read of a launch signs in to the server and fetches the service's lookups.
        await read(warmUid);
        for (const c of cases) {
          const mine = (c.builds[build.name] ??= { read: [], again: [], fetch: [], paint: [], shown: [] });
          if (run < 0) {
            // Every build reads the same copy first (cold in each, as each is its own process), so
            // the records compare; the mailbox's id is the profile's own and left out.
            const uid = c.uids[0];
            const first = await read(uid, true);
            const { mailboxId: _mailbox, ...record } = JSON.parse(first.record);
            mine.recordHash = createHash("sha256").update(JSON.stringify(record)).digest("hex");
            c.textBytes = Buffer.byteLength(JSON.parse(first.record).text);
            const view = await floor.view(uid, join(work, "view.html"));
            c.viewHash = view.hash;
            c.viewBytes = Buffer.byteLength(view.text);
            await paint(first.frameUrl);
            c.bytes = (await floor.fetch(uid)).bytes;
          }
        }
        if (run < 0) {
          await closeApp(app);
          app = null;
          continue;
        }
        const turn = run % cases.length;
        for (const c of [...cases.slice(turn), ...cases.slice(0, turn)]) {
          const mine = c.builds[build.name];
          const uid = c.uids[build.index * perBuild + run + 1];  // never the first copy
          const programFirst = (run + build.index) % 2 === 1;
          let frameUrl;
          if (programFirst) {
            const r = await read(uid);
            mine.read.push(r.ms);
            frameUrl = r.frameUrl;
          }
          mine.fetch.push((await floor.fetch(uid)).ms);
          if (!programFirst) {
            const r = await read(uid);
            mine.read.push(r.ms);
            frameUrl = r.frameUrl;
          }
          // The same read again, answered from the program's cache: what the page path costs.
          mine.again.push((await read(uid)).ms);
          // The frame of the mail just read, then the same document shown again.
          mine.paint.push(await paint(frameUrl));
          mine.shown.push(await paint(frameUrl));
          if (AGAIN > 1) {
            // And again and again, back to back in the page: the page path once everything on
            // its way has been used a while (the median of the second half of the series). Last
            // for this mail: the series leaves garbage that the page collects during later steps.
            const series = await app.session.executeAsync(AGAIN_SERIES, [mailboxId, uid, AGAIN - 1], 600000);
            if (series.error) throw new Error(`mail_inbox_read ${uid} again: ${series.error}`);
            (mine.warm ??= []).push(median(series.slice(series.length >> 1)));
          }
          process.stderr.write(
            `mail run ${run + 1}/${runs} ${build.name} ${c.kind} ${c.size} MiB: read ${mine.read.at(-1).toFixed(1)} vs ` +
              `fetch ${mine.fetch.at(-1).toFixed(1)} ms (again from the cache ${mine.again.at(-1).toFixed(1)}); ` +
              `frame ${mine.paint.at(-1).toFixed(0)} vs shown again ${mine.shown.at(-1).toFixed(0)} ms\n`,
          );
        }
        await closeApp(app);
        app = null;
      }
    }
  } finally {
    if (app) await closeApp(app);
    if (floor) await floor.stop();
    if (previousCert === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = previousCert;
    await dovecot.stop();
    rmSync(work, { recursive: true, force: true });
  }
  return cases;
}

export function reportMail(cases, runs, load) {
  const lines = [];
  const cell = (xs, digits = 1) =>
    `${median(xs).toFixed(digits)} [${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}]`;
  const builds = Object.keys(cases[0].builds);
  lines.push(
    `Opening a mail through the program: ${runs} cold reads of each (a copy not read before) per build, each paired ` +
      "with the floor's fetch of the same copy, median [min–max] ms; ratio of the medians, and the median of each pair's ratio",
  );
  lines.push(`(machine load average before / after: ${load.before} / ${load.after})`);
  lines.push(
    `  ${"mail".padEnd(20)} ${"".padEnd(8)} ${"page's read (call → answer)".padEnd(30)} ${"floor: raw UID FETCH".padEnd(24)} ratio`,
  );
  for (const c of cases) {
    for (const name of builds) {
      const m = c.builds[name];
      const pairs = median(m.read.map((x, i) => x / m.fetch[i]));
      lines.push(
        `  ${`${c.kind} ${c.size} MiB`.padEnd(20)} ${name.padEnd(8)} ${cell(m.read).padEnd(30)} ${cell(m.fetch, 2).padEnd(24)} ` +
          `${(median(m.read) / median(m.fetch)).toFixed(2)}× (pairs ${pairs.toFixed(2)}×)`,
      );
    }
  }
  lines.push(
    "Of the page's read, the page path alone: the same read again, answered from the program's cache (the record " +
      "written out, handed over the bridge and parsed in the page), median [min–max] ms",
  );
  for (const c of cases) {
    for (const name of builds) {
      const m = c.builds[name];
      const warm = m.warm ? `; after ${AGAIN - 1} more back to back ${cell(m.warm)}` : "";
      lines.push(`  ${`${c.kind} ${c.size} MiB`.padEnd(20)} ${name.padEnd(8)} ${cell(m.again)}${warm}`);
    }
  }
  lines.push("Then the mail painted in its frame (source set → frame painted), median [min–max] ms");
  lines.push(
    `  ${"mail".padEnd(20)} ${"".padEnd(8)} ${"lmmail frame".padEnd(30)} ${"floor: shown again".padEnd(24)} ratio`,
  );
  for (const c of cases) {
    for (const name of builds) {
      const m = c.builds[name];
      const pairs = median(m.paint.map((x, i) => x / m.shown[i]));
      lines.push(
        `  ${`${c.kind} ${c.size} MiB`.padEnd(20)} ${name.padEnd(8)} ${cell(m.paint, 0).padEnd(30)} ${cell(m.shown, 0).padEnd(24)} ` +
          `${(median(m.paint) / median(m.shown)).toFixed(2)}× (pairs ${pairs.toFixed(2)}×)`,
      );
    }
  }
  lines.push(
    "What the user sees, by SHA-256 (first 16 digits): the view document as rendered, and the record as each build's " +
      "page received it (without its random frameUrl)",
  );
  for (const c of cases) {
    const records = builds.map((name) => `${name} ${c.builds[name].recordHash.slice(0, 16)}`).join(", ");
    lines.push(
      `  ${`${c.kind} ${c.size} MiB`.padEnd(20)} message ${(c.bytes / MiB).toFixed(2)} MiB; view ${(c.viewBytes / MiB).toFixed(2)} MiB ` +
        `${c.viewHash.slice(0, 16)}; record (text ${(c.textBytes / 1024).toFixed(0)} KiB) ${records}`,
    );
  }
  return lines.join("\n");
}
