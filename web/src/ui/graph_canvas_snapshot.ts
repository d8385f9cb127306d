// A picture of the graph canvas's drawing for the length of a pan or zoom.
//
// While the pointer moves the drawing, its layer moves by a CSS transform. Where the view
// composites (a GPU) the layer is a picture of its own already; where it does not (software
// rendering, as in many virtual machines and remote sessions) every frame of the gesture paints the
// moved area again, and painting a drawing of a thousand discs and lines costs tens of
// milliseconds a frame, whatever moves. A bitmap costs one copy. So the drawing, as it stands, is
// painted once into a canvas (links, discs and glyphs, each with the style the document gives its
// element; the labels are hidden during a gesture anyway), and for the gesture the canvas stands in
// for the drawing. It covers the pane and half the pane again on every side, so a pan brings
// drawing into view, not empty space; the drawing is back, sharp, where the gesture ends.

// The bitmap's area in pixels at most (about 16 MB); beyond it the margin shrinks.
const MAX_PIXELS = 4_000_000;

interface Look {
  readonly stroke: string;
  readonly fill: string;
  readonly width: number;
  readonly dash: number[];
  readonly opacity: number;
}

// The computed style of one element, once per class list: every element with the same classes
// looks the same.
function look_of(element: Element, cache: Map<string, Look>, outer?: Element): Look {
  const key = `${outer?.getAttribute("class") ?? ""}|${element.getAttribute("class") ?? ""}`;
  let look = cache.get(key);
  if (look === undefined) {
    const style = getComputedStyle(element);
    const opacity =
      Number.parseFloat(style.opacity || "1") *
      Number.parseFloat(style.strokeOpacity || "1") *
      (outer === undefined ? 1 : Number.parseFloat(getComputedStyle(outer).opacity || "1"));
    look = {
      stroke: style.stroke,
      fill: style.fill,
      width: Number.parseFloat(style.strokeWidth) || 0,
      dash:
        style.strokeDasharray === "" || style.strokeDasharray === "none"
          ? []
          : style.strokeDasharray.split(/[\s,]+/).map((part) => Number.parseFloat(part)).filter((n) => Number.isFinite(n)),
      opacity: Number.isFinite(opacity) ? opacity : 1,
    };
    cache.set(key, look);
  }
  return look;
}

const paint = (value: string) => (value === "" || value === "none" ? null : value);

// Paints the drawing of the canvas's group into `canvas`, which lies over the pane with the margin
// around it; false when there is nothing to paint into.
export function paint_snapshot(canvas: HTMLCanvasElement, group: SVGGElement, pane: { readonly width: number; readonly height: number }): boolean {
  const ctm = group.getCTM();
  const context = canvas.getContext("2d");
  if (ctm === null || context === null) return false;
  const ratio = window.devicePixelRatio || 1;
  let margin = 0.5;
  const area = (m: number) => pane.width * (1 + 2 * m) * pane.height * (1 + 2 * m) * ratio * ratio;
  while (margin > 0.05 && area(margin) > MAX_PIXELS) margin -= 0.1;
  if (margin < 0.05) margin = 0;
  const marginX = Math.round(pane.width * margin);
  const marginY = Math.round(pane.height * margin);
  const width = pane.width + 2 * marginX;
  const height = pane.height + 2 * marginY;
  if (!(width > 0 && height > 0) || area(margin) > MAX_PIXELS * 1.01) return false;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.left = `${-marginX}px`;
  canvas.style.top = `${-marginY}px`;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  // From the group's units to the bitmap's pixels: the same map the page draws the group with.
  context.setTransform(ratio * ctm.a, ratio * ctm.b, ratio * ctm.c, ratio * ctm.d, ratio * (ctm.e + marginX), ratio * (ctm.f + marginY));
  context.lineCap = "butt";
  const scale = Math.hypot(ctm.a, ctm.b);

  const looks = new Map<string, Look>();
  for (const line of group.querySelectorAll<SVGLineElement>("line.lm-graph__edge")) {
    const look = look_of(line, looks);
    const stroke = paint(look.stroke);
    if (stroke === null || look.width <= 0) continue;
    context.globalAlpha = look.opacity;
    context.strokeStyle = stroke;
    context.lineWidth = look.width;
    context.setLineDash(look.dash);
    context.beginPath();
    context.moveTo(line.x1.baseVal.value, line.y1.baseVal.value);
    context.lineTo(line.x2.baseVal.value, line.y2.baseVal.value);
    context.stroke();
  }

  // Glyphs only where they are large enough to read.
  let glyphStyle: { fill: string; font: string; size: number } | null | undefined = 11 * scale >= 5 ? undefined : null;
  for (const node of group.querySelectorAll<SVGGElement>("g.lm-graph__node")) {
    const disc = node.querySelector<SVGCircleElement>("circle.lm-graph__disc");
    if (disc === null) continue;
    const at = node.transform.baseVal.consolidate()?.matrix;
    const x = at?.e ?? 0;
    const y = at?.f ?? 0;
    const look = look_of(disc, looks, node);
    context.globalAlpha = look.opacity;
    context.setLineDash(look.dash);
    context.beginPath();
    context.arc(x, y, disc.r.baseVal.value, 0, 2 * Math.PI);
    const fill = paint(look.fill);
    if (fill !== null) {
      context.fillStyle = fill;
      context.fill();
    }
    const stroke = paint(look.stroke);
    if (stroke !== null && look.width > 0) {
      context.strokeStyle = stroke;
      context.lineWidth = look.width;
      context.stroke();
    }
    if (glyphStyle === null) continue;
    const glyph = node.querySelector<SVGTextElement>("text.lm-graph__glyph");
    if (glyph === null || !glyph.textContent) continue;
    if (glyphStyle === undefined) {
      const style = getComputedStyle(glyph);
      const size = Number.parseFloat(style.fontSize) || 11;
      glyphStyle = { fill: style.fill, font: `${style.fontWeight} ${size}px ${style.fontFamily}`, size };
      context.font = glyphStyle.font;
      context.textAlign = "center";
      context.textBaseline = "alphabetic";
    }
    context.setLineDash([]);
    context.fillStyle = glyphStyle.fill;
    context.fillText(glyph.textContent, x, y + 0.36 * glyphStyle.size);
  }
  context.globalAlpha = 1;
  return true;
}
