// The sign-in film, drawn frame by frame on a canvas.
//
// drawFrame(t) paints the picture at t seconds (0 <= t < 20) and depends on nothing else: no
// clock, no unseeded random. The render script steps t by 1/fps and screenshots each frame; opening
// film-scene.html?play in a browser plays the scene live for previewing.
//
// The story follows the three steps listed beside the film on the sign-in screen:
//   0 s to 7 s     "Map your accounts": a dial hand sweeps once around the user's node and lights
//                  the accounts and their details as it passes them.
//   7 s to 12.5 s  "Find the links": details shared by two accounts turn red one after another,
//                  and the dial's exposure arc climbs.
//   12.5 s to 20 s "Preview the fix": each shared link is cut, its detail turns green and the arc
//                  falls back; from 18.2 s everything dims to the opening picture so the loop is
//                  seamless.
// Every drift is periodic in 20 s, so frame 480 at 24 fps would equal frame 0.

(function () {
  "use strict";

  const W = 1280;
  const H = 800;
  const DURATION = 20;
  const CX = W / 2;
  const CY = H / 2;
  const DIAL_R = 118;

  const C = {
    obsidian: "#0a0b0d",
    graphite: "#111317",
    raised: "#16191e",
    gunmetal: "#1d2026",
    line: "#262a31",
    lineStrong: "#353a43",
    bright: "#eef0f2",
    text: "#c3c8cf",
    muted: "#8a919b",
    faint: "#5b626c",
    exposed: "#e5484d",
    attention: "#d4a24c",
    protected: "#7aa7d6",
    verified: "#4fb98a",
  };

  // ---- small helpers ---------------------------------------------------------------------------

  function mulberry32(seed) {
    let a = seed >>> 0;
    return function () {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);
  const smooth = (a, b, x) => {
    const u = clamp01((x - a) / (b - a));
    return u * u * (3 - 2 * u);
  };
  const lerp = (a, b, u) => a + (b - a) * u;
  const TAU = Math.PI * 2;

  function hex(c) {
    return [parseInt(c.slice(1, 3), 16), parseInt(c.slice(3, 5), 16), parseInt(c.slice(5, 7), 16)];
  }
  function mix(c1, c2, u) {
    const a = hex(c1);
    const b = hex(c2);
    const k = clamp01(u);
    let out = "#";
    for (let i = 0; i < 3; i++) out += Math.round(lerp(a[i], b[i], k)).toString(16).padStart(2, "0");
    return out;
  }
  function rgba(c, alpha) {
    const a = hex(c);
    return `rgba(${a[0]},${a[1]},${a[2]},${clamp01(alpha).toFixed(4)})`;
  }

  // ---- timeline --------------------------------------------------------------------------------

  const SWEEP_START = 0.6;
  const SWEEP_END = 6.6;
  const FADE_START = 18.2;
  const FADE_END = 19.7;

  // The hand starts at twelve o'clock and turns once, clockwise, easing in and out.
  function handAngle(t) {
    return -Math.PI / 2 + TAU * smooth(SWEEP_START, SWEEP_END, t);
  }
  // When the hand reaches an angle (inverse of the smoothstep by bisection).
  function timeAtAngle(angle) {
    let rel = (angle + Math.PI / 2) % TAU;
    if (rel < 0) rel += TAU;
    const target = rel / TAU;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 40; i++) {
      const mid = (lo + hi) / 2;
      if (mid * mid * (3 - 2 * mid) < target) lo = mid;
      else hi = mid;
    }
    return SWEEP_START + (SWEEP_END - SWEEP_START) * lo;
  }

  // 1 while the scene is lit, easing to 0 for the return to the opening picture.
  const litFactor = (t) => 1 - smooth(FADE_START, FADE_END, t);

  // ---- the graph -------------------------------------------------------------------------------

  const rand = mulberry32(0x4c754d61);
  const RX = 600;
  const RY = 372;

  function place(angle, r) {
    return { x: CX + Math.cos(angle) * RX * r, y: CY + Math.sin(angle) * RY * r };
  }

  function drift() {
    // Two harmonics of the loop length with random phases: slow, never repeating visibly, exact
    // at the loop point.
    return {
      ax: 5 + rand() * 7,
      ay: 4 + rand() * 6,
      kx: 1 + Math.floor(rand() * 2),
      ky: 1 + Math.floor(rand() * 2),
      px: rand() * TAU,
      py: rand() * TAU,
    };
  }

  const ACCOUNTS = 9;
  const nodes = [];
  const edges = [];

  nodes.push({ kind: "you", x: CX, y: CY, r: 17, drift: { ax: 2, ay: 2, kx: 1, ky: 1, px: 0, py: 1.3 } });

  const accountIds = [];
  for (let i = 0; i < ACCOUNTS; i++) {
    const angle = -Math.PI / 2 + (i + 0.35) * (TAU / ACCOUNTS) + (rand() - 0.5) * 0.32;
    const p = place(angle, 0.5 + rand() * 0.12);
    const id = nodes.length;
    nodes.push({ kind: "account", angle, x: p.x, y: p.y, r: 13, drift: drift() });
    accountIds.push(id);
    edges.push({ kind: "spoke", a: 0, b: id });
  }

  // Details that belong to one account each.
  for (let i = 0; i < ACCOUNTS; i++) {
    const count = 1 + (rand() < 0.55 ? 1 : 0);
    const base = nodes[accountIds[i]].angle;
    for (let j = 0; j < count; j++) {
      const side = count === 1 ? (rand() < 0.5 ? -1 : 1) : j === 0 ? -1 : 1;
      const angle = base + side * (0.1 + rand() * 0.1);
      const p = place(angle, 0.8 + rand() * 0.14);
      const id = nodes.length;
      nodes.push({ kind: "detail", angle, x: p.x, y: p.y, r: 7.5, drift: drift() });
      edges.push({ kind: "leaf", a: accountIds[i], b: id });
    }
  }

  // Details shared by two accounts: the links the scan finds and the fix cuts. The found and fixed
  // times are the beats of the second and third step.
  const LINKS = [
    { pair: [0, 2], found: 7.4, fixed: 13.1 },
    { pair: [3, 5], found: 8.8, fixed: 14.3 },
    { pair: [6, 8], found: 10.2, fixed: 15.5 },
  ];
  const links = LINKS.map((beat) => {
    const a = nodes[accountIds[beat.pair[0]]];
    const b = nodes[accountIds[beat.pair[1]]];
    const angle = Math.atan2(Math.sin(a.angle) + Math.sin(b.angle), Math.cos(a.angle) + Math.cos(b.angle));
    const p = place(angle, 0.86);
    const id = nodes.length;
    nodes.push({ kind: "shared", angle, x: p.x, y: p.y, r: 9.5, drift: drift() });
    const kept = edges.length;
    edges.push({ kind: "link", a: accountIds[beat.pair[0]], b: id });
    const cut = edges.length;
    edges.push({ kind: "link", a: accountIds[beat.pair[1]], b: id });
    return { node: id, accounts: [accountIds[beat.pair[0]], accountIds[beat.pair[1]]], kept, cut, found: beat.found, fixed: beat.fixed };
  });

  // Keep nodes apart and inside the frame: a few rounds of pairwise push, deterministic.
  for (let round = 0; round < 60; round++) {
    for (let i = 1; i < nodes.length; i++) {
      for (let j = i + 1; j < nodes.length; j++) {
        const a = nodes[i];
        const b = nodes[j];
        const dx = b.x - a.x;
        const dy = b.y - a.y;
        const d = Math.hypot(dx, dy) || 1;
        const want = 70;
        if (d < want) {
          const push = (want - d) / 2;
          a.x -= (dx / d) * push;
          a.y -= (dy / d) * push;
          b.x += (dx / d) * push;
          b.y += (dy / d) * push;
        }
      }
      const n = nodes[i];
      n.x = Math.min(W - 56, Math.max(56, n.x));
      n.y = Math.min(H - 48, Math.max(48, n.y));
      // Nothing inside the dial.
      const dx = n.x - CX;
      const dy = n.y - CY;
      const d = Math.hypot(dx, dy);
      if (d < DIAL_R + 60) {
        n.x = CX + (dx / d) * (DIAL_R + 60);
        n.y = CY + (dy / d) * (DIAL_R + 60);
      }
    }
  }

  // When each node is reached by the hand; details light a moment after their account.
  for (const n of nodes) {
    if (n.kind === "you") n.mapped = 0;
    else {
      n.angle = Math.atan2(n.y - CY, n.x - CX);
      n.mapped = timeAtAngle(n.angle) + (n.kind === "account" ? 0.05 : 0.35);
    }
  }
  for (const l of links) {
    // A shared detail lights once both of its accounts are known.
    const n = nodes[l.node];
    n.mapped = Math.max(n.mapped, nodes[l.accounts[0]].mapped + 0.35, nodes[l.accounts[1]].mapped + 0.35);
  }

  function position(n, t) {
    const d = n.drift;
    const w = (TAU * t) / DURATION;
    // A gentle sway of the whole graph around the user's node.
    const sway = 0.028 * Math.sin(w + 0.6);
    const bx = n.x - CX;
    const by = n.y - CY;
    const rx = bx * Math.cos(sway) - by * Math.sin(sway);
    const ry = bx * Math.sin(sway) + by * Math.cos(sway);
    return {
      x: CX + rx + d.ax * Math.sin(d.kx * w + d.px),
      y: CY + ry + d.ay * Math.cos(d.ky * w + d.py),
    };
  }

  // ---- state of the story at time t -------------------------------------------------------------

  function linkState(l, t) {
    const found = smooth(l.found, l.found + 0.7, t);
    const fixed = smooth(l.fixed, l.fixed + 0.9, t);
    return { found, fixed, red: found * (1 - fixed) };
  }

  function exposure(t) {
    let v = 0;
    for (const l of links) {
      v += 0.24 * smooth(l.found + 0.1, l.found + 1.1, t);
      v -= 0.2 * smooth(l.fixed + 0.2, l.fixed + 1.3, t);
    }
    return v * litFactor(t);
  }

  // Red while links are open, through amber to green as the fixes land.
  function exposureColour(t) {
    let fixed = 0;
    for (const l of links) fixed += linkState(l, t).fixed;
    const u = fixed / links.length;
    return u < 0.5 ? mix(C.exposed, C.attention, u * 2) : mix(C.attention, C.verified, u * 2 - 1);
  }

  // ---- drawing ---------------------------------------------------------------------------------

  function drawDial(ctx, t, lit) {
    const hand = handAngle(t);
    const sweeping = t >= SWEEP_START && t <= SWEEP_END + 0.6;
    const swept = smooth(SWEEP_START, SWEEP_END, t) * TAU;

    // Ticks: they light as the hand passes and stay lit until the scene dims.
    const TICKS = 72;
    for (let i = 0; i < TICKS; i++) {
      const a = -Math.PI / 2 + (i / TICKS) * TAU;
      const major = i % 6 === 0;
      const inner = DIAL_R + 14;
      const outer = inner + (major ? 12 : 7);
      const passed = swept > 0 && (i / TICKS) * TAU <= swept ? 1 : 0;
      const on = passed * lit;
      ctx.strokeStyle = mix(major ? C.lineStrong : C.line, major ? C.protected : C.faint, on * (major ? 0.85 : 0.7));
      ctx.lineWidth = major ? 3 : 2;
      ctx.beginPath();
      ctx.moveTo(CX + Math.cos(a) * inner, CY + Math.sin(a) * inner);
      ctx.lineTo(CX + Math.cos(a) * outer, CY + Math.sin(a) * outer);
      ctx.stroke();
    }

    // Track.
    ctx.lineCap = "round";
    ctx.strokeStyle = C.raised;
    ctx.lineWidth = 12;
    ctx.beginPath();
    ctx.arc(CX, CY, DIAL_R, 0, TAU);
    ctx.stroke();

    // Exposure arc from twelve o'clock, with a bead at its end.
    const v = exposure(t);
    if (v > 0.004) {
      const colour = exposureColour(t);
      const end = -Math.PI / 2 + v * TAU;
      ctx.strokeStyle = colour;
      ctx.globalAlpha = clamp01(v * 30);
      ctx.lineWidth = 12;
      ctx.beginPath();
      ctx.arc(CX, CY, DIAL_R, -Math.PI / 2, end);
      ctx.stroke();
      ctx.fillStyle = C.bright;
      ctx.beginPath();
      ctx.arc(CX + Math.cos(end) * DIAL_R, CY + Math.sin(end) * DIAL_R, 4, 0, TAU);
      ctx.fill();
      ctx.globalAlpha = 1;
    }

    // The sweeping hand with a soft trailing wedge.
    if (sweeping) {
      const show = smooth(SWEEP_START - 0.3, SWEEP_START + 0.2, t) * (1 - smooth(SWEEP_END, SWEEP_END + 0.6, t));
      if (show > 0) {
        const reach = 720;
        const trail = 0.55;
        const g = ctx.createConicGradient(hand - trail, CX, CY);
        g.addColorStop(0, rgba(C.protected, 0));
        g.addColorStop(trail / TAU, rgba(C.protected, 0.075 * show));
        g.addColorStop(trail / TAU + 0.0005, rgba(C.protected, 0));
        g.addColorStop(1, rgba(C.protected, 0));
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.moveTo(CX, CY);
        ctx.arc(CX, CY, reach, hand - trail, hand);
        ctx.closePath();
        ctx.fill();

        ctx.strokeStyle = rgba(C.protected, 0.9 * show);
        ctx.lineWidth = 3;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(CX + Math.cos(hand) * 26, CY + Math.sin(hand) * 26);
        ctx.lineTo(CX + Math.cos(hand) * (DIAL_R + 30), CY + Math.sin(hand) * (DIAL_R + 30));
        ctx.stroke();
      }
    }
  }

  // Progress of an edge's drawing from a towards b.
  function edgeGrowth(e, t) {
    const start = nodes[e.b].mapped - 0.25;
    return smooth(start, start + 0.55, t);
  }

  function drawSegment(ctx, p, q, from, to) {
    ctx.beginPath();
    ctx.moveTo(lerp(p.x, q.x, from), lerp(p.y, q.y, from));
    ctx.lineTo(lerp(p.x, q.x, to), lerp(p.y, q.y, to));
    ctx.stroke();
  }

  // Start the line at the edge of a node's disc rather than its centre.
  function trimmed(p, q, rp, rq) {
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    const d = Math.hypot(dx, dy) || 1;
    return [
      { x: p.x + (dx / d) * rp, y: p.y + (dy / d) * rp },
      { x: q.x - (dx / d) * rq, y: q.y - (dy / d) * rq },
    ];
  }

  function drawEdges(ctx, t, pos, lit) {
    ctx.lineCap = "round";
    for (const e of edges) {
      const grow = edgeGrowth(e, t) * lit;
      if (grow <= 0.002) continue;
      // Spokes leave from outside the dial so that the dial stays readable.
      const from = e.kind === "spoke" ? DIAL_R + 36 : nodes[e.a].r + 5;
      const [p, q] = trimmed(pos[e.a], pos[e.b], from, nodes[e.b].r + 5);
      if (e.kind === "spoke") {
        ctx.strokeStyle = rgba(C.faint, 0.75 * grow);
        ctx.lineWidth = 3.5;
        drawSegment(ctx, p, q, 0, Math.min(1, grow * 1.05));
      } else if (e.kind === "leaf") {
        ctx.strokeStyle = rgba(C.lineStrong, grow);
        ctx.lineWidth = 3;
        drawSegment(ctx, p, q, 0, grow);
      }
    }
    for (const l of links) {
      const s = linkState(l, t);
      for (const which of ["kept", "cut"]) {
        const e = edges[l[which]];
        const grow = edgeGrowth(e, t) * lit;
        if (grow <= 0.002) continue;
        const [p, q] = trimmed(pos[e.a], pos[e.b], nodes[e.a].r + 5, nodes[e.b].r + 5);
        let colour = mix(C.lineStrong, C.exposed, s.red);
        if (which === "kept") colour = mix(colour, C.verified, s.fixed * 0.55);
        ctx.lineWidth = 3 + 1.5 * s.red;
        if (which === "cut" && s.fixed > 0) {
          // The cut opens from the middle and both halves fall back to their nodes.
          const gap = 0.5 * s.fixed;
          ctx.strokeStyle = rgba(mix(colour, C.line, s.fixed), grow * (1 - s.fixed));
          drawSegment(ctx, p, q, 0, 0.5 - gap);
          drawSegment(ctx, p, q, 0.5 + gap, 1);
          // The last sign of the link: a short-lived ring where it was cut.
          const ring = smooth(l.fixed, l.fixed + 1.4, t);
          if (ring > 0 && ring < 1) {
            ctx.strokeStyle = rgba(C.verified, (1 - ring) * 0.8 * lit);
            ctx.lineWidth = 2.5;
            ctx.beginPath();
            ctx.arc(lerp(p.x, q.x, 0.5), lerp(p.y, q.y, 0.5), 6 + 22 * ring, 0, TAU);
            ctx.stroke();
          }
        } else {
          ctx.strokeStyle = rgba(colour, grow);
          drawSegment(ctx, p, q, 0, grow);
        }
      }
      // A pulse that travels account → detail → account while the link is exposed.
      if (s.red > 0.05) {
        const period = 1.6;
        const phase = (((t - l.found) % period) + period) % period / period;
        const a = pos[l.accounts[0]];
        const m = pos[l.node];
        const b = pos[l.accounts[1]];
        const u = phase * 2;
        const p = u < 1 ? { x: lerp(a.x, m.x, u), y: lerp(a.y, m.y, u) } : { x: lerp(m.x, b.x, u - 1), y: lerp(m.y, b.y, u - 1) };
        ctx.fillStyle = rgba(C.bright, s.red * lit * Math.sin(Math.PI * phase));
        ctx.beginPath();
        ctx.arc(p.x, p.y, 5, 0, TAU);
        ctx.fill();
      }
    }
  }

  function drawNode(ctx, n, p, t, lit) {
    const on = smooth(n.mapped, n.mapped + 0.5, t) * lit;
    if (n.kind === "you") {
      ctx.fillStyle = rgba(C.protected, 0.12);
      ctx.beginPath();
      ctx.arc(p.x, p.y, n.r + 12, 0, TAU);
      ctx.fill();
      ctx.fillStyle = C.bright;
      ctx.beginPath();
      ctx.arc(p.x, p.y, n.r, 0, TAU);
      ctx.fill();
      return;
    }

    let fill = mix(C.gunmetal, C.raised, on);
    let ring = mix(C.line, C.protected, on);
    let core = null;
    let halo = 0;
    let haloColour = C.exposed;

    if (n.kind === "account") {
      core = mix(C.line, C.protected, on);
      for (const l of links) {
        if (!l.accounts.includes(nodes.indexOf(n))) continue;
        const s = linkState(l, t);
        ring = mix(ring, C.attention, s.red * lit);
        core = mix(core, C.attention, s.red * lit);
      }
    } else if (n.kind === "detail") {
      fill = mix(C.gunmetal, C.muted, on);
      ring = null;
    } else if (n.kind === "shared") {
      const l = links.find((k) => k.node === nodes.indexOf(n));
      const s = linkState(l, t);
      fill = mix(mix(mix(C.gunmetal, C.text, on), C.exposed, s.red * lit), C.verified, s.fixed * lit);
      ring = null;
      if (s.red > 0.02) {
        // A slow beat while the link is exposed.
        halo = s.red * lit * (0.55 + 0.45 * Math.sin(TAU * (t - l.found) / 1.6 - Math.PI / 2));
      }
      const settled = s.fixed * lit;
      if (settled > 0) {
        ctx.strokeStyle = rgba(C.verified, 0.45 * settled);
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.arc(p.x, p.y, n.r + 7, 0, TAU);
        ctx.stroke();
      }
    }

    if (halo > 0) {
      ctx.fillStyle = rgba(haloColour, 0.18 * halo);
      ctx.beginPath();
      ctx.arc(p.x, p.y, n.r + 14, 0, TAU);
      ctx.fill();
    }

    ctx.fillStyle = fill;
    ctx.beginPath();
    ctx.arc(p.x, p.y, n.r, 0, TAU);
    ctx.fill();
    if (ring) {
      ctx.strokeStyle = ring;
      ctx.lineWidth = 3;
      ctx.stroke();
    }
    if (core) {
      ctx.fillStyle = core;
      ctx.beginPath();
      ctx.arc(p.x, p.y, 4.5, 0, TAU);
      ctx.fill();
    }
  }

  function drawFrame(ctx, t) {
    t = ((t % DURATION) + DURATION) % DURATION;
    const lit = litFactor(t);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = C.obsidian;
    ctx.fillRect(0, 0, W, H);

    const pos = nodes.map((n) => position(n, t));
    drawDial(ctx, t, lit);
    drawEdges(ctx, t, pos, lit);
    for (let i = nodes.length - 1; i >= 0; i--) drawNode(ctx, nodes[i], pos[i], t, lit);
  }

  const canvas = document.getElementById("scene");
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext("2d");

  window.filmScene = {
    width: W,
    height: H,
    duration: DURATION,
    draw(t) {
      drawFrame(ctx, t);
    },
  };

  if (new URLSearchParams(location.search).has("play")) {
    const start = performance.now();
    const tick = (now) => {
      drawFrame(ctx, (now - start) / 1000);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  } else {
    drawFrame(ctx, 0);
  }
})();
