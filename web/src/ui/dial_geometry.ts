// Geometry of the score dial: a six-blade camera aperture that opens wider the higher the score,
// inside a 270-degree scale. Units are the iris radius; the view box runs from -1.42 to 1.42.

export const VIEW_BOX = "-1.42 -1.42 2.84 2.84";
export const BLADES = 6;
export const CURVATURE = -0.14;
export const BEZEL_RADIUS = 1.035;
export const SCALE_RADIUS = 1.2;
export const LABEL_RADIUS = 1.39;
export const POINTER_RADIUS = 1.11;

export interface Point {
  readonly x: number;
  readonly y: number;
}

const clamp_score = (score: number) => Math.min(100, Math.max(0, Number.isFinite(score) ? score : 0));
const deg = (degrees: number) => (degrees * Math.PI) / 180;
const fmt = (n: number) => (Math.abs(n) < 1e-9 ? "0" : n.toFixed(4));

export function opening(score: number): number {
  return 0.07 + (clamp_score(score) / 100) * 0.63;
}

export function blade_rotation(open: number): number {
  return 0.09 + (open - 0.54) * 1.15;
}

export function blade_tips(score: number): Point[] {
  const open = opening(score);
  const rotation = blade_rotation(open);
  return Array.from({ length: BLADES }, (_, k) => {
    const angle = deg(-90) + rotation + deg(k * 60);
    return { x: open * Math.cos(angle), y: open * Math.sin(angle) };
  });
}

// Where the ray from `from` in direction `dir` (a unit vector) leaves the unit circle.
export function ray_to_unit_circle(from: Point, dir: Point): Point {
  const b = from.x * dir.x + from.y * dir.y;
  const c = from.x * from.x + from.y * from.y - 1;
  const t = -b + Math.sqrt(Math.max(0, b * b - c));
  return { x: from.x + t * dir.x, y: from.y + t * dir.y };
}

export interface Blade {
  readonly tip: Point;
  readonly rim: Point;
  readonly control: Point;
}

// Each blade's curved edge runs from its tip along the line from the previous tip, out to the rim.
export function blades(score: number): Blade[] {
  const tips = blade_tips(score);
  return tips.map((tip, k) => {
    const previous = tips[(k + BLADES - 1) % BLADES]!;
    const dx = tip.x - previous.x;
    const dy = tip.y - previous.y;
    const length = Math.hypot(dx, dy);
    const dir = { x: dx / length, y: dy / length };
    const rim = ray_to_unit_circle(tip, dir);
    const edge = Math.hypot(rim.x - tip.x, rim.y - tip.y);
    const middle = { x: (tip.x + rim.x) / 2, y: (tip.y + rim.y) / 2 };
    // Sideways: the edge's normal, scaled by its length and the curvature.
    const control = { x: middle.x - dir.y * edge * CURVATURE, y: middle.y + dir.x * edge * CURVATURE };
    return { tip, rim, control };
  });
}

// Outline of blade k: tip, curved edge to its rim point, arc along the rim to the next blade's rim
// point, the next blade's curved edge back to its tip, and straight home.
export function blade_path(all: readonly Blade[], k: number): string {
  const blade = all[k]!;
  const next = all[(k + 1) % all.length]!;
  return [
    `M${fmt(blade.tip.x)} ${fmt(blade.tip.y)}`,
    `Q${fmt(blade.control.x)} ${fmt(blade.control.y)} ${fmt(blade.rim.x)} ${fmt(blade.rim.y)}`,
    `A1 1 0 0 1 ${fmt(next.rim.x)} ${fmt(next.rim.y)}`,
    `Q${fmt(next.control.x)} ${fmt(next.control.y)} ${fmt(next.tip.x)} ${fmt(next.tip.y)}`,
    "Z",
  ].join(" ");
}

// Score 0 sits at 135 degrees (lower left), 100 at 405 degrees (lower right), clockwise over the top.
export function scale_angle(score: number): number {
  return deg(135 + (clamp_score(score) / 100) * 270);
}

export function polar(radius: number, angle: number): Point {
  return { x: radius * Math.cos(angle), y: radius * Math.sin(angle) };
}

export function arc_path(radius: number, from: number, to: number): string {
  const start = polar(radius, from);
  const end = polar(radius, to);
  const large = to - from > Math.PI ? 1 : 0;
  return `M${fmt(start.x)} ${fmt(start.y)} A${radius} ${radius} 0 ${large} 1 ${fmt(end.x)} ${fmt(end.y)}`;
}

export interface Tick {
  readonly value: number;
  readonly long: boolean;
  readonly from: Point;
  readonly to: Point;
}

export function ticks(): Tick[] {
  return Array.from({ length: 21 }, (_, i) => {
    const value = i * 5;
    const long = value % 25 === 0;
    const angle = scale_angle(value);
    return { value, long, from: polar(SCALE_RADIUS + 0.035, angle), to: polar(SCALE_RADIUS + (long ? 0.11 : 0.07), angle) };
  });
}

export function pointer_path(score: number): string {
  const angle = scale_angle(score);
  const tip = polar(POINTER_RADIUS - 0.05, angle);
  const left = polar(POINTER_RADIUS + 0.04, angle - 0.045);
  const right = polar(POINTER_RADIUS + 0.04, angle + 0.045);
  return `M${fmt(tip.x)} ${fmt(tip.y)} L${fmt(left.x)} ${fmt(left.y)} L${fmt(right.x)} ${fmt(right.y)} Z`;
}
