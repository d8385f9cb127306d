// Starts a scan and says when the last one finished. Shared by every page that offers a scan.
import { useMutation, useQueryClient } from "@tanstack/react-query";

import { call_route_ui } from "../contract/call";
import type { Scan } from "../contract/records";
import { routes } from "../contract/routes";
import { error_text } from "../frame/error_text";
import { format_date_time, instant } from "../frame/format";
import { scan_running, use_latest_scan } from "../frame/latest_scan";
import { keys } from "../frame/query_keys";
import { use_now } from "../frame/use_now";
import { Button } from "./button";
import { InlineError } from "./feedback";
import "./scan_control.css";
import { texts } from "./texts";

const scanRelative = new Intl.RelativeTimeFormat("en", { numeric: "auto" });

// How long ago a scan finished: whole minutes within the hour, whole hours within two days, then
// whole days.
export function scan_relative_time(finishedAt: number, now: number): string {
  const minutes = Math.max(0, now - finishedAt) / 60_000;
  if (minutes < 60) return scanRelative.format(-Math.floor(minutes), "minute");
  const hours = minutes / 60;
  if (hours < 48) return scanRelative.format(-Math.floor(hours), "hour");
  return scanRelative.format(-Math.floor(hours / 24), "day");
}

export interface ScanControlState {
  readonly label: string;
  readonly busy: boolean;
  readonly note: string;
  // The full time of the last scan, for the note's tooltip.
  readonly finishedAt: number | null;
  readonly failed: boolean;
}

export function scan_control_state(scan: Scan | null | undefined, starting: boolean, now: number): ScanControlState {
  const running = scan_running(scan);
  const finishedAt = instant(scan?.finishedAt);
  let note: string;
  if (running) note = texts.scanning;
  else if (finishedAt === null) note = texts.noScanYet;
  else note = texts.lastScan(scan_relative_time(finishedAt, now));
  return {
    label: scan === null || scan === undefined ? texts.scanNow : texts.scanAgain,
    busy: running || starting,
    note,
    finishedAt: running ? null : finishedAt,
    failed: scan?.status === "failed",
  };
}

export function ScanControl({ variant = "secondary" }: { variant?: "primary" | "secondary" }) {
  const client = useQueryClient();
  const scan = use_latest_scan().data?.scan;
  const start = useMutation({
    mutationFn: () => call_route_ui(routes["scans.start"]),
    // The cached latest scan is what polls, so the new one is followed from here on.
    onSuccess: (started) => client.setQueryData(keys.scan, { scan: started }),
  });
  const now = use_now(30_000);
  const state = scan_control_state(scan, start.isPending, now);
  const finished = state.finishedAt === null ? undefined : format_date_time(new Date(state.finishedAt).toISOString());
  return (
    <div className="lm-scan-control">
      <div className="lm-row">
        <Button variant={variant} loading={state.busy} onClick={() => start.mutate()}>
          {state.label}
        </Button>
        <span className="lm-muted" title={finished}>
          {state.note}
        </span>
      </div>
      {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
      {state.failed && <InlineError>{texts.scanFailed}</InlineError>}
    </div>
  );
}
