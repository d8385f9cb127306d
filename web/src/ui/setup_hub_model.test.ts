import { describe, expect, test } from "vitest";

import { next_step, setup_steps, step_control, type SetupFacts } from "./setup_hub_model";

const none: SetupFacts = { browsers: 0, mailboxes: 0, accounts: 0, scanned: false, twoStep: false };

describe("setup steps", () => {
  const rows = [
    { name: "nothing yet: the browser is next", facts: none, done: [], next: "browser" },
    { name: "a browser: the account is next", facts: { ...none, browsers: 2 }, done: ["browser"], next: "account" },
    {
      name: "an account but no scan: the scan is next even with a mailbox",
      facts: { ...none, browsers: 1, accounts: 1, mailboxes: 1 },
      done: ["browser", "account", "mailbox"],
      next: "scan",
    },
    {
      name: "everything but two-step sign-in",
      facts: { browsers: 1, accounts: 3, scanned: true, mailboxes: 1, twoStep: false },
      done: ["browser", "account", "scan", "mailbox"],
      next: "two-step",
    },
    {
      name: "all done",
      facts: { browsers: 1, accounts: 1, scanned: true, mailboxes: 1, twoStep: true },
      done: ["browser", "account", "scan", "mailbox", "two-step"],
      next: null,
    },
  ];
  test.each(rows)("$name", ({ facts, done, next }) => {
    const steps = setup_steps(facts);
    expect(steps.map((s) => s.id)).toEqual(["browser", "account", "scan", "mailbox", "two-step"]);
    expect(steps.filter((s) => s.done).map((s) => s.id)).toEqual(done);
    expect(next_step(steps)).toBe(next);
  });

  test("the steps' titles and targets", () => {
    expect(setup_steps(none).map((s) => [s.title, s.target])).toEqual([
      ["Connect your browser", "/connections"],
      ["Add your first account", "/accounts"],
      ["Map what connects to you", null],
      ["Connect a mailbox", "/connections?add=mailbox"],
      ["Turn on two-step sign-in", "/settings"],
    ]);
  });
});

describe("what an open step offers", () => {
  test("only the next step's button is primary; two-step reads Open settings", () => {
    const steps = setup_steps({ ...none, browsers: 1 });
    const next = next_step(steps);
    const controls = steps.map((s) => step_control(s, next, false));
    expect(controls).toEqual([
      { kind: "none" },
      { kind: "link", label: "Start", primary: true, target: "/accounts" },
      { kind: "after_account" },
      { kind: "link", label: "Start", primary: false, target: "/connections?add=mailbox" },
      { kind: "link", label: "Open settings", primary: false, target: "/settings" },
    ]);
  });

  test("the scan step offers the scan control once there is an account", () => {
    const steps = setup_steps({ ...none, accounts: 1 });
    expect(step_control(steps[2]!, next_step(steps), true)).toEqual({ kind: "scan" });
  });

  test("with every step done no step offers anything", () => {
    const steps = setup_steps({ browsers: 1, accounts: 1, scanned: true, mailboxes: 1, twoStep: true });
    expect(steps.map((s) => step_control(s, next_step(steps), true).kind)).toEqual(["none", "none", "none", "none", "none"]);
  });
});
