// What the suites that connect a mailbox share: the service double and a real dovecot started once
// for the whole suite, the dovecot's throwaway CA trusted by the program through SSL_CERT_FILE (set
// in this process's environment, which each launch copies; taken away again after the suite), and
// mail_connect called the way the interface calls it.

import { test } from "node:test";

import { startDovecot } from "./dovecot.mjs";
import { stop } from "./process.mjs";
import { startServiceDouble } from "./service_double.mjs";

// Registers the suite's before and after hooks; `service` and `dovecot` are there once it started.
export function mailServers() {
  const servers = { service: null, dovecot: null };
  test.before(async () => {
    servers.service = await startServiceDouble();
    servers.dovecot = await startDovecot();
    process.env.SSL_CERT_FILE = servers.dovecot.caFile;
  });
  test.after(async () => {
    delete process.env.SSL_CERT_FILE;
    if (servers.dovecot) await servers.dovecot.stop();
    if (servers.service) await stop(servers.service.child);
  });
  return servers;
}

// mail_connect as the interface calls it, with a progress channel: the outcome ({ ok, value } or
// { ok, error }) and every stage the channel delivered.
const CONNECT = `
  const [input, done] = arguments;
  const stages = [];
  const progress = window.__lumarth_ipc.channel((stage) => stages.push(stage));
  window.__lumarth_ipc.invoke("mail_connect", { input, progress }).then(
    (value) => done(JSON.stringify({ ok: true, value, stages })),
    (error) => done(JSON.stringify({ ok: false, error, stages })));`;

export async function mailConnect(app, input) {
  return JSON.parse(await app.session.executeAsync(CONNECT, [input], 120000));
}
