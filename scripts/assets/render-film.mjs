// Renders the sign-in film scene to numbered PNG frames, plus one still for the poster.
//
//   node scripts/assets/render-film.mjs <frame-dir> [--fps 24] [--poster-at 17] [--only t1,t2,...]
//
// Time comes only from the frame index, so every run paints the same frames. playwright-core is
// taken from the web interface's development dependencies; the browser is Debian's chromium.

import { createRequire } from "node:module";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { chromium } = require("playwright-core");

function parseArgs(argv) {
  const args = { out: null, fps: 24, posterAt: 17, only: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--fps") args.fps = Number(argv[++i]);
    else if (a === "--poster-at") args.posterAt = Number(argv[++i]);
    else if (a === "--only") args.only = argv[++i].split(",").map(Number);
    else if (!args.out) args.out = a;
    else throw new Error(`unexpected argument ${a}`);
  }
  if (!args.out) throw new Error("usage: render-film.mjs <frame-dir> [--fps N] [--poster-at S] [--only t,...]");
  if (!(args.fps > 0)) throw new Error("--fps must be positive");
  return args;
}

const args = parseArgs(process.argv.slice(2));
await mkdir(args.out, { recursive: true });

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
    "--force-color-profile=srgb",
    "--hide-scrollbars",
  ],
});

try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
  await page.goto(pathToFileURL(path.join(here, "film-scene.html")).href);
  const scene = await page.evaluate(() => ({
    width: window.filmScene.width,
    height: window.filmScene.height,
    duration: window.filmScene.duration,
  }));
  const clip = { x: 0, y: 0, width: scene.width, height: scene.height };

  const shoot = async (t, file) => {
    await page.evaluate((time) => window.filmScene.draw(time), t);
    await page.screenshot({ path: file, clip, type: "png" });
  };

  if (args.only) {
    for (const t of args.only) await shoot(t, path.join(args.out, `t${t.toFixed(2)}.png`));
  } else {
    const frames = Math.round(scene.duration * args.fps);
    for (let i = 0; i < frames; i++) {
      await shoot(i / args.fps, path.join(args.out, `frame-${String(i).padStart(4, "0")}.png`));
      if (i % 48 === 0) process.stderr.write(`frame ${i}/${frames}\n`);
    }
    await shoot(args.posterAt, path.join(args.out, "poster.png"));
  }
} finally {
  await browser.close();
}
