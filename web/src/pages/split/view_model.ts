// What the split page shows and sends, worked out without React: the group cards, every pair of
// groups with what links it now, the separation rules a change sends, and the username preflight.
import type { GraphEdge, GraphNode, IdentityGroup, Separation } from "../../contract/records";
import type { ScoreBreakdown } from "../../model";
import type { BadgeTone } from "../../ui";
import { texts } from "./texts";

type Intent = Separation["intent"];

const active = (node: Pick<GraphNode, "verification">) => node.verification !== "dismissed";

export interface GroupCard {
  readonly group: IdentityGroup;
  readonly members: readonly string[];
}

export function group_cards(graph: { readonly nodes: readonly GraphNode[]; readonly groups: readonly IdentityGroup[] }): GroupCard[] {
  return graph.groups.map((group) => ({
    group,
    members: graph.nodes.filter((node) => active(node) && node.groupId === group.id).map((node) => node.label),
  }));
}

export interface GroupPair {
  readonly a: IdentityGroup;
  readonly b: IdentityGroup;
}

// Every two groups in graph order: the first with each later one, then the second, ...
export function group_pairs(groups: readonly IdentityGroup[]): GroupPair[] {
  const pairs: GroupPair[] = [];
  for (let i = 0; i < groups.length; i++) {
    for (let j = i + 1; j < groups.length; j++) pairs.push({ a: groups[i]!, b: groups[j]! });
  }
  return pairs;
}

const names_pair = (rule: Pick<Separation, "a" | "b">, a: string, b: string) =>
  (rule.a === a && rule.b === b) || (rule.a === b && rule.b === a);

export function pair_intent(separations: readonly Separation[], a: string, b: string): Intent {
  return separations.find((rule) => names_pair(rule, a, b))?.intent ?? "keep_separate";
}

export interface PairBadge {
  readonly text: string;
  readonly tone: BadgeTone;
}

export function pair_badge(
  intent: Intent,
  a: string,
  b: string,
  breakdown: Pick<ScoreBreakdown, "paths" | "pairs">,
): PairBadge {
  if (intent === "linking_ok") return { text: texts.linkingFine, tone: "neutral" };
  const count = breakdown.paths.filter(
    (path) => path.kind === "cross_group" && path.groupPair !== undefined && names_pair({ a: path.groupPair[0], b: path.groupPair[1] }, a, b),
  ).length;
  if (count === 0) return { text: texts.separate, tone: "verified" };
  const value = breakdown.pairs.find((pair) => names_pair(pair, a, b))?.value ?? 0;
  return { text: texts.paths(count), tone: value >= 0.45 ? "exposed" : "attention" };
}

// The whole list a change sends: every rule that does not name the pair, then the pair with its
// new intent (keep_separate too, so the service records the choice).
export function rules_with(separations: readonly Separation[], a: string, b: string, intent: Intent): Separation[] {
  return [...separations.filter((rule) => !names_pair(rule, a, b)).map((rule) => ({ ...rule })), { a, b, intent }];
}

export interface SeparationChange {
  readonly a: string;
  readonly b: string;
  readonly intent: Intent;
}

export interface SeparationQueueOptions {
  // The separations as the page knows them when a run of changes begins.
  readonly base: () => readonly Separation[];
  readonly send: (rules: Separation[]) => Promise<readonly Separation[]>;
  readonly onReply: (separations: readonly Separation[]) => void;
  readonly onError: (error: unknown) => void;
  // Called whenever the queue changes, for a page that shows the changes still on their way.
  readonly onChange?: () => void;
}

// Each change replaces the whole list on the service, so two changes sent side by side would each
// drop the other's pair. Changes wait here and go one at a time, each built from the list the
// service answered to the one before.
export class SeparationQueue {
  private readonly waiting: SeparationChange[] = [];
  private running = false;

  constructor(private readonly options: SeparationQueueOptions) {}

  change(change: SeparationChange): void {
    this.waiting.push(change);
    this.options.onChange?.();
    if (!this.running) void this.run();
  }

  // The intent the user chose last for a pair, while that change is still on its way.
  pending(a: string, b: string): Intent | undefined {
    for (let i = this.waiting.length - 1; i >= 0; i--) {
      const change = this.waiting[i]!;
      if (names_pair(change, a, b)) return change.intent;
    }
    return undefined;
  }

  get busy(): boolean {
    return this.running;
  }

  private async run(): Promise<void> {
    this.running = true;
    let current = this.options.base();
    while (this.waiting.length > 0) {
      const change = this.waiting[0]!;
      try {
        current = await this.options.send(rules_with(current, change.a, change.b, change.intent));
        this.options.onReply(current);
      } catch (error) {
        // The refused change is dropped; the ones after it still go, on the list as it stands.
        this.options.onError(error);
      }
      this.waiting.shift();
      this.options.onChange?.();
    }
    this.running = false;
    this.options.onChange?.();
  }
}

// Usernames compared the way people retype them: compatibility forms folded, lower case, only
// letters a to z and digits kept.
export function normalise_name(name: string): string {
  return name.normalize("NFKC").toLowerCase().replace(/[^a-z0-9]/g, "");
}

// Levenshtein distance, giving up (answering limit + 1) once it must exceed `limit`.
export function edit_distance(a: string, b: string, limit = Infinity): number {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      const value = Math.min(previous[j]! + 1, row[j - 1]! + 1, previous[j - 1]! + cost);
      row.push(value);
      if (value < best) best = value;
    }
    if (best > limit) return limit + 1;
    previous = row;
  }
  return previous[b.length]!;
}

export interface PreflightVerdict {
  readonly text: string;
  readonly tone: "attention" | "verified";
}

const MIN_INPUT = 2;
const MIN_SIMILAR = 5;
const MAX_DISTANCE = 2;

export function username_preflight(
  input: string,
  graph: {
    readonly nodes: readonly GraphNode[];
    readonly edges: readonly GraphEdge[];
    readonly groups: readonly IdentityGroup[];
  },
): PreflightVerdict | null {
  if ([...input.trim()].length < MIN_INPUT) return null;
  const wanted = normalise_name(input);
  const candidates = graph.nodes
    .filter((node) => node.kind === "username" && active(node))
    .map((node) => ({ node, name: normalise_name(node.label) }));
  // A name of only symbols normalises to nothing, and nothing is no one's username.
  const exact = wanted === "" ? undefined : candidates.find((c) => c.name === wanted);
  const similar =
    [...wanted].length >= MIN_SIMILAR
      ? candidates.filter((c) => c !== exact && c.name !== "" && edit_distance(c.name, wanted, MAX_DISTANCE) <= MAX_DISTANCE)
      : [];
  if (exact === undefined && similar.length === 0) return { text: texts.fresh, tone: "verified" };

  const matched = new Set([...(exact === undefined ? [] : [exact.node.id]), ...similar.map((c) => c.node.id)]);
  const nodes = new Map(graph.nodes.map((node) => [node.id, node]));
  const linked = new Set<string>();
  for (const edge of graph.edges) {
    const other = matched.has(edge.from) ? edge.to : matched.has(edge.to) ? edge.from : undefined;
    const node = other === undefined ? undefined : nodes.get(other);
    if (node !== undefined && active(node) && node.groupId !== null) linked.add(node.groupId);
  }
  const groupNames = graph.groups.filter((group) => linked.has(group.id)).map((group) => group.name);
  if (exact !== undefined) {
    return { text: groupNames.length > 0 ? texts.exactLinked(groupNames.join(" and ")) : texts.exact, tone: "attention" };
  }
  return { text: texts.similar(similar.map((c) => c.node.label)), tone: "attention" };
}
