import { expect, test } from "vitest";

import { fix_delta } from "./fix_delta";

test.each([
  ["points off the score", 6, "\u22126"],
  ["less than a point: not “−0”, which reads as doing nothing", 0, "\u2212<1"],
  ["a fix that raises the score", -2, "+2"],
])("%s", (_name, delta, text) => {
  expect(fix_delta(delta)).toBe(text);
});
