import { describe, expect, test } from "vitest";

import { estimated_change } from "./estimated_change";

describe("estimated change", () => {
  test.each([
    [62.4, 55.6, "\u22126", "down"],
    [40, 40.2, "0", "flat"],
    [10, 12.5, "+3", "up"],
  ])("estimated change from %d to %d reads %s", (before, after, text, direction) => {
    expect(estimated_change(before, after)).toMatchObject({ text, direction });
  });
});
