// The two costly forces of the graph layout, repulsion and collision, written for speed: the node
// positions are copied into flat arrays once per step, the repulsion's Barnes–Hut tree lives in
// typed arrays walked without a stack, and the collision looks only into the cells of a grid round
// each node. Nothing is allocated per node or per step once the arrays are sized, which is what
// keeps a 2000-node layout well under a second. They plug into d3-force's simulation like its own
// forces and follow the same rules (the same softening at short range, the same opening angle,
// the same push apart by radius), except that two nodes at exactly the same place push each other
// nowhere: with no randomness to pick a direction, there is none.
import type { SimulationNodeDatum } from "d3-force";

interface Force<N> {
  (alpha: number): void;
  initialize(nodes: N[]): void;
}

// The closest two nodes are treated as being for the repulsion: below 1 unit the pull of 1 / d
// is softened to 1 / sqrt(d), so that near neighbours do not fling each other away.
const DISTANCE_MIN2 = 1;
// Cells that look smaller than this from a node act as one body (d3's default opening angle).
const THETA2 = 0.81;
// Points closer than this share a leaf; deeper than this the tree stops splitting.
const MAX_DEPTH = 48;

// Repulsion between every two nodes, approximated with a quadtree of the positions (Barnes–Hut).
export function force_repulsion<N extends SimulationNodeDatum>(strength: number): Force<N> {
  let nodes: N[] = [];
  let xs = new Float64Array(0);
  let ys = new Float64Array(0);
  let order = new Int32Array(0);
  // Per cell, in depth-first order: centre of mass, number of points, width, the index of the
  // cell after its subtree, and for a leaf its range in `order` (start, end; end 0 for inner).
  let cx = new Float64Array(0);
  let cy = new Float64Array(0);
  let count = new Float64Array(0);
  let width = new Float64Array(0);
  let skip = new Int32Array(0);
  let leafStart = new Int32Array(0);
  let leafEnd = new Int32Array(0);
  let cells = 0;
  let scratch = new Int32Array(0);
  let quadrants = new Uint8Array(0);

  function grow(n: number) {
    // A tree over n points never needs more than 4 cells per point at the depth cap's extreme;
    // in practice about 2. Grown on demand when a deep tree outruns it.
    const size = Math.max(16, n * 3);
    cx = new Float64Array(size);
    cy = new Float64Array(size);
    count = new Float64Array(size);
    width = new Float64Array(size);
    skip = new Int32Array(size);
    leafStart = new Int32Array(size);
    leafEnd = new Int32Array(size);
  }

  function ensure_cell() {
    if (cells < cx.length) return;
    const keep = { cx, cy, count, width, skip, leafStart, leafEnd };
    const size = cx.length * 2;
    cx = new Float64Array(size);
    cy = new Float64Array(size);
    count = new Float64Array(size);
    width = new Float64Array(size);
    skip = new Int32Array(size);
    leafStart = new Int32Array(size);
    leafEnd = new Int32Array(size);
    cx.set(keep.cx);
    cy.set(keep.cy);
    count.set(keep.count);
    width.set(keep.width);
    skip.set(keep.skip);
    leafStart.set(keep.leafStart);
    leafEnd.set(keep.leafEnd);
  }

  // Builds the cell for order[start, end) inside the square at (x0, y0) of side `size`, then its
  // children, and returns nothing: the cell's fields are filled in place.
  function build(start: number, end: number, x0: number, y0: number, size: number, depth: number) {
    ensure_cell();
    const cell = cells++;
    width[cell] = size;
    if (end - start === 1 || depth >= MAX_DEPTH) {
      let sx = 0;
      let sy = 0;
      for (let k = start; k < end; k++) {
        sx += xs[order[k]!]!;
        sy += ys[order[k]!]!;
      }
      cx[cell] = sx / (end - start);
      cy[cell] = sy / (end - start);
      count[cell] = end - start;
      leafStart[cell] = start;
      leafEnd[cell] = end;
      skip[cell] = cells;
      return;
    }
    leafEnd[cell] = 0;
    const half = size / 2;
    const mx = x0 + half;
    const my = y0 + half;
    // Sort the range into the four quadrants (top left, top right, bottom left, bottom right),
    // keeping the order within each, through the scratch array.
    let n0 = 0;
    let n1 = 0;
    let n2 = 0;
    for (let k = start; k < end; k++) {
      const i = order[k]!;
      const quadrant = (xs[i]! >= mx ? 1 : 0) + (ys[i]! >= my ? 2 : 0);
      quadrants[k] = quadrant;
      if (quadrant === 0) n0++;
      else if (quadrant === 1) n1++;
      else if (quadrant === 2) n2++;
    }
    const s1 = start + n0;
    const s2 = s1 + n1;
    const s3 = s2 + n2;
    let p0 = start;
    let p1 = s1;
    let p2 = s2;
    let p3 = s3;
    for (let k = start; k < end; k++) {
      const q = quadrants[k]!;
      const i = order[k]!;
      if (q === 0) scratch[p0++] = i;
      else if (q === 1) scratch[p1++] = i;
      else if (q === 2) scratch[p2++] = i;
      else scratch[p3++] = i;
    }
    order.set(scratch.subarray(start, end), start);
    let sx = 0;
    let sy = 0;
    const child = (from: number, to: number, qx: number, qy: number) => {
      if (to === from) return;
      const at = cells;
      build(from, to, qx, qy, half, depth + 1);
      sx += cx[at]! * count[at]!;
      sy += cy[at]! * count[at]!;
    };
    child(start, s1, x0, y0);
    child(s1, s2, mx, y0);
    child(s2, s3, x0, my);
    child(s3, end, mx, my);
    count[cell] = end - start;
    cx[cell] = sx / (end - start);
    cy[cell] = sy / (end - start);
    skip[cell] = cells;
  }

  const force = ((alpha: number) => {
    const n = nodes.length;
    if (n < 2) return;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = nodes[i]!.x!;
      const y = nodes[i]!.y!;
      xs[i] = x;
      ys[i] = y;
      order[i] = i;
      if (x < minX) minX = x;
      if (y < minY) minY = y;
      if (x > maxX) maxX = x;
      if (y > maxY) maxY = y;
    }
    // A position that is not a number would never settle into a quadrant.
    if (!Number.isFinite(minX + minY + maxX + maxY)) return;
    cells = 0;
    build(0, n, minX, minY, Math.max(maxX - minX, maxY - minY, 1e-9) * (1 + 1e-9), 0);
    const push = strength * alpha;
    for (let i = 0; i < n; i++) {
      const xi = xs[i]!;
      const yi = ys[i]!;
      let vx = 0;
      let vy = 0;
      let cell = 0;
      while (cell < cells) {
        const dx = cx[cell]! - xi;
        const dy = cy[cell]! - yi;
        let l = dx * dx + dy * dy;
        const w = width[cell]!;
        if ((w * w) / THETA2 < l) {
          // Far enough: the whole cell as one body at its centre.
          if (l < DISTANCE_MIN2) l = Math.sqrt(DISTANCE_MIN2 * l);
          const f = (push * count[cell]!) / l;
          vx += dx * f;
          vy += dy * f;
          cell = skip[cell]!;
        } else if (leafEnd[cell] !== 0) {
          for (let k = leafStart[cell]!, end = leafEnd[cell]!; k < end; k++) {
            const j = order[k]!;
            if (j === i) continue;
            const px = xs[j]! - xi;
            const py = ys[j]! - yi;
            let d = px * px + py * py;
            if (d === 0) continue;
            if (d < DISTANCE_MIN2) d = Math.sqrt(DISTANCE_MIN2 * d);
            vx += (px * push) / d;
            vy += (py * push) / d;
          }
          cell = skip[cell]!;
        } else {
          cell += 1;
        }
      }
      nodes[i]!.vx! += vx;
      nodes[i]!.vy! += vy;
    }
  }) as Force<N>;

  force.initialize = (next: N[]) => {
    nodes = next;
    const n = next.length;
    xs = new Float64Array(n);
    ys = new Float64Array(n);
    order = new Int32Array(n);
    scratch = new Int32Array(n);
    quadrants = new Uint8Array(n);
    grow(n);
  };
  return force;
}

