import { expect, test } from "vitest";

import { ui_scale } from "./ui_scale";

test.each([
  ["a full-HD window follows it up to the cap", "auto", 1920, 1080, 1.35],
  ["the minimum window", "auto", 1100, 720, 0.86],
  ["the design size", "auto", 1280, 800, 1],
  ["a wide but short window follows its height", "auto", 2560, 880, 1.1],
  ["a tiny window is held at the floor", "auto", 800, 500, 0.85],
  ["an unknown size behaves as auto", "150", 1920, 1080, 1.35],
  ["no width", "auto", 0, 800, 1],
  ["a negative height", "auto", 1280, -1, 1],
  ["a width that is not a number", "auto", Number.NaN, 800, 1],
  ["an infinite height", "auto", 1280, Number.POSITIVE_INFINITY, 1],
  ["90", "90", 1920, 1080, 0.9],
  ["100", "100", 1100, 720, 1],
  ["110", "110", 0, 0, 1.1],
  ["125", "125", 1920, 1080, 1.25],
])("%s", (_name, size, width, height, scale) => {
  expect(ui_scale(size, width, height)).toBe(scale);
});
