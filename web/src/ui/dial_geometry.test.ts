import { describe, expect, test } from "vitest";

import { blade_tips, blades, opening, scale_angle } from "./dial_geometry";

describe("dial geometry", () => {
  test.each([
    [0, 0.07],
    [100, 0.7],
    [150, 0.7],
  ])("the opening at score %i is %d", (score, expected) => {
    expect(opening(score)).toBeCloseTo(expected, 12);
  });

  test("blade tips sit on the opening, rim points on the unit circle along the line from the previous tip", () => {
    const tips = blade_tips(45);
    for (const tip of tips) expect(Math.hypot(tip.x, tip.y)).toBeCloseTo(opening(45), 12);
    blades(45).forEach((blade, k) => {
      expect(Math.hypot(blade.rim.x, blade.rim.y)).toBeCloseTo(1, 12);
      const previous = tips[(k + 5) % 6]!;
      const cross = (blade.tip.x - previous.x) * (blade.rim.y - blade.tip.y) - (blade.tip.y - previous.y) * (blade.rim.x - blade.tip.x);
      expect(cross).toBeCloseTo(0, 12);
    });
  });

  test("the scale runs from 135 to 405 degrees", () => {
    expect(scale_angle(0)).toBeCloseTo((135 * Math.PI) / 180, 12);
    expect(scale_angle(100)).toBeCloseTo((405 * Math.PI) / 180, 12);
  });
});
