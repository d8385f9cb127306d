// The service double's radar, read over HTTP as the program reads it: the demo account's services
// from its data tree and mail meet the breach catalogue; an account that told Lumarth nothing has
// no services checked.
import { expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { breaches_state } from "./view_model";

const double = ServiceDouble.for_suite();

test("the demo's radar passes its schema and shows breaches, notices and a leaked Zedove address", async () => {
  const token = await double.sign_in("demo@lumarth.test");
  const view = routes["radar.view"].response.parse((await double.call("GET", "/v1/leak-radar", token)).json);
  expect(breaches_state(view)).toBe("list");
  expect(view.risk).toBe("high");
  const shop = view.breaches.find((b) => b.domain === "shop-example.com");
  expect(shop?.matchedBy).toEqual(["mailbox", "data_tree", "canary"]);
  expect(view.notices.length).toBeGreaterThan(0);
  expect(view.canaryLeaks).toBe(1);
  expect(view.catalogSize).toBeGreaterThan(0);
});

test("a service added to the data tree is checked on the next read", async () => {
  const token = await double.sign_in("plain@lumarth.test");
  const empty = routes["radar.view"].response.parse((await double.call("GET", "/v1/leak-radar", token)).json);
  expect([breaches_state(empty), empty.risk, empty.catalogUpdatedAt === null]).toEqual(["unknown_services", "none", false]);
  await double.call("POST", "/v1/data-tree", token, { kind: "service", value: "gamehub-example.com" });
  const view = routes["radar.view"].response.parse((await double.call("GET", "/v1/leak-radar", token)).json);
  expect(view.servicesChecked).toBe(1);
  expect(view.breaches.map((b) => [b.domain, b.matchedBy])).toEqual([["gamehub-example.com", ["data_tree"]]]);
  expect(view.risk).toBe("medium");
});
