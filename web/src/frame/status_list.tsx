// The title bar's status pills while someone is signed in: a scan under way, Watch and the relay.
import { useQuery } from "@tanstack/react-query";

import { call_route_ui } from "../contract/call";
import { routes } from "../contract/routes";
import { use_latest_scan, use_scan_finished_refresh } from "./latest_scan";
import { keys } from "./query_keys";

type PillState = "active" | "attention" | "ok" | "idle";
interface Pill {
  text: string;
  state: PillState;
}

export function StatusList() {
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