// Nodes as discs of `radius` that may not overlap: each pair closer than two radii (after this
// step's movement) is pushed apart along the line between them, half each. Pairs are found
// through a grid of cells two radii wide over the positions at the start of the step.
export function force_collision<N extends SimulationNodeDatum>(radius: number): Force<N> {
  let nodes: N[] = [];
  let xs = new Float64Array(0);
  let ys = new Float64Array(0);
  let vxs = new Float64Array(0);
  let vys = new Float64Array(0);
  let cellOf = new Int32Array(0);
  let sorted = new Int32Array(0);
  let cellStart = new Int32Array(0);
  let cursor = new Int32Array(0);
  const reach = 2 * radius;
  const reach2 = reach * reach;
  // Keeps the grid's bookkeeping bounded on a very spread-out graph: the cells then widen.
  const MAX_CELLS_PER_SIDE = 512;

  const force = ((_alpha: number) => {
    const n = nodes.length;
    if (n < 2) return;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const node = nodes[i]!;
      xs[i] = node.x!;
      ys[i] = node.y!;
      vxs[i] = node.vx!;
      vys[i] = node.vy!;
      if (xs[i]! < minX) minX = xs[i]!;
      if (ys[i]! < minY) minY = ys[i]!;
      if (xs[i]! > maxX) maxX = xs[i]!;
      if (ys[i]! > maxY) maxY = ys[i]!;
    }
    if (!Number.isFinite(minX + minY + maxX + maxY)) return;
    const side = Math.max(reach, (maxX - minX) / MAX_CELLS_PER_SIDE, (maxY - minY) / MAX_CELLS_PER_SIDE);
    const cols = Math.floor((maxX - minX) / side) + 1;
    const rows = Math.floor((maxY - minY) / side) + 1;
    const total = cols * rows;
    if (cellStart.length < total + 1) {
      cellStart = new Int32Array(total + 1);
      cursor = new Int32Array(total + 1);
    } else cellStart.fill(0, 0, total + 1);
    for (let i = 0; i < n; i++) {
      const c = Math.floor((ys[i]! - minY) / side) * cols + Math.floor((xs[i]! - minX) / side);
      cellOf[i] = c;
      cellStart[c + 1]! += 1;
    }
    for (let c = 0; c < total; c++) cellStart[c + 1]! += cellStart[c]!;
    // Counting sort, stable: within a cell the nodes stay in index order.
    cursor.set(cellStart.subarray(0, total));
    for (let i = 0; i < n; i++) sorted[cursor[cellOf[i]!]!++] = i;

    for (let i = 0; i < n; i++) {
      const xi = xs[i]! + vxs[i]!;
      const yi = ys[i]! + vys[i]!;
      // The cells whose nodes (at the start of the step) lie within reach of where i is going.
      const c0 = Math.max(0, Math.floor((xi - reach - minX) / side));
      const c1 = Math.min(cols - 1, Math.floor((xi + reach - minX) / side));
      const r0 = Math.max(0, Math.floor((yi - reach - minY) / side));
      const r1 = Math.min(rows - 1, Math.floor((yi + reach - minY) / side));
      for (let r = r0; r <= r1; r++) {
        for (let c = c0; c <= c1; c++) {
          const cell = r * cols + c;
          for (let k = cellStart[cell]!, end = cellStart[cell + 1]!; k < end; k++) {
            const j = sorted[k]!;
            // Each pair once, from its lower index.
            if (j <= i) continue;
            let dx = xi - xs[j]! - vxs[j]!;
            let dy = yi - ys[j]! - vys[j]!;
            let l = dx * dx + dy * dy;
            if (l >= reach2 || l === 0) continue;
            l = Math.sqrt(l);
            l = (reach - l) / l;
            dx *= l;
            dy *= l;
            vxs[i]! += dx * 0.5;
            vys[i]! += dy * 0.5;
            vxs[j]! -= dx * 0.5;
            vys[j]! -= dy * 0.5;
          }
        }
      }
    }
    for (let i = 0; i < n; i++) {
      nodes[i]!.vx = vxs[i]!;
      nodes[i]!.vy = vys[i]!;
    }
  }) as Force<N>;

  force.initialize = (next: N[]) => {
    nodes = next;
    const n = next.length;
    xs = new Float64Array(n);
    ys = new Float64Array(n);
    vxs = new Float64Array(n);
    vys = new Float64Array(n);
    cellOf = new Int32Array(n);
    sorted = new Int32Array(n);
  };
  return force;
}
