import { describe, expect, test } from "vitest";

import { SIGNED_OUT } from "../commands";
import { CommandError } from "../ipc";
import { create_query_client } from "./query";
import { keys } from "./query_keys";

describe("retries", () => {
  test.each([
    ["a retryable error is tried three times in all", new CommandError({ code: "NETWORK_UNAVAILABLE", retryable: true }), 3],
    ["a non-retryable error once", new CommandError({ code: "NOT_FOUND", retryable: false }), 1],
    ["a schema mismatch once", new Error("reply does not match"), 1],
  ])("%s", async (_name, failure, tries) => {
    const client = create_query_client({ retryDelay: 0 });
    let calls = 0;
    const result = client.fetchQuery({
      queryKey: ["probe"],
      queryFn: async () => {
        calls += 1;
        throw failure;
      },
    });
    await expect(result).rejects.toBe(failure);
    expect(calls).toBe(tries);
  });

  test("a retryable error that clears on the last try succeeds", async () => {
    const client = create_query_client({ retryDelay: 0 });
    let calls = 0;
    const value = await client.fetchQuery({
      queryKey: ["probe"],
      queryFn: async () => {
        calls += 1;
        if (calls < 3) throw new CommandError({ code: "SERVICE_UNAVAILABLE", retryable: true });
        return "ok";
      },
    });
    expect([value, calls]).toEqual(["ok", 3]);
  });
});

describe("a session that ends", () => {
  const signedIn = { signedIn: true, email: "a@b.test", userId: "u", twoFactorRequired: false };

  test("UNAUTHENTICATED from any query signs out and forgets every other cached answer", async () => {
    const client = create_query_client({ retryDelay: 0 });
    client.setQueryData(keys.auth, signedIn);
    client.setQueryData(keys.graph, { nodes: [] });
    client.setQueryData(keys.twoFactor, { enabled: true });
    await client
      .fetchQuery({
        queryKey: keys.watchEvents,
        queryFn: async () => {
          throw new CommandError({ code: "UNAUTHENTICATED", retryable: false });
        },
      })
      .catch(() => undefined);
    expect(client.getQueryData(keys.auth)).toEqual(SIGNED_OUT);
    expect(client.getQueryCache().getAll().map((q) => q.queryKey)).toEqual([keys.auth]);
  });

  test("other failures leave the session and the cache alone", async () => {
    const client = create_query_client({ retryDelay: 0 });
    client.setQueryData(keys.auth, signedIn);
    client.setQueryData(keys.graph, { nodes: [] });
    await client
      .fetchQuery({
        queryKey: keys.watchEvents,
        queryFn: async () => {
          throw new CommandError({ code: "FORBIDDEN", retryable: false });
        },
      })
      .catch(() => undefined);
    expect(client.getQueryData(keys.auth)).toEqual(signedIn);
    expect(client.getQueryData(keys.graph)).toEqual({ nodes: [] });
  });
});
