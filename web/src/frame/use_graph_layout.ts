// The graph canvas's layout, worked out again only when the set of node ids or of link ends
// changes: a new lens, a filter that keeps the same nodes, a recoloured path or a fresh reply with
// the same graph leave every node where it was.
import { useMemo } from "react";

import { graph_layout, layout_key, type GraphLayout, type LayoutEdge, type LayoutNode } from "../ui/graph_layout";

export function use_graph_layout(nodes: readonly LayoutNode[], edges: readonly LayoutEdge[]): GraphLayout {
  const key = useMemo(() => layout_key(nodes, edges), [nodes, edges]);
  // The key holds everything the layout reads, so the nodes and edges of the render that changed
  // it are the ones to lay out.
  return useMemo(() => graph_layout(nodes, edges), [key]);
}
