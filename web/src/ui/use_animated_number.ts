// A number that glides to each new value, or jumps there under reduced motion.
import { useEffect, useRef, useState } from "react";

// Cubic ease-in-out: slow start, fast middle, slow end.
export function ease_in_out_cubic(t: number): number {
  return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

export function prefers_reduced_motion(): boolean {
  if (typeof document !== "undefined" && document.documentElement.getAttribute("data-motion") === "reduced") {
    return true;
  }
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
    : false;
}

// Eases from `from` to `target` over `durationMs`, handing `frame` the value of each animation
// frame, the last one marked; gives back what stops it.
function glide(from: number, target: number, durationMs: number, frame: (value: number, last: boolean) => void): () => void {
  let request = 0;
  let start: number | null = null;
  const step = (time: number) => {
    if (start === null) start = time;
    const t = Math.min(1, (time - start) / durationMs);
    frame(from + (target - from) * ease_in_out_cubic(t), t >= 1);
    if (t < 1) request = requestAnimationFrame(step);
  };
  request = requestAnimationFrame(step);
  return () => cancelAnimationFrame(request);
}

// Starts from `initial` when first shown, then moves to every new target over `durationMs`.
export function use_animated_number(target: number, durationMs: number, initial: number = target): number {
  const [shown, setShown] = useState(() => (prefers_reduced_motion() ? target : initial));
  const current = useRef(shown);
  current.current = shown;
  useEffect(() => {
    if (prefers_reduced_motion() || typeof requestAnimationFrame !== "function") {
      setShown(target);
      return;
    }
    const from = current.current;
    if (from === target) return;
    return glide(from, target, durationMs, (value) => setShown(value));
  }, [target, durationMs]);
  return shown;
}

// The same glide for a drawing that changes every frame: each frame's value goes to `draw`, which
// writes it into the page itself, and the value returned (what the caller renders) moves only
// where the glide starts and where it ends. Rendering the whole drawing again sixty times a
// second left megabytes of garbage behind in the page for a glide of under a second.
export function use_glide(target: number, durationMs: number, initial: number, draw: (value: number) => void): number {
  const [shown, setShown] = useState(() => (prefers_reduced_motion() ? target : initial));
  // The value on screen, the frames drawn directly included: a glide that a new target interrupts
  // goes on from there.
  const onScreen = useRef(shown);
  const drawFrame = useRef(draw);
  drawFrame.current = draw;
  useEffect(() => {
    if (prefers_reduced_motion() || typeof requestAnimationFrame !== "function") {
      onScreen.current = target;
      setShown(target);
      return;
    }
    const from = onScreen.current;
    if (from === target) {
      setShown(target);
      return;
    }
    return glide(from, target, durationMs, (value, last) => {
      if (last) {
        onScreen.current = target;
        setShown(target);
      } else {
        onScreen.current = value;
        drawFrame.current(value);
      }
    });
  }, [target, durationMs]);
  return shown;
}
