// The graph canvas's layout, worked out again only when the set of node ids or of link ends
// changes: a new lens, a filter that keeps the same nodes, a recoloured path or a fresh reply with
// the same graph leave every node where it was.
import { useMemo } from "react";

import { graph_layout, layout_key, type GraphLayout, type LayoutEdge, type LayoutNode } from "./graph_layout";

// Each layout leaves a performance measure of this name (detail: the number of nodes), so the
// time it takes on a large graph can be read from the page.
export const LAYOUT_MEASURE = "lumarth:graph-layout";

export function use_graph_layout(nodes: readonly LayoutNode[], edges: readonly LayoutEdge[]): GraphLayout {
  const key = useMemo(() => layout_key(nodes, edges), [nodes, edges]);
  // The key holds everything the layout reads, so the nodes and edges of the render that changed
  // it are the ones to lay out.
  return useMemo(() => {
    const start = performance.now();
    const layout = graph_layout(nodes, edges);
    performance.measure(LAYOUT_MEASURE, { start, end: performance.now(), detail: { nodes: layout.positions.size } });
    return layout;
  }, [key]);
}
