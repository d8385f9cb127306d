// What the overview shows, worked out from the model and the service's replies without React, so
// each rule can be checked on its own.
import type {
  Action,
  BrowserConnection,
  IdentityGraph,
  MailboxConnection,
  MailFinding,
  Provider,
  Scan,
  VerifiedAccount,
} from "../../contract/records";
import { instant } from "../../frame/format";
import type { ExposurePath, ScoreBreakdown, Severity } from "../../model";
import { texts } from "./texts";

export type ScoreTone = "exposed" | "attention" | "protected";
export type EntryTone = "exposed" | "protected" | "attention" | "verified" | "neutral";

export function score_tone(score: number): ScoreTone {
  if (score >= 60) return "exposed";
  if (score >= 30) return "attention";
  return "protected";
}

export function severity_tone(severity: Severity): "exposed" | "attention" | "neutral" {
  if (severity === "critical" || severity === "high") return "exposed";
  if (severity === "medium") return "attention";
  return "neutral";
}

export type OverviewView = "error" | "loading" | "first_scan" | "setup" | "full";

export function overview_view(state: {
  graphFailed: boolean;
  graph: Pick<IdentityGraph, "nodes"> | undefined;
  accounts: readonly VerifiedAccount[] | undefined;
}): OverviewView {
  if (state.graphFailed) return "error";
  if (state.graph === undefined || state.accounts === undefined) return "loading";
  const verified = state.graph.nodes.some((node) => node.kind === "account" && node.verification === "verified");
  if (verified) return "full";
  return state.accounts.length > 0 ? "first_scan" : "setup";
}

export interface Verdict {
  readonly headline: string;
  readonly tone: ScoreTone;
  readonly detail: string;
}

function kind_words(kind: string): string {
  return kind.replace("_", " ");
}

export function score_verdict(
  breakdown: Pick<ScoreBreakdown, "score" | "pairs" | "sensitive" | "paths">,
  graph: Pick<IdentityGraph, "nodes" | "groups">,
): Verdict {
  const score = breakdown.score;
  const tone = score_tone(score);
  const headline = score >= 60 ? texts.verdictHigh : score >= 30 ? texts.verdictModerate : texts.verdictLow;
  const sentences: string[] = [];
  let best = breakdown.pairs[0];
  for (const pair of breakdown.pairs) if (best === undefined || pair.value > best.value) best = pair;
  if (best !== undefined && best.value > 0) {
    const pair = best;
    const n = breakdown.paths.filter(
      (path) => path.kind === "cross_group" && path.groupPair?.[0] === pair.a && path.groupPair[1] === pair.b,
    ).length;
    const name = (id: string) => graph.groups.find((group) => group.id === id)?.name ?? texts.unknownGroup;
    sentences.push(texts.pairSentence(n, name(pair.a), name(pair.b)));
  }
  const kinds: string[] = [];
  for (const item of breakdown.sensitive) {
    if (!(item.reach > 0)) continue;
    const kind = graph.nodes.find((node) => node.id === item.nodeId)?.kind;
    if (kind !== undefined && !kinds.includes(kind)) kinds.push(kind);
  }
  if (kinds.length > 0) sentences.push(texts.reachSentence(kinds.map(kind_words).join(" and ")));
  return { headline, tone, detail: sentences.length > 0 ? sentences.join(" ") : texts.nothingConnects };
}

export interface TimelineEntry {
  readonly id: string;
  readonly at: number;
  readonly title: string;
  readonly tone: EntryTone;
  readonly meta?: string;
}

const RECENT_MS = 14 * 24 * 3600 * 1000;

