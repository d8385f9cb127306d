// The start's first read of the account status is handed to the frame together with the script of
// the screen it decides, so the frame renders that screen without a stand-in; a script that fails
// to arrive must not keep the status, and with it the window, waiting.
import { afterEach, describe, expect, test } from "vitest";

import { type AuthStatus, SIGNED_OUT } from "../commands";
import { install_bridge } from "../test/bridge_double";
import { read_auth_status, send_first_reads } from "./first_reads";

const SIGNED_IN: AuthStatus = { signedIn: true, email: "a@example.org", userId: "u1", twoFactorRequired: false };

function deferred() {
  let settle!: { resolve: () => void; reject: (error: Error) => void };
  const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

afterEach(() => {
  // Takes a first read that a case left unread, so the next case starts from none.
  void read_auth_status().catch(() => undefined);
});

describe("the first read of the account status", () => {
  test.each([
    ["signed out", SIGNED_OUT, "resolve"],
    ["signed in", SIGNED_IN, "resolve"],
    ["signed out, the screen's script failing", SIGNED_OUT, "reject"],
  ] as const)("%s: handed on once the screen's script has settled", async (_name, status, outcome) => {
    install_bridge({ auth_status: () => status, settings_get: () => Promise.reject(new Error("none")) });
    const script = deferred();
    const asked: AuthStatus[] = [];
    send_first_reads((s) => {
      asked.push(s);
      return script.promise;
    });
    let answer: AuthStatus | undefined;
    void read_auth_status().then((s) => (answer = s));
    await settled();
    expect(asked).toEqual([status]);
    expect(answer).toBeUndefined();
    if (outcome === "resolve") script.resolve();
    else script.reject(new Error("no script"));
    await settled();
    expect(answer).toEqual(status);
  });

  test("a refused read reaches the frame as the refusal, without a screen fetched", async () => {
    install_bridge({ settings_get: () => Promise.reject(new Error("none")) });
    const asked: AuthStatus[] = [];
    send_first_reads(async (s) => void asked.push(s));
    await expect(read_auth_status()).rejects.toBeDefined();
    expect(asked).toEqual([]);
  });
});
