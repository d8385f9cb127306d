// The service double's data tree, read and changed over HTTP as the program does it: replies pass
// the contract, bad values are refused per member, a repeat is a conflict and the tree is full at
// its limit.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

const list = async (token: string) =>
  routes["datatree.list"].response.parse((await double.call("GET", "/v1/data-tree", token)).json);

describe("the data tree at the double", () => {
  test("the demo's tree has interleaved branches and each kind of coverage", async () => {
    const tree = await list(await double.sign_in("demo@lumarth.test"));
    expect(tree.limit).toBe(50);
    const groups = tree.items.map((item) => item.group);
    // A branch's items are not all next to each other in the reply.
    const runs = groups.filter((group, i) => i === 0 || group !== groups[i - 1]).length;
    expect(runs).toBeGreaterThan(new Set(groups).size);
    expect(new Set(tree.items.map((item) => item.coverage))).toEqual(new Set(["breaches", "canary", "letters"]));
  }, 20_000);

  test.each([
    { name: "an address that is none", body: { kind: "email", value: "not an address" }, issues: [{ path: "value", code: "invalid" }] },
    { name: "a service that is no domain", body: { kind: "service", value: "my bank" }, issues: [{ path: "value", code: "invalid" }] },
    { name: "a phone number of letters", body: { kind: "phone", value: "call me" }, issues: [{ path: "value", code: "invalid" }] },
    { name: "a 41-character branch", body: { kind: "custom", value: "Locker 12", group: "b".repeat(41) }, issues: [{ path: "group", code: "too_long" }] },
    { name: "a note of 301 characters", body: { kind: "custom", value: "Locker 12", note: "n".repeat(301) }, issues: [{ path: "note", code: "too_long" }] },
    { name: "a blank value", body: { kind: "username", value: "   " }, issues: [{ path: "value", code: "too_short" }] },
  ])("$name is refused for that member", async ({ body, issues }) => {
    const token = await double.sign_in("plain@lumarth.test");
    const reply = await double.call("POST", "/v1/data-tree", token, body);
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ code: "VALIDATION_FAILED", issues });
  }, 20_000);

  test("an item is added, a repeat conflicts, an edit changes it, and the tree is full at 50", async () => {
    const token = await double.sign_in("plain@lumarth.test");
    const added = await double.call("POST", "/v1/data-tree", token, { kind: "service", value: " Shop.example ", group: "Shopping" });
    expect(added.status).toBe(201);
    const item = routes["datatree.create"].response.parse(added.json);
    expect(item).toMatchObject({ value: "Shop.example", group: "Shopping", note: null, coverage: "breaches" });
    expect((await double.call("POST", "/v1/data-tree", token, { kind: "service", value: "shop.example" })).json).toMatchObject({
      code: "CONFLICT",
    });
    const edited = await double.call("PATCH", `/v1/data-tree/${item.id}`, token, { value: "shop.example", group: "Home", note: "card on file" });
    expect(routes["datatree.update"].response.parse(edited.json)).toMatchObject({ group: "Home", note: "card on file" });

    for (let n = 1; n < 50; n += 1) {
      const reply = await double.call("POST", "/v1/data-tree", token, { kind: "custom", value: `Thing ${n}` });
      expect(reply.status).toBe(201);
    }
    expect((await list(token)).items).toHaveLength(50);
    expect((await double.call("POST", "/v1/data-tree", token, { kind: "custom", value: "One more" })).json).toMatchObject({
      code: "LIMIT_REACHED",
    });
    expect((await double.call("DELETE", `/v1/data-tree/${item.id}`, token)).status).toBe(204);
    expect((await double.call("DELETE", `/v1/data-tree/${item.id}`, token)).status).toBe(404);
  }, 30_000);
});
