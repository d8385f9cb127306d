// The exposure model: everything the interface derives from the identity graph on this computer.
export * from "./types";
export { to_identity_model } from "./identity";
export { apply_graph_actions } from "./actions";
export { candidate_fixes } from "./fixes";
export { find_exposure_paths, score_breakdown, simulate_fixes } from "./simulate";
export { broken_path_ids, cached_ranking, rank_fixes, rank_fixes_async, type RankOptions } from "./rank";
export {
  describe_path,
  graph_view,
  RELATION_LABEL,
  type GraphView,
  type PathDescription,
  type PathStep,
  type ViewEdge,
  type ViewNode,
  type ViewTone,
} from "./describe";
