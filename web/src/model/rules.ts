// The model's fixed numbers: what each observer lens counts and how strongly each kind of link and
// visibility connects. Changing any of these changes every score, so they live in one place.
import type { Lens, Publicity, Relation, Severity } from "./types";

export interface LensRules {
  // null: every relation counts.
  readonly relations: ReadonlySet<Relation> | null;
  readonly minConfidence: number;
  readonly minPublicityWeight: number;
  readonly maxEdges: number;
}

export const LENS_RULES: Readonly<Record<Lens, LensRules>> = {
  casual: {
    relations: new Set<Relation>(["links_to", "same_username", "same_email"]),
    minConfidence: 0.8,
    minPublicityWeight: 1,
    maxEdges: 2,
  },
  persistent: { relations: null, minConfidence: 0, minPublicityWeight: 0.5, maxEdges: 5 },
  aggregator: {
    relations: new Set<Relation>([
      "links_to",
      "same_email",
      "commit_email",
      "alias_of",
      "belongs_to",
      "broker_lists",
      "same_username",
    ]),
    minConfidence: 0,
    minPublicityWeight: 0.5,
    maxEdges: 4,
  },
};

export const RELATION_WEIGHT: Readonly<Record<Relation, number>> = {
  links_to: 1,
  same_email: 1,
  commit_email: 1,
  alias_of: 1,
  belongs_to: 1,
  same_username: 0.9,
  broker_lists: 0.9,
  same_avatar: 0.8,
  bio_mentions: 0.7,
  content_reuse: 0.6,
  similar_username: 0.5,
};

export const PUBLICITY_WEIGHT: Readonly<Record<Publicity, number>> = {
  public: 1,
  semi_public: 0.5,
  private: 0.1,
};

// Less public first: set_publicity keeps the lower of the current and the requested level.
export const PUBLICITY_ORDER: readonly Publicity[] = ["private", "semi_public", "public"];

export const LENGTH_DECAY = 0.9;
export const WEAKEST_PATH = 0.15;
export const SENSITIVE_THRESHOLD = 0.6;
export const GROUP_TERM_WEIGHT = 0.55;
export const SENSITIVE_TERM_WEIGHT = 0.45;
export const SEARCH_BUDGET = 250_000;
export const PATHS_PER_KEY = 50;
export const STRENGTH_EPSILON = 1e-9;

// DECAY[k] is the factor of a path of k edges; computed once so that every caller multiplies by
// the very same number (scores are compared bit for bit between the fast and the plain ranking).
export const DECAY: readonly number[] = Array.from({ length: 8 }, (_, k) =>
  k === 0 ? 1 : Math.pow(LENGTH_DECAY, k - 1),
);

export function severity_of(strength: number): Severity {
  if (strength >= 0.7) return "critical";
  if (strength >= 0.45) return "high";
  if (strength >= 0.25) return "medium";
  return "low";
}

export function clamp01(value: number): number {
  return Math.min(1, Math.max(0, value));
}

// The weight an edge has for an observer; 0 means the observer does not see the link at all.
export function lens_weight(
  rules: LensRules,
  relation: Relation,
  confidence: number,
  fromPublicity: Publicity,
  toPublicity: Publicity,
): number {
  const relationWeight = RELATION_WEIGHT[relation];
  if (relationWeight === undefined) return 0;
  if (rules.relations !== null && !rules.relations.has(relation)) return 0;
  if (!(confidence >= rules.minConfidence)) return 0;
  const publicity = Math.min(PUBLICITY_WEIGHT[fromPublicity], PUBLICITY_WEIGHT[toPublicity]);
  if (!(publicity >= rules.minPublicityWeight)) return 0;
  const weight = clamp01(confidence) * relationWeight * publicity;
  return weight > 0 ? weight : 0;
}

// Plain text order of ids (code units), the order every listing of the model uses.
export function compare_text(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
