// Shapes of the exposure model: what it reads from the identity graph and what it derives.
// The input types are structural so that the route contract's parsed records fit them as they are.

export const MODEL_VERSION = "lm-1";

export type Lens = "casual" | "persistent" | "aggregator";
export const LENSES: readonly Lens[] = ["casual", "persistent", "aggregator"];

export type NodeKind =
  | "account"
  | "username"
  | "email"
  | "avatar"
  | "profile_link"
  | "broker_record"
  | "public_reference"
  | "alias"
  | "content"
  | "real_name"
  | "location"
  | "phone";

export type Publicity = "public" | "semi_public" | "private";
export type Verification = "verified" | "discovered" | "confirmed_by_user" | "dismissed";

export type Relation =
  | "links_to"
  | "same_email"
  | "commit_email"
  | "alias_of"
  | "belongs_to"
  | "same_username"
  | "broker_lists"
  | "same_avatar"
  | "bio_mentions"
  | "content_reuse"
  | "similar_username";

export type SeparationIntent = "keep_separate" | "linking_ok";

// What the model needs of an identity graph; the service's records carry more (urls, times).
export interface GraphNodeInput {
  readonly id: string;
  readonly kind: NodeKind;
  readonly label: string;
  readonly sensitivity: number;
  readonly publicity: Publicity;
  readonly groupId: string | null;
  readonly verification: Verification;
  readonly provider?: string | null | undefined;
}

export interface GraphEdgeInput {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly relation: Relation;
  readonly confidence: number;
}

export interface IdentityGroupInput {
  readonly id: string;
  readonly name: string;
  readonly kind: string;
}

export interface SeparationInput {
  readonly a: string;
  readonly b: string;
  readonly intent: SeparationIntent;
}

export interface IdentityGraphInput {
  readonly nodes: readonly GraphNodeInput[];
  readonly edges: readonly GraphEdgeInput[];
  readonly groups: readonly IdentityGroupInput[];
  readonly separations: readonly SeparationInput[];
}

export interface ModelNode {
  readonly id: string;
  readonly kind: NodeKind;
  readonly label: string;
  readonly sensitivity: number;
  readonly publicity: Publicity;
  readonly groupId: string | null;
  readonly verification: Verification;
  readonly provider?: string;
}

export interface ModelEdge {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly relation: Relation;
  readonly confidence: number;
}

// The model input. Treated as immutable: every derivation is memoised on the object itself, so a
// changed graph must be a new object (apply_graph_actions always makes one).
export interface IdentityModel {
  readonly nodes: readonly ModelNode[];
  readonly edges: readonly ModelEdge[];
  readonly groups: readonly IdentityGroupInput[];
  readonly separations: readonly SeparationInput[];
}

export type Severity = "critical" | "high" | "medium" | "low";
export type PathKind = "cross_group" | "sensitive_reach";

export interface ExposurePath {
  readonly id: string;
  readonly kind: PathKind;
  readonly nodeIds: readonly string[];
  readonly edgeIds: readonly string[];
  readonly strength: number;
  readonly severity: Severity;
  readonly groupPair?: readonly [string, string];
  readonly sensitiveNodeId?: string;
}

export interface PairValue {
  readonly a: string;
  readonly b: string;
  readonly value: number;
}

export interface SensitiveReach {
  readonly nodeId: string;
  readonly sensitivity: number;
  readonly reach: number;
}

export interface ScoreBreakdown {
  readonly modelVersion: typeof MODEL_VERSION;
  readonly lens: Lens;
  readonly score: number;
  readonly raw: number;
  readonly groupTerm: number;
  readonly sensitiveTerm: number;
  readonly pairs: readonly PairValue[];
  readonly sensitive: readonly SensitiveReach[];
  readonly paths: readonly ExposurePath[];
}

export type GraphAction =
  | { readonly type: "remove_node"; readonly nodeId: string }
  | { readonly type: "remove_edge"; readonly edgeId: string }
  | { readonly type: "set_publicity"; readonly nodeId: string; readonly publicity: Publicity }
  | { readonly type: "set_confidence"; readonly edgeId: string; readonly confidence: number };

export type Effort = "easy" | "moderate" | "involved";

export type FixKind =
  | "remove_broker_record"
  | "remove_profile"
  | "make_private"
  | "separate_username"
  | "edit_bio"
  | "change_avatar"
  | "hide_commit_email"
  | "unlink_email";

export interface Fix {
  readonly id: string;
  readonly kind: FixKind;
  readonly title: string;
  readonly targetNodeId?: string;
  readonly targetEdgeId?: string;
  readonly actions: readonly GraphAction[];
  readonly effort: Effort;
  readonly how?: string;
}

export interface RankedFix extends Fix {
  readonly delta: number;
  readonly rank: number;
  readonly pathsBroken: number;
  readonly maxConfidence: number;
  readonly explanation: readonly string[];
}

export interface WeakenedPath {
  readonly path: ExposurePath;
  readonly before: number;
  readonly after: number;
}

export interface PairDelta {
  readonly a: string;
  readonly b: string;
  readonly before: number;
  readonly after: number;
}

export interface Simulation {
  readonly before: ScoreBreakdown;
  readonly after: ScoreBreakdown;
  readonly delta: number;
  readonly graphAfter: IdentityModel;
  readonly changedEdgeIds: readonly string[];
  readonly changedNodeIds: readonly string[];
  readonly brokenPaths: readonly ExposurePath[];
  readonly weakenedPaths: readonly WeakenedPath[];
  readonly pairDeltas: readonly PairDelta[];
}

// Thrown for input the model cannot derive anything sensible from (duplicate ids, unknown actions).
export class ModelInputError extends Error {
  override readonly name = "ModelInputError";
}
