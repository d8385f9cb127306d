// What the service double answers to the split page: groups are made, renamed and deleted, and the
// separation list is replaced whole, with ids and sizes checked the way the service checks them.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

let double: ServiceDouble;
let token = "";

beforeAll(async () => {
  double = await ServiceDouble.start();
}, 30_000);
afterAll(() => double.stop());
beforeEach(async () => {
  expect((await double.call("POST", "/__double/reset")).status).toBe(200);
  token = await double.sign_in("demo@lumarth.test");
});

const read_graph = async () => routes["graph.get"].response.parse((await double.call("GET", "/v1/graph", token)).json);
const set_rules = (rules: unknown) => double.call("PUT", "/v1/identity-groups/separations", token, { rules });

describe("the double's identity groups", () => {
  test("a group is created, renamed and deleted; its items and separations let go of it", async () => {
    const created = await double.call("POST", "/v1/identity-groups", token, { name: "  Side project ", kind: "custom" });
    expect(created.status).toBe(201);
    const group = routes["groups.create"].response.parse(created.json);
    expect(group).toMatchObject({ name: "Side project", kind: "custom" });
    expect((await double.call("POST", "/v1/identity-groups", token, { name: "side PROJECT", kind: "custom" })).json).toMatchObject({
      code: "CONFLICT",
    });

    const renamed = await double.call("PATCH", `/v1/identity-groups/${group.id}`, token, { name: "Writing" });
    expect(routes["groups.update"].response.parse(renamed.json).name).toBe("Writing");

    const before = await read_graph();
    const node = before.nodes.find((n) => n.groupId === null)!;
    await double.call("PATCH", `/v1/graph/nodes/${node.id}`, token, { groupId: group.id });
    const other = before.groups[0]!.id;
    expect((await set_rules([...before.separations, { a: group.id, b: other, intent: "linking_ok" }])).status).toBe(200);

    expect((await double.call("DELETE", `/v1/identity-groups/${group.id}`, token)).status).toBe(204);
    const after = await read_graph();
    expect(after.groups.map((g) => g.id)).toEqual(before.groups.filter((g) => g.id !== group.id).map((g) => g.id));
    expect(after.nodes.find((n) => n.id === node.id)?.groupId).toBeNull();
    expect(after.separations).toEqual(before.separations);
    const listed = routes["groups.list"].response.parse((await double.call("GET", "/v1/identity-groups", token)).json);
    expect(listed).toEqual({ groups: after.groups, separations: after.separations });
    expect((await double.call("DELETE", `/v1/identity-groups/${group.id}`, token)).status).toBe(404);
    expect((await double.call("PATCH", `/v1/identity-groups/${group.id}`, token, { name: "x" })).status).toBe(404);
  });

  test.each([
    ["a blank name", { name: "   ", kind: "custom" }],
    ["a name over 40 characters", { name: "n".repeat(41), kind: "custom" }],
    ["an unknown kind", { name: "Music", kind: "hobby" }],
  ])("%s is refused", async (_name, body) => {
    const reply = await double.call("POST", "/v1/identity-groups", token, body);
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ code: "VALIDATION_FAILED" });
  });
});

describe("the double's separations", () => {
  test("the list is replaced whole, and a later rule for the same pair wins", async () => {
    const [a, b, c] = (await read_graph()).groups.map((g) => g.id) as [string, string, string];
    const reply = await set_rules([
      { a, b, intent: "linking_ok" },
      { a: c, b: a, intent: "linking_ok" },
      { a: b, b: a, intent: "keep_separate" },
    ]);
    expect(reply.status).toBe(200);
    const expected = [
      { a: c, b: a, intent: "linking_ok" },
      { a: b, b: a, intent: "keep_separate" },
    ];
    expect(routes["groups.separations.set"].response.parse(reply.json).separations).toEqual(expected);
    expect((await read_graph()).separations).toEqual(expected);
    expect((await set_rules([])).json).toEqual({ separations: [] });
  });

  test.each([
    ["101 rules", (a: string, b: string) => Array.from({ length: 101 }, () => ({ a, b, intent: "keep_separate" })), 400],
    ["a group paired with itself", (a: string) => [{ a, b: a, intent: "linking_ok" }], 400],
    ["an unknown intent", (a: string, b: string) => [{ a, b, intent: "sometimes" }], 400],
    ["an id that is no id", (a: string) => [{ a, b: "work", intent: "linking_ok" }], 400],
    ["a group the account does not have", (a: string) => [{ a, b: crypto.randomUUID(), intent: "linking_ok" }], 404],
    ["no list at all", () => undefined, 400],
  ])("%s is refused and the list stays", async (_name, rules, status) => {
    const before = await read_graph();
    const [a, b] = before.groups.map((g) => g.id) as [string, string];
    const reply = await set_rules(rules(a, b));
    expect(reply.status).toBe(status);
    expect(reply.json).toMatchObject({ code: status === 404 ? "NOT_FOUND" : "VALIDATION_FAILED" });
    expect((await read_graph()).separations).toEqual(before.separations);
  });

  test("100 rules are taken", async () => {
    const [a, b] = (await read_graph()).groups.map((g) => g.id) as [string, string];
    const rules = Array.from({ length: 100 }, (_, i) => ({ a, b, intent: i % 2 === 0 ? "linking_ok" : "keep_separate" }));
    expect((await set_rules(rules)).json).toEqual({ separations: [{ a, b, intent: "keep_separate" }] });
  });
});
