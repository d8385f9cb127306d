// Provider presets and server detection as the interface meets them in the real program: the
// answers cross the page's bridge as the interface reads them, key order included.

import assert from "node:assert/strict";
import { test } from "node:test";

import { settings, withApp } from "./lib/program.mjs";

const PRESETS = [
  ["gmail", ["google", "app_password"], "Gmail"],
  ["outlook", ["microsoft"], "Outlook, Hotmail, Live"],
  ["gmx", ["app_password"], "GMX"],
  ["gmxcom", ["app_password"], "GMX.com"],
  ["webde", ["app_password"], "WEB.DE"],
  ["tonline", ["app_password"], "T-Online"],
  ["yahoo", ["app_password"], "Yahoo Mail"],
  ["icloud", ["app_password"], "iCloud Mail"],
  ["aol", ["app_password"], "AOL Mail"],
  ["posteo", ["app_password"], "Posteo"],
  ["mailboxorg", ["app_password"], "mailbox.org"],
  ["freenet", ["app_password"], "freenet Mail"],
  ["imap", ["app_password"], "Other (IMAP)"],
];

test("presets, detection from the address-domain table and refused addresses", { timeout: 120000 }, (t) =>
  withApp(t, { settings: settings() }, async (app) => {
    await app.interfaceReady();

    // This build carries no OAuth client registration; compared as text, since the key order
    // is part of the answer.
    const presets = await app.invoke("mail_presets", {});
    assert.ok(presets.ok, `mail_presets refused: ${JSON.stringify(presets.error)}`);
    const expected = {
      oauth: { google: false, microsoft: false },
      presets: PRESETS.map(([id, methods, name]) => ({ id, methods, name })),
    };
    assert.equal(JSON.stringify(presets.value), JSON.stringify(expected));

    // Provider domains are known without a DNS query.
    const detected = [
      ["  Anna@GMX.co.uk ", { domain: "gmx.co.uk", provider: "gmxcom", via: "domain" }],
      ["x@posteo.de", { domain: "posteo.de", provider: "posteo", via: "domain" }],
      ["x@Outlook.com.au", { domain: "outlook.com.au", provider: "outlook", via: "domain" }],
      ["x@pm.me", { domain: "pm.me", provider: "proton", via: "domain" }],
    ];
    for (const [address, { domain, provider, via }] of detected) {
      const reply = await app.invoke("mail_detect", { address });
      assert.ok(reply.ok, `mail_detect ${address} refused: ${JSON.stringify(reply.error)}`);
      const answer = { domain, provider, name: null, server: null, via, starttlsOnly: false };
      assert.equal(JSON.stringify(reply.value), JSON.stringify(answer), address);
    }

    for (const command of ["mail_detect", "mail_find_settings"]) {
      for (const address of ["first last@example.com", "example.com", "x@intranet"]) {
        const reply = await app.invoke(command, { address });
        assert.equal(reply.ok, false, `${command} ${address} answered`);
        assert.deepEqual(reply.error, { code: "VALIDATION_FAILED", retryable: false }, `${command} ${address}`);
      }
    }
  }),
);
