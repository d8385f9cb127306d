// The window's own title bar (the window has no system frame): brand, update button, status pills
// and the window buttons. Pressing on its empty parts moves the window.
import { Minus, Square, X } from "lucide-react";
import { lazy, type MouseEvent, Suspense } from "react";

import { shell } from "../commands";
import { BrandMark } from "../ui/brand_mark";
import { platform } from "../ui/base/platform";
import { ScreenFailed } from "./screen_failed";

// The update button and the status pills come with the session's script (session.tsx).
const TitleStatus = lazy(() => import("./session").then((m) => ({ default: m.TitleStatus })));

function WindowButtons() {
  const run = (action: () => Promise<unknown>) => () => void action().catch(() => undefined);
  return (
    <div className="lm-title-bar__window">
      <button type="button" aria-label="Minimize" title="Minimize" onClick={run(shell.minimize)}>
        <Minus size={16} aria-hidden="true" />
      </button>
      <button type="button" aria-label="Maximize" title="Maximize" onClick={run(shell.toggleMaximize)}>
        <Square size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="lm-title-bar__close"
        aria-label="Close"
        title="Close"
        onClick={run(shell.close)}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

const INTERACTIVE = "button, a, input, select, textarea, [role='button'], [role='switch']";

function on_drag_start(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || (event.target as Element).closest(INTERACTIVE) !== null) return;
  if (event.detail === 2) void shell.toggleMaximize().catch(() => undefined);
  else void shell.startDragging().catch(() => undefined);
}

export function TitleBar() {
  return (
    <header className="lm-title-bar" data-drag-region="" data-print-hide="" data-os={platform} onMouseDown={on_drag_start}>
      <div className="lm-title-bar__brand">
        <BrandMark size={18} decorative />
        <span>Lumarth</span>
      </div>
      <ScreenFailed fallback={null}>
        <Suspense fallback={null}>
          <TitleStatus />
        </Suspense>
      </ScreenFailed>
      <div className="lm-title-bar__spacer" />
      {platform !== "macos" && <WindowButtons />}
    </header>
  );
}