export function recent_activity(
  graph: Pick<IdentityGraph, "nodes">,
  scan: Scan | null | undefined,
  actions: readonly Action[] | undefined,
  now: number,
): TimelineEntry[] {
  const entries: TimelineEntry[] = [];
  const add = (at: number | null, entry: Omit<TimelineEntry, "at">) => {
    if (at !== null && now - at <= RECENT_MS) entries.push({ ...entry, at });
  };
  for (const node of graph.nodes) {
    if (node.verification !== "discovered") continue;
    add(instant(node.firstSeenAt), { id: `node:${node.id}`, title: texts.found(node.label), tone: "exposed" });
  }
  if (scan?.status === "completed") {
    add(instant(scan.finishedAt), {
      id: `scan:${scan.id}`,
      title: texts.scanCompleted,
      tone: "protected",
      ...(scan.score === null ? {} : { meta: texts.scanLinkability(scan.score) }),
    });
  } else if (scan?.status === "failed") {
    add(instant(scan.finishedAt ?? scan.startedAt), { id: `scan:${scan.id}`, title: texts.scanNotFinished, tone: "attention" });
  }
  for (const action of actions ?? []) {
    if (action.status !== "completed") continue;
    add(instant(action.updatedAt), {
      id: `action:${action.id}`,
      title: texts.fixCompleted(action.title),
      tone: "verified",
      meta: texts.minus(action.estimatedDelta),
    });
  }
  return entries.sort((a, b) => b.at - a.at);
}

export interface TimelineDay {
  readonly key: string;
  readonly heading: string;
  readonly entries: readonly (TimelineEntry & { readonly time: string })[];
}

const dayHeading = new Intl.DateTimeFormat("en-US", { weekday: "short", month: "short", day: "numeric" });
const clockTime = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

function local_day(ms: number): string {
  const date = new Date(ms);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

// Entries newest first, under one heading per local calendar day.
export function timeline_days(entries: readonly TimelineEntry[], now: number): TimelineDay[] {
  const today = local_day(now);
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const yesterday = local_day(midnight.getTime() - 1);
  const days: { key: string; heading: string; entries: (TimelineEntry & { time: string })[] }[] = [];
  for (const entry of [...entries].sort((a, b) => b.at - a.at)) {
    const key = local_day(entry.at);
    let day = days[days.length - 1];
    if (day === undefined || day.key !== key) {
      const heading = key === today ? texts.today : key === yesterday ? texts.yesterday : dayHeading.format(entry.at);
      day = { key, heading, entries: [] };
      days.push(day);
    }
    day.entries.push({ ...entry, time: clockTime.format(entry.at) });
  }
  return days;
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

export function scan_running(scan: Scan | null | undefined): boolean {
  return scan?.status === "queued" || scan?.status === "running";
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

export interface ConnectionsSummary {
  readonly browsers: number;
  // Providers that verify in the browser; null while the providers are unknown.
  readonly platforms: number | null;
  readonly mailboxes: number;
  readonly services: number;
  readonly securityEmails: number;
}

export function connections_summary(
  connections: { browsers: readonly BrowserConnection[]; mailboxes: readonly MailboxConnection[] },
  findings: readonly MailFinding[] | undefined,
  providers: readonly Provider[] | undefined,
): ConnectionsSummary {
  const open = (findings ?? []).filter((finding) => finding.status === "open");
  return {
    browsers: connections.browsers.length,
    platforms: providers === undefined ? null : providers.filter((p) => p.verifyWith.includes("browser")).length,
    mailboxes: connections.mailboxes.length,
    services: new Set(open.map((finding) => finding.domain)).size,
    securityEmails: open.filter((finding) => finding.kind === "security_alert").length,
  };
}

export interface Change {
  readonly before: number;
  readonly after: number;
  readonly text: string;
  readonly direction: "down" | "up" | "flat";
}

export function estimated_change(before: number, after: number): Change {
  const from = Math.round(before);
  const to = Math.round(after);
  const change = to - from;
  return {
    before: from,
    after: to,
    text: change === 0 ? "0" : change > 0 ? `+${change}` : texts.minus(-change),
    direction: change === 0 ? "flat" : change > 0 ? "up" : "down",
  };
}

export function first_paths(paths: readonly ExposurePath[]): readonly ExposurePath[] {
  return paths.slice(0, 3);
}

export function simulate_link(fixId: string): string {
  return `/fixes?select=${encodeURIComponent(fixId)}`;
}

// The recommended fix's after value never goes below 0, even when the fix removes more than the
// score (its delta can exceed the score after rounding).
export function score_after_fix(score: number, delta: number): number {
  return Math.max(0, score - delta);
}
