// The graph canvas that zooms and pans with the pointer (d3-zoom), for the graph page. Kept out of
// the shared index on purpose: d3-zoom brings d3-selection, d3-transition and their helpers, which
// patch d3's selections as they load, so anything importing the index would load them all.
import { select } from "d3-selection";
import { zoom as d3_zoom, zoomIdentity, zoomTransform, type ZoomTransform } from "d3-zoom";

import { GraphCanvas, type GraphCanvasProps, type PanZoom } from "./graph_canvas";

export const ZOOM_RANGE: readonly [number, number] = [0.4, 3];

export const pan_zoom: PanZoom = (pane, { move, end }) => {
  const behaviour = d3_zoom<HTMLElement, unknown>()
    .scaleExtent([ZOOM_RANGE[0], ZOOM_RANGE[1]])
    .on("zoom", (event: { transform: ZoomTransform }) => move(event.transform))
    .on("end", (event: { transform: ZoomTransform }) => end(event.transform));
  const selection = select(pane);
  // A double click selects a node; it does not zoom.
  selection.call(behaviour).on("dblclick.zoom", null);
  return {
    transform: () => zoomTransform(pane),
    reset: () => selection.call(behaviour.transform, zoomIdentity),
    detach: () => {
      selection.on(".zoom", null);
    },
  };
};

export function InteractiveGraphCanvas(props: Omit<GraphCanvasProps, "panZoom">) {
  return <GraphCanvas {...props} panZoom={pan_zoom} />;
}
