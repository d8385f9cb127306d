// Starts a scan and says when the last one finished. Shared by every page that offers a scan;
// the frame's ScanControl feeds it the latest scan and starts the scan.
import type { Scan } from "../contract/records";
import { error_text } from "./base/error_text";
import { format_date_time, instant } from "./base/format";
import { Button } from "./button";
import { InlineError } from "./feedback";
import "./scan_control.css";
import { texts } from "./texts";

// A scan that is queued or running: the title bar says so, the dial pulses, the scan control waits.
export function scan_running(scan: Scan | null | undefined): boolean {
  return scan?.status === "queued" || scan?.status === "running";
}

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

export interface ScanControlProps {
  // The latest scan: null when there has never been one, undefined while unknown.
  readonly scan: Scan | null | undefined;
  readonly starting: boolean;
  // Why the last start failed, or null.
  readonly startError: unknown;
  readonly onStart: () => void;
  readonly now: number;
  readonly variant?: "primary" | "secondary";
}

export function ScanControlView({ scan, starting, startError, onStart, now, variant = "secondary" }: ScanControlProps) {
  const state = scan_control_state(scan, starting, now);
  const finished = state.finishedAt === null ? undefined : format_date_time(new Date(state.finishedAt).toISOString());
  return (
    <div className="lm-scan-control">
      <div className="lm-row">
        <Button variant={variant} loading={state.busy} onClick={onStart}>
          {state.label}
        </Button>
        <span className="lm-muted" title={finished}>
          {state.note}
        </span>
      </div>
      {startError !== null && <InlineError>{error_text(startError)}</InlineError>}
      {state.failed && <InlineError>{texts.scanFailed}</InlineError>}
    </div>
  );
}
