import { describe, expect, test } from "vitest";

import { api_routes, install_bridge } from "../test/bridge_double";
import { ensure_first_scan } from "./latest_scan";
import { create_query_client } from "./query";
import { keys } from "./query_keys";

const SCAN = {
  id: "3f6c2a9e-1b4d-4c8e-9a7f-5d2e1c0b9a8f",
  status: "queued",
  trigger: "manual",
  startedAt: null,
  finishedAt: null,
  score: null,
  errorCode: null,
};

describe("the first scan", () => {
  test("is started when there is none, and becomes the cached latest scan", async () => {
    const bridge = install_bridge({
      api_request: api_routes({ "scans.latest": () => ({ scan: null }), "scans.start": () => SCAN }),
    });
    const client = create_query_client({ retryDelay: 0 });
    await expect(ensure_first_scan(client)).resolves.toBe(true);
    expect(client.getQueryData(keys.scan)).toEqual({ scan: SCAN });
    expect(bridge.calls.map((c) => c.args.route)).toEqual(["scans.latest", "scans.start"]);
  });

  test("is not started when a scan exists", async () => {
    const bridge = install_bridge({
      api_request: api_routes({ "scans.latest": () => ({ scan: { ...SCAN, status: "completed" } }) }),
    });
    await expect(ensure_first_scan(create_query_client({ retryDelay: 0 }))).resolves.toBe(false);
    expect(bridge.calls.map((c) => c.args.route)).toEqual(["scans.latest"]);
  });

  test("a refusal only means no scan was started", async () => {
    install_bridge({
      api_request: api_routes({
        "scans.latest": () => ({ scan: null }),
        "scans.start": () => {
          throw { code: "SEED_NOT_VERIFIED", retryable: false };
        },
      }),
    });
    const client = create_query_client({ retryDelay: 0 });
    await expect(ensure_first_scan(client)).resolves.toBe(false);
    expect(client.getQueryData(keys.scan)).toEqual({ scan: null });
  });
});
