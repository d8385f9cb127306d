import { describe, expect, test } from "vitest";

import { LockStepKey } from "../../contract/values";
import { CommandError } from "../../ipc";
import { STEPS } from "./texts";
import { progress, start_found_open_incident, step_buttons, type StepStatus } from "./view_model";

const steps = (...statuses: StepStatus[]): { key: (typeof LockStepKey.options)[number]; status: StepStatus; completedAt: null }[] =>
  statuses.map((status, i) => ({ key: LockStepKey.options[i]!, status, completedAt: null }));

describe("progress", () => {
  const rows: { name: string; statuses: StepStatus[]; handled: number; width: string }[] = [
    { name: "nothing handled", statuses: Array<StepStatus>(8).fill("pending"), handled: 0, width: "0%" },
    { name: "3 of 8, done and skipped both count", statuses: ["done", "skipped", "done", ...Array<StepStatus>(5).fill("pending")], handled: 3, width: "37.5%" },
    { name: "all handled", statuses: Array<StepStatus>(8).fill("skipped"), handled: 8, width: "100%" },
    { name: "no steps", statuses: [], handled: 0, width: "0%" },
  ];
  test.each(rows)("$name", ({ statuses, handled, width }) => {
    expect(progress({ steps: steps(...statuses) })).toEqual({ handled, total: statuses.length, width });
  });
});

test("pending offers done and skip; done and skipped undo to pending", () => {
  expect(step_buttons("pending")).toEqual([
    { label: "done", status: "done" },
    { label: "skip", status: "skipped" },
  ]);
  expect(step_buttons("done")).toEqual([{ label: "undo", status: "pending" }]);
  expect(step_buttons("skipped")).toEqual([{ label: "skippedUndo", status: "pending" }]);
});

test("only a CONFLICT on start means an incident is already open", () => {
  expect(start_found_open_incident(new CommandError({ code: "CONFLICT", retryable: false }))).toBe(true);
  expect(start_found_open_incident(new CommandError({ code: "NETWORK_UNAVAILABLE", retryable: true }))).toBe(false);
  expect(start_found_open_incident(new Error("x"))).toBe(false);
});

test("every step key of the service has its title, text and action", () => {
  expect(Object.keys(STEPS).sort()).toEqual([...LockStepKey.options].sort());
});
