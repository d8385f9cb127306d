// What the overview shows, worked out from the model and the service's replies without React, so
// each rule can be checked on its own.
import type { Action, IdentityGraph, Scan, VerifiedAccount } from "../../contract/records";
import { instant } from "../../ui/base/format";
import type { ExposurePath, ScoreBreakdown } from "../../model";
import { fix_delta } from "../../ui/fix_delta";
import { score_tone, type ScoreTone } from "../../ui/score_tone";
import type { TimelineEntry } from "../../ui/timeline";
import { texts } from "./texts";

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
      meta: fix_delta(action.estimatedDelta),
    });
  }
  return entries.sort((a, b) => b.at - a.at);
}

export function first_paths(paths: readonly ExposurePath[]): readonly ExposurePath[] {
  return paths.slice(0, 3);
}

// The recommended fix's after value never goes below 0, even when the fix removes more than the
// score (its delta can exceed the score after rounding).
export function score_after_fix(score: number, delta: number): number {
  return Math.max(0, score - delta);
}
