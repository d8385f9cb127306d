// The window's own title bar (the window has no system frame): brand, update button, status pills
// and the window buttons. Pressing on its empty parts moves the window.
import { useQuery } from "@tanstack/react-query";
import { Minus, Square, X } from "lucide-react";
import { lazy, type MouseEvent, Suspense } from "react";

import { commands, shell } from "../commands";
import { BrandMark } from "../ui/brand_mark";
import { use_auth_status } from "./auth";
import { platform } from "../ui/base/platform";
import { keys } from "./query_keys";

// The status pills read the service, so they come with the signed-in session's scripts.
const StatusList = lazy(() => import("./status_list").then((m) => ({ default: m.StatusList })));

const SIX_HOURS = 6 * 3600 * 1000;

function UpdateButton() {
  const update = useQuery({
    queryKey: keys.update,
    queryFn: commands.updateCheck,
    staleTime: SIX_HOURS,
    refetchInterval: SIX_HOURS,
    retry: false,
  });
  if (update.data?.state !== "available") return null;
  return (
    <a className="lm-title-bar__update lm-button lm-button--primary lm-button--small" href="#/settings?tab=app">
      Update to {update.data.version}
    </a>
  );
}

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
  const auth = use_auth_status().data;
  return (
    <header className="lm-title-bar" data-drag-region="" data-print-hide="" data-os={platform} onMouseDown={on_drag_start}>
      <div className="lm-title-bar__brand">
        <BrandMark size={18} decorative />
        <span>Lumarth</span>
      </div>
      <UpdateButton />
      {auth?.signedIn === true && (
        <Suspense fallback={null}>
          <StatusList />
        </Suspense>
      )}
      <div className="lm-title-bar__spacer" />
      {platform !== "macos" && <WindowButtons />}
    </header>
  );
}
