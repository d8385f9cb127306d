// The fixes the model can suggest for a graph, before any ranking.
import { SENSITIVE_THRESHOLD, compare_text } from "./rules";
import type { Effort, Fix, FixKind, IdentityModel, ModelEdge, ModelNode } from "./types";

export const COMMIT_EMAIL_HOW = [
  "In your account settings, turn on the private noreply address for commits (GitHub: Settings › Emails › Keep my email addresses private; GitLab: Profile › Commit email › Use a private email).",
  'Then set it in git: git config --global user.email "<your noreply address>".',
  "Commits you already pushed keep the old address; only rewriting their history removes it.",
].join(" ");

const REMOVABLE_KINDS = new Set(["profile_link", "public_reference", "content", "account"]);

function node_fixes(node: ModelNode, fixes: Fix[]): void {
  const remove = [{ type: "remove_node", nodeId: node.id }] as const;
  if (node.kind === "broker_record") {
    fixes.push({
      id: `remove_broker_record:${node.id}`,
      kind: "remove_broker_record",
      title: `Request removal of ${node.label}`,
      targetNodeId: node.id,
      actions: remove,
      effort: "moderate",
    });
  } else if (REMOVABLE_KINDS.has(node.kind) && !(node.kind === "account" && node.verification === "verified")) {
    fixes.push({
      id: `remove_profile:${node.id}`,
      kind: "remove_profile",
      title: `Remove ${node.label}`,
      targetNodeId: node.id,
      actions: remove,
      effort: "moderate",
    });
  }
  if (node.sensitivity >= SENSITIVE_THRESHOLD && node.publicity !== "private") {
    fixes.push({
      id: `make_private:${node.id}`,
      kind: "make_private",
      title: `Hide ${node.label} from public profiles`,
      targetNodeId: node.id,
      actions: [{ type: "set_publicity", nodeId: node.id, publicity: "private" }],
      effort: "moderate",
    });
  }
}

function edge_fix_of(edge: ModelEdge, kind: FixKind, title: string, effort: Effort): Fix {
  return {
    targetEdgeId: edge.id,
    actions: [{ type: "remove_edge", edgeId: edge.id }],
    id: `${kind}:${edge.id}`,
    kind,
    title,
    effort,
  };
}

function edge_fix(edge: ModelEdge, from: ModelNode, to: ModelNode): Fix | null {
  switch (edge.relation) {
    case "same_username":
    case "similar_username": {
      const other = from.kind === "username" ? to : to.kind === "username" ? from : to;
      return edge_fix_of(edge, "separate_username", `Use a different username on ${other.label}`, "moderate");
    }
    case "bio_mentions":
    case "links_to":
      return edge_fix_of(edge, "edit_bio", `Remove the link between ${from.label} and ${to.label}`, "easy");
    case "same_avatar":
      return edge_fix_of(edge, "change_avatar", `Use a different avatar on ${from.label}`, "easy");
    case "commit_email":
      return {
        targetEdgeId: edge.id,
        actions: [{ type: "remove_edge", edgeId: edge.id }],
        id: `hide_commit_email:${edge.id}`,
        kind: "hide_commit_email",
        title: `Hide ${to.label} in your commits on ${from.label}`,
        effort: "easy",
        how: COMMIT_EMAIL_HOW,
      };
    case "same_email":
      return edge_fix_of(edge, "unlink_email", `Replace the shared email on ${from.label} with a Zedove alias`, "moderate");
    default:
      return null;
  }
}

const candidates = new WeakMap<IdentityModel, readonly Fix[]>();

// Memoised per model, so the ranking (memoised on the fix list too) is found again.
export function candidate_fixes(model: IdentityModel): readonly Fix[] {
  const cached = candidates.get(model);
  if (cached !== undefined) return cached;
  const nodes = new Map<string, ModelNode>();
  for (const node of model.nodes) nodes.set(node.id, node);
  const fixes: Fix[] = [];
  const isActive = (node: ModelNode | undefined): node is ModelNode =>
    node !== undefined && node.verification !== "dismissed";
  for (const node of model.nodes) {
    if (isActive(node)) node_fixes(node, fixes);
  }
  for (const edge of model.edges) {
    const from = nodes.get(edge.from);
    const to = nodes.get(edge.to);
    if (!isActive(from) || !isActive(to)) continue;
    const fix = edge_fix(edge, from, to);
    if (fix !== null) fixes.push(fix);
  }
  fixes.sort((a, b) => compare_text(a.id, b.id));
  candidates.set(model, fixes);
  return fixes;
}
