// The linkability score as a camera aperture: the higher the score, the wider the iris stands open.
import { useCallback, useId, useRef } from "react";

import { use_glide } from "./use_animated_number";
import {
  BEZEL_RADIUS,
  LABEL_RADIUS,
  SCALE_RADIUS,
  VIEW_BOX,
  arc_path,
  blade_path,
  blades,
  opening,
  pointer_path,
  polar,
  scale_angle,
  ticks,
} from "./dial_geometry";
import "./score_dial.css";
import { score_tone } from "./score_tone";
import { texts } from "./texts";


export interface ScoreDialProps {
  score: number;
  size?: number;
  scanning?: boolean;
  // A simulated score, drawn as the outline of its opening.
  ghost?: number;
}

const LABELS = [0, 25, 50, 75, 100];

// The parts of the dial that move with the score, drawn for `shown` straight into the dial's
// elements: the same geometry the dial renders, a frame of the glide at a time.
function draw_moving_parts(dial: SVGSVGElement, shown: number) {
  dial.querySelector(".lm-dial__glow")?.setAttribute("r", String(1.05 * opening(shown)));
  const all = blades(shown);
  dial.querySelectorAll(".lm-dial__blade").forEach((blade, k) => blade.setAttribute("d", blade_path(all, k)));
  const fill = dial.querySelector(".lm-dial__fill");
  if (fill !== null) {
    fill.setAttribute("d", arc_path(SCALE_RADIUS, scale_angle(0), scale_angle(shown)));
    if (shown > FILL_LEAST) fill.removeAttribute("visibility");
    else fill.setAttribute("visibility", "hidden");
  }
  dial.querySelector(".lm-dial__pointer")?.setAttribute("d", pointer_path(shown));
}

// Below this the filled arc would be a dot under its round cap, so it is not shown.
const FILL_LEAST = 0.05;

export function ScoreDial({ score, size = 280, scanning = false, ghost }: ScoreDialProps) {
  const dial = useRef<SVGSVGElement>(null);
  const draw = useCallback((value: number) => {
    if (dial.current !== null) draw_moving_parts(dial.current, value);
  }, []);
  const shown = use_glide(score, 900, 0, draw);
  const gradient = useId();
  const tone = score_tone(score);
  const rounded = Math.round(score);
  const showGhost = ghost !== undefined && Math.round(ghost) !== rounded;
  const name = showGhost ? texts.dialNameSimulated(rounded, Math.round(ghost)) : texts.dialName(rounded);
  const all = blades(shown);
  const open = opening(shown);
  return (
    <svg
      ref={dial}
      className={`lm-dial lm-dial--${tone}${scanning ? " lm-dial--scanning" : ""}`}
      width={size}
      height={size}
      viewBox={VIEW_BOX}
      role="img"
      aria-label={name}
      aria-busy={scanning || undefined}
    >
      <defs>
        <linearGradient id={gradient} x1="0" y1="-1" x2="0" y2="1" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#5d636d" />
          <stop offset="0.5" stopColor="#2c3037" />
          <stop offset="1" stopColor="#474c55" />
        </linearGradient>
      </defs>
      <circle className="lm-dial__glow" r={1.05 * open} />
      <g className="lm-dial__blades" transform="scale(-1 1)">
        {all.map((_, k) => (
          <path key={k} className="lm-dial__blade" d={blade_path(all, k)} fill={`url(#${gradient})`} />
        ))}
      </g>
      {showGhost && <circle className="lm-dial__ghost" r={opening(ghost)} />}
      <circle className="lm-dial__bezel" r={BEZEL_RADIUS} />
      <path className="lm-dial__track" d={arc_path(SCALE_RADIUS, scale_angle(0), scale_angle(100))} />
      <path
        className="lm-dial__fill"
        d={arc_path(SCALE_RADIUS, scale_angle(0), scale_angle(shown))}
        visibility={shown > FILL_LEAST ? undefined : "hidden"}
      />
      {ticks().map((tick) => (
        <line
          key={tick.value}
          className={tick.long ? "lm-dial__tick lm-dial__tick--long" : "lm-dial__tick"}
          x1={tick.from.x}
          y1={tick.from.y}
          x2={tick.to.x}
          y2={tick.to.y}
        />
      ))}
      {LABELS.map((value) => {
        const at = polar(LABEL_RADIUS, scale_angle(value));
        return (
          <text key={value} className="lm-dial__label" x={at.x} y={at.y} textAnchor="middle" dominantBaseline="middle">
            {value}
          </text>
        );
      })}
      <path className="lm-dial__pointer" d={pointer_path(shown)} />
    </svg>
  );
}
