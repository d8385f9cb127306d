// The window's own title bar (the window has no system frame): brand, update button, status pills
// and the window buttons. Pressing on its empty parts moves the window.
import { useQuery } from "@tanstack/react-query";
import { Minus, Square, X } from "lucide-react";
import type { MouseEvent } from "react";

import { commands, shell } from "../commands";
import { call_route_ui } from "../contract/call";
import { routes } from "../contract/routes";
import { BrandMark } from "../ui";
import { use_auth_status } from "./auth";
import { use_latest_scan, use_scan_finished_refresh } from "./latest_scan";
import { platform } from "../ui/base/platform";
import { keys } from "./query_keys";

const SIX_HOURS = 6 * 3600 * 1000;

type PillState = "active" | "attention" | "ok" | "idle";
interface Pill {
  text: string;
  state: PillState;
}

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

function StatusList() {
  const scan = use_latest_scan().data?.scan;
  use_scan_finished_refresh(scan);
  const watch = useQuery({
    queryKey: keys.watchSettings,
    queryFn: () => call_route_ui(routes["watch.settings.get"]),
  }).data;
  const peers = useQuery({
    queryKey: keys.relayPeers,
    queryFn: () => call_route_ui(routes["relay.peers.list"]),
  }).data?.peers;

  const pills: Pill[] = [];
  if (scan?.status === "queued" || scan?.status === "running") {
    pills.push({ text: "Scanning your profiles", state: "active" });
  }
  if (watch !== undefined) {
    if (watch.boosted) pills.push({ text: "Watch: hourly (Lock)", state: "attention" });
    else if (watch.enabled) pills.push({ text: "Watch is on", state: "ok" });
    else pills.push({ text: "Watch is off", state: "idle" });
  }
  if (peers !== undefined) {
    if (peers.length === 0) pills.push({ text: "Relay is not set up", state: "idle" });
    else {
      const noun = peers.length === 1 ? "connection" : "connections";
      pills.push({ text: `Relay: ${peers.length} ${noun}`, state: "ok" });
    }
  }
  return (
    <ul className="lm-title-bar__status" aria-label="Status">
      {pills.map((pill) => (
        <li key={pill.text} className={`lm-pill lm-pill--${pill.state}`}>
          {pill.text}
        </li>
      ))}
    </ul>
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
      {auth?.signedIn === true && <StatusList />}
      <div className="lm-title-bar__spacer" />
      {platform !== "macos" && <WindowButtons />}
    </header>
  );
}
