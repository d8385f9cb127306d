// The identity graph as a network: discs for the items, lines for the links between them, coloured
// by the exposure paths they lie on. The overview and the simulator show it still; the graph page
// zooms and pans it (graph_zoom.tsx), and only that page loads the pointer handling for it, so the
// overview's start carries none of it.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

import { use_graph_layout } from "./use_graph_layout";
import { Button } from "./button";
import "./graph_canvas.css";
import { paint_snapshot } from "./graph_canvas_snapshot";
import {
  group_transform,
  label_shift,
  layer_transform,
  node_glyph,
  node_name,
  node_radius,
  short_label,
  type PaneTransform,
} from "./graph_layout";
import { texts } from "./texts";

export type CanvasTone = "neutral" | "exposed" | "attention" | "verified" | "protected";

export interface CanvasNode {
  readonly id: string;
  readonly label: string;
  readonly kind: string;
  readonly tone: CanvasTone;
  readonly dashed: boolean;
}

export interface CanvasEdge {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly tone: CanvasTone;
  readonly dashed: boolean;
  readonly broken: boolean;
}

export interface GraphCanvasProps {
  readonly label: string;
  readonly nodes: readonly CanvasNode[];
  readonly edges: readonly CanvasEdge[];
  readonly selectedId?: string | null;
  // Without it the nodes are a picture only, not buttons.
  readonly onSelect?: ((id: string | null) => void) | undefined;
  // With it, the canvas zooms and pans with the pointer and a hover focuses a node
  // (InteractiveGraphCanvas in graph_zoom.tsx passes it).
  readonly panZoom?: PanZoom | undefined;
  readonly height?: number;
  readonly highlight?: ReadonlySet<string> | undefined;
}

// Pan and zoom with the pointer on the pane: `move` for each step of a gesture, `end` where it
// ends, both with the pan and zoom from the untransformed view.
export interface PanZoomHandlers {
  readonly move: (t: PaneTransform) => void;
  readonly end: (t: PaneTransform) => void;
}

export interface PanZoomControl {
  // The pan and zoom the pane holds now (kept by the pane across attachments).
  readonly transform: () => PaneTransform;
  // Back to the untransformed view, reported as a gesture.
  readonly reset: () => void;
  readonly detach: () => void;
}

export type PanZoom = (pane: HTMLElement, handlers: PanZoomHandlers) => PanZoomControl;

const IDENTITY: PaneTransform = { x: 0, y: 0, k: 1 };

// Which nodes and links stand out: with a focus node, it and its direct neighbours (and the links
// among them); with a highlight set, its members (and the links within it, emphasised).
export function canvas_emphasis(
  edges: readonly Pick<CanvasEdge, "id" | "from" | "to">[],
  focusId: string | null,
  highlight: ReadonlySet<string> | undefined,
): { dimNode: (id: string) => boolean; dimEdge: (edge: Pick<CanvasEdge, "from" | "to">) => boolean; emphasise: (edge: Pick<CanvasEdge, "from" | "to">) => boolean } {
  let near: Set<string> | null = null;
  if (focusId !== null) {
    near = new Set([focusId]);
    for (const edge of edges) {
      if (edge.from === focusId) near.add(edge.to);
      else if (edge.to === focusId) near.add(edge.from);
    }
  }
  const lit = highlight !== undefined && highlight.size > 0 ? highlight : null;
  return {
    dimNode: (id) => (near !== null && !near.has(id)) || (lit !== null && !lit.has(id)),
    dimEdge: (edge) => near !== null && !(near.has(edge.from) && near.has(edge.to)),
    emphasise: (edge) => lit !== null && lit.has(edge.from) && lit.has(edge.to),
  };
}

