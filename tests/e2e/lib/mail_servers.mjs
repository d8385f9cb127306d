// What the suites that connect a mailbox start once for the whole suite: the service double and a
// real dovecot, whose throwaway CA the program trusts through SSL_CERT_FILE (set in this process's
// environment, which each launch copies; taken away again after the suite).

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
