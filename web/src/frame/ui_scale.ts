// The interface size: a fixed zoom, or for "auto" one that follows the window, so the layout
// designed for 1280 x 800 neither cramps a small window nor floats in a large one.
import type { Settings } from "../commands";

const FIXED: Readonly<Record<string, number>> = { "90": 0.9, "100": 1, "110": 1.1, "125": 1.25 };

export function ui_scale(size: Settings["interfaceSize"] | string, width: number, height: number): number {
  const fixed = Object.hasOwn(FIXED, size) ? FIXED[size] : undefined;
  if (fixed !== undefined) return fixed;
  if (!(Number.isFinite(width) && width > 0 && Number.isFinite(height) && height > 0)) return 1;
  const fit = Math.min(width / 1280, height / 800);
  const clamped = Math.min(1.35, Math.max(0.85, fit));
  return Math.round(clamped * 100) / 100;
}

// Writes the scale now and after each resize, at most once per animation frame.
export function apply_ui_scale(size: string, target: HTMLElement = document.documentElement): () => void {
  const write = () =>
    target.style.setProperty("--lm-ui-scale", String(ui_scale(size, window.innerWidth, window.innerHeight)));
  write();
  let frame: number | null = null;
  const onResize = () => {
    if (frame !== null) return;
    frame = window.requestAnimationFrame(() => {
      frame = null;
      write();
    });
  };
  window.addEventListener("resize", onResize);
  return () => {
    window.removeEventListener("resize", onResize);
    if (frame !== null) window.cancelAnimationFrame(frame);
  };
}