interface NodeViewProps {
  readonly node: CanvasNode;
  readonly x: number;
  readonly y: number;
  // The label's sideways shift that keeps it inside the canvas (label_shift).
  readonly labelX: number;
  readonly selected: boolean;
  readonly dimmed: boolean;
  readonly button: boolean;
  readonly interactive: boolean;
  readonly onSelect: (id: string) => void;
  readonly onFocusChange: (id: string | null) => void;
  readonly onHoverChange: (id: string | null) => void;
}

// One disc. Memoised: hovering one node re-draws only the nodes whose dimming changes.
const NodeView = memo(function NodeView({
  node,
  x,
  y,
  labelX,
  selected,
  dimmed,
  button,
  interactive,
  onSelect,
  onFocusChange,
  onHoverChange,
}: NodeViewProps) {
  const r = node_radius(node.kind);
  const label = short_label(node.label);
  const classes = [
    "lm-graph__node",
    `lm-graph__node--${node.tone}`,
    node.dashed ? "lm-graph__node--dashed" : "",
    selected ? "lm-graph__node--selected" : "",
    dimmed ? "lm-graph__node--dimmed" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const events = button
    ? {
        role: "button",
        tabIndex: 0,
        "aria-label": node_name(node),
        "aria-pressed": selected,
        onClick: (event: MouseEvent) => {
          event.stopPropagation();
          onSelect(node.id);
        },
        onKeyDown: (event: KeyboardEvent) => {
          if (event.key !== "Enter" && event.key !== " ") return;
          event.preventDefault();
          event.stopPropagation();
          onSelect(node.id);
        },
        onFocus: () => onFocusChange(node.id),
        onBlur: () => onFocusChange(null),
        ...(interactive
          ? { onPointerEnter: () => onHoverChange(node.id), onPointerLeave: () => onHoverChange(null) }
          : {}),
      }
    : {};
  return (
    <g className={classes} transform={`translate(${x.toFixed(2)} ${y.toFixed(2)})`} data-id={node.id}>
      {/* The disc is the button: the glyph and the label cut to fit are drawn beside it, not
          inside it, so that what a button shows is never a word its name lacks. */}
      <circle className="lm-graph__disc" r={r} {...events} />
      <text className="lm-graph__glyph" dy="0.36em" textAnchor="middle" aria-hidden="true">
        {node_glyph(node.kind)}
      </text>
      <text className="lm-graph__label" x={labelX === 0 ? undefined : labelX.toFixed(2)} y={r + 13} textAnchor="middle" aria-hidden="true">
        {label}
      </text>
    </g>
  );
});

interface EdgeViewProps {
  readonly edge: CanvasEdge;
  readonly x1: number;
  readonly y1: number;
  readonly x2: number;
  readonly y2: number;
  readonly dimmed: boolean;
  readonly emphasised: boolean;
}

// One link. Memoised like the discs: a change of focus re-draws only the links it dims or lights.
const EdgeView = memo(function EdgeView({ edge, x1, y1, x2, y2, dimmed, emphasised }: EdgeViewProps) {
  const classes = [
    "lm-graph__edge",
    `lm-graph__edge--${edge.tone}`,
    edge.dashed ? "lm-graph__edge--dashed" : "",
    edge.broken ? "lm-graph__edge--broken" : "",
    dimmed ? "lm-graph__edge--dimmed" : "",
    emphasised ? "lm-graph__edge--emphasised" : "",
  ]
    .filter(Boolean)
    .join(" ");
  return <line className={classes} x1={x1.toFixed(2)} y1={y1.toFixed(2)} x2={x2.toFixed(2)} y2={y2.toFixed(2)} />;
});

export function GraphCanvas({
  label,
  nodes,
  edges,
  selectedId = null,
  onSelect,
  panZoom,
  height = 480,
  highlight,
}: GraphCanvasProps) {
  const interactive = panZoom !== undefined;
  const layout = use_graph_layout(nodes, edges);
  const root = useRef<HTMLDivElement>(null);
  const pane = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const group = useRef<SVGGElement>(null);
  const picture = useRef<HTMLCanvasElement>(null);
  const control = useRef<PanZoomControl | null>(null);
  // The drawing changes with every render and every new pan and zoom; the picture of it for a
  // gesture (graph_canvas_snapshot.ts) is painted again only when it no longer shows it.
  const drawing = useRef(0);
  const pictured = useRef(-1);
  const moving = useRef(false);
  const idle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The pan and zoom the group is drawn with; redrawn when the view box or the pane's size changes.
  const shown = useRef<PaneTransform>(IDENTITY);
  const [hoverId, setHoverId] = useState<string | null>(null);
  const [focusedId, setFocusedId] = useState<string | null>(null);

  const viewBox = useRef(layout.viewBox);
  viewBox.current = layout.viewBox;
  const draw_group = useCallback(() => {
    const element = pane.current;
    if (element === null || group.current === null) return;
    group.current.setAttribute(
      "transform",
      group_transform(shown.current, viewBox.current, element.clientWidth, element.clientHeight),
    );
    drawing.current += 1;
  }, []);

  // The picture of the drawing as it stands, painted now unless it is painted already.
  const picture_ready = useCallback((): boolean => {
    if (pictured.current === drawing.current) return true;
    const canvas = picture.current;
    const element = pane.current;
    if (canvas === null || element === null || group.current === null) return false;
    let painted = false;
    try {
      painted = paint_snapshot(canvas, group.current, { width: element.clientWidth, height: element.clientHeight });
    } catch {
      painted = false;
    }
    pictured.current = painted ? drawing.current : -1;
    return painted;
  }, []);

  // Painted while nothing moves, a moment after the drawing last changed, so that a gesture
  // starts with it.
  const picture_later = useCallback(() => {
    clearTimeout(idle.current);
    idle.current = setTimeout(() => {
      if (!moving.current) picture_ready();
    }, 250);
  }, [picture_ready]);

  useLayoutEffect(() => {
    drawing.current += 1;
    if (interactive) picture_later();
  });
  useEffect(() => () => clearTimeout(idle.current), []);

  // While the pointer pans or zooms, the drawing is not laid out or drawn anew: its layer moves by
  // a CSS transform, labels hidden, and during a pan a bitmap picture of the drawing
  // (graph_canvas_snapshot.ts) stands in for it. Where the view composites (a GPU) the layer
  // would be moved as a picture anyway; where it does not (software rendering), each frame of the
  // gesture paints the moved area again, and a bitmap is one copy where the drawing would be a
  // thousand discs and lines. When the gesture ends the group is drawn where the layer was, sharp
  // at the new scale. The pointer is followed on the pane around the layer, which stays put, so the
  // pointer's place in it never moves with the drawing.
  useEffect(() => {
    const element = pane.current;
    if (panZoom === undefined || element === null) return;
    const attached = panZoom(element, {
      move: (t) => {
        const classes = root.current?.classList;
        if (!moving.current) {
          moving.current = true;
          clearTimeout(idle.current);
          classes?.add("lm-graph--moving");
        }
        // The picture stands in while the drawing only moves; scaled, a bitmap costs more to
        // paint than the drawing, so a zoom shows the drawing itself.
        const pictured = t.k === shown.current.k && picture_ready();
        classes?.toggle("lm-graph--pictured", pictured);
        if (layer.current !== null) layer.current.style.transform = layer_transform(shown.current, t);
      },
      end: (t) => {
        shown.current = t;
        draw_group();
        if (layer.current !== null) layer.current.style.transform = "";
        moving.current = false;
        root.current?.classList.remove("lm-graph--moving", "lm-graph--pictured");
        picture_later();
      },
    });
    control.current = attached;
    shown.current = attached.transform();
    return () => {
      moving.current = false;
      attached.detach();
      control.current = null;
      if (layer.current !== null) layer.current.style.transform = "";
      group.current?.removeAttribute("transform");
      root.current?.classList.remove("lm-graph--moving", "lm-graph--pictured");
    };
  }, [panZoom, draw_group, picture_ready, picture_later]);

  // A new view box or a pane of another size places the same pan and zoom anew.
  useEffect(() => {
    const element = pane.current;
    if (!interactive || element === null) return;
    draw_group();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => draw_group());
    observer.observe(element);
    return () => observer.disconnect();
  }, [interactive, layout.viewBox, draw_group]);

  const reset = () => control.current?.reset();

  // Nodes gone from the graph cannot hold the focus.
  const present = useMemo(() => new Set(nodes.map((node) => node.id)), [nodes]);
  const hovered = interactive && hoverId !== null && present.has(hoverId) ? hoverId : null;
  const focused = focusedId !== null && present.has(focusedId) ? focusedId : null;
  const selected = selectedId !== null && present.has(selectedId) ? selectedId : null;
  const focusId = hovered ?? focused ?? selected;
  const emphasis = useMemo(() => canvas_emphasis(edges, focusId, highlight), [edges, focusId, highlight]);

  const buttons = onSelect !== undefined;
  // The nodes keep one callback for the canvas's life, so a page that passes a new function on
  // every render does not re-draw every disc.
  const latestSelect = useRef(onSelect);
  useEffect(() => {
    latestSelect.current = onSelect;
  });
  const choose = useCallback((id: string) => latestSelect.current?.(id), []);

  const drawn = layout.positions;
  const classes = ["lm-graph", interactive ? "lm-graph--interactive" : ""].filter(Boolean).join(" ");
  return (
    <div
      ref={root}
      className={classes}
      style={{ height }}
      role={buttons ? "group" : "img"}
      aria-label={label}
      onKeyDown={(event) => {
        if (event.key === "Escape" && buttons && selectedId !== null) {
          event.stopPropagation();
          onSelect(null);
        }
      }}
    >
      <div ref={pane} className="lm-graph__pane">
        <div className="lm-graph__clip">
          <div ref={layer} className="lm-graph__layer">
            {interactive && <canvas ref={picture} className="lm-graph__picture" aria-hidden="true" />}
            <svg
              className="lm-graph__svg"
              viewBox={layout.viewBox}
              width="100%"
              height="100%"
              aria-hidden={buttons ? undefined : true}
              onClick={() => {
                if (buttons) onSelect(null);
              }}
            >
              <g ref={group}>
                <g className="lm-graph__edges" aria-hidden="true">
                  {edges.map((edge) => {
                    const from = drawn.get(edge.from);
                    const to = drawn.get(edge.to);
                    if (from === undefined || to === undefined || edge.from === edge.to) return null;
                    return (
                      <EdgeView
                        key={edge.id}
                        edge={edge}
                        x1={from.x}
                        y1={from.y}
                        x2={to.x}
                        y2={to.y}
                        dimmed={emphasis.dimEdge(edge)}
                        emphasised={emphasis.emphasise(edge)}
                      />
                    );
                  })}
                </g>
                <g className="lm-graph__nodes">
                  {nodes.map((node) => {
                    const at = drawn.get(node.id);
                    if (at === undefined) return null;
                    return (
                      <NodeView
                        key={node.id}
                        node={node}
                        x={at.x}
                        y={at.y}
                        labelX={label_shift(at.x, short_label(node.label), layout.box)}
                        selected={node.id === selected}
                        dimmed={emphasis.dimNode(node.id)}
                        button={buttons}
                        interactive={interactive}
                        onSelect={choose}
                        onFocusChange={setFocusedId}
                        onHoverChange={setHoverId}
                      />
                    );
                  })}
                </g>
              </g>
            </svg>
          </div>
        </div>
      </div>
      {interactive && (
        <Button size="small" className="lm-graph__reset" onClick={reset}>
          {texts.resetView}
        </Button>
      )}
    </div>
  );
}
