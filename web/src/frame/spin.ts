// Every spinning mark turns in step with the document's clock, so a spinner that replaces another
// (the document's first screen by the frame's, the frame's by the session's) goes on turning
// from where the other was instead of starting its turn again.
export function align_spinners(within: Element): void {
  if (typeof within.getAnimations !== "function") return;
  for (const animation of within.getAnimations({ subtree: true })) animation.startTime = 0;
}
