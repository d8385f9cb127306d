import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { pointer_path } from "./dial_geometry";
import { ScoreDial } from "./score_dial";

// Animation frames run by hand, at the times the test gives them.
let frames: FrameRequestCallback[] = [];
function run_frame(time: number) {
  const due = frames.splice(0);
  act(() => due.forEach((callback) => callback(time)));
}

beforeEach(() => {
  frames = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {
    frames = [];
  });
});

afterEach(() => {
  document.documentElement.removeAttribute("data-motion");
});

// A dial's markup, with the gradient's generated id (one per dial) left out.
const markup_of = (container: HTMLElement) => container.innerHTML.replace(/_r_[^_]*_/g, "ID");

// The dial as drawn with no glide at all (reduced motion jumps straight to the score).
function still_markup(score: number): string {
  document.documentElement.setAttribute("data-motion", "reduced");
  const { container, unmount } = render(<ScoreDial score={score} size={300} />);
  const markup = markup_of(container);
  unmount();
  document.documentElement.removeAttribute("data-motion");
  return markup;
}

const pointer = (container: HTMLElement) => container.querySelector(".lm-dial__pointer")!.getAttribute("d");
const fill = (container: HTMLElement) => container.querySelector(".lm-dial__fill")!;

describe("the score dial's glide", () => {
  test.each([
    { name: "from nothing up to a score", from: undefined, to: 73 },
    { name: "down to zero, where the filled arc hides", from: 64, to: 0 },
    { name: "between two scores", from: 20, to: 88 },
  ])("$name ends drawn exactly as a dial still at that score", ({ from, to }) => {
    const { container, rerender } = render(<ScoreDial score={from ?? to} size={300} />);
    if (from !== undefined) {
      for (let time = 0; frames.length > 0; time += 100) run_frame(time);
      rerender(<ScoreDial score={to} size={300} />);
    }
    const start = pointer(container);
    run_frame(1000);
    run_frame(1450); // halfway through the 900 ms glide
    const halfway = pointer(container);
    expect(halfway).not.toBe(start);
    expect(halfway).not.toBe(pointer_path(to));
    run_frame(1900);
    expect(frames).toHaveLength(0);
    expect(markup_of(container)).toBe(still_markup(to));
  });

  test("a new score mid-glide goes on from where the dial stands, and the arc shows once it has grown", () => {
    const { container, rerender } = render(<ScoreDial score={90} size={300} />);
    expect(fill(container).getAttribute("visibility")).toBe("hidden");
    run_frame(0);
    run_frame(300);
    const between = pointer(container);
    expect(fill(container).getAttribute("visibility")).toBeNull();

    rerender(<ScoreDial score={40} size={300} />);
    // The glide to 40 starts where the first one stood: its first frame draws that same place.
    run_frame(400);
    expect(pointer(container)).toBe(between);
    run_frame(1300);
    expect(markup_of(container)).toBe(still_markup(40));
  });

  test("a dial taken away mid-glide leaves no frame waiting", () => {
    const { unmount } = render(<ScoreDial score={50} size={300} />);
    run_frame(0);
    unmount();
    expect(frames).toHaveLength(0);
  });
});
