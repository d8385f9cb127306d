// Reads windows off the suite's X display with the standard X tools, the way a window manager or
// a user would see them.

import { run } from "./process.mjs";

export const SCREEN = { width: 1920, height: 1080 };

// The program's top-level windows: the ones carrying its process id.
export async function windowsOf(pid) {
  let out;
  try {
    out = await run("xdotool", ["search", "--pid", String(pid)]);
  } catch (e) {
    // xdotool answers 1 when nothing matches.
    if (e.code === 1) return [];
    throw e;
  }
  const ids = out.split("\n").filter(Boolean).map(Number);
  const infos = [];
  for (const id of ids) {
    const info = await windowInfo(id).catch(() => null);
    if (info) infos.push(info);
  }
  return infos;
}

export async function windowInfo(id) {
  const out = await run("xwininfo", ["-id", String(id)]);
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const name = out.match(/xwininfo: Window id: \S+ (?:"(.*)"|\(has no name\))/)?.[1] ?? null;
  return {
    id,
    name,
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
    mapped: /Map State:\s+IsViewable/.test(out),
    overrideRedirect: /Override Redirect State:\s+yes/.test(out),
  };
}

// The window titled as the program titles its one window; null when it does not exist (yet).
export async function mainWindow(pid, title = "Lumarth") {
  const matches = (await windowsOf(pid)).filter((w) => w.name === title && !w.overrideRedirect);
  if (matches.length > 1) throw new Error(`${matches.length} windows titled ${title}`);
  return matches[0] ?? null;
}

// _MOTIF_WM_HINTS as numbers: [flags, functions, decorations, input mode, status]; null when the
// window does not set it (the window manager then decorates as usual).
export async function motifHints(id) {
  const out = await run("xprop", ["-id", String(id), "_MOTIF_WM_HINTS"]);
  const m = out.match(/=\s*(.*)$/m);
  if (!m) return null;
  return m[1].split(",").map((v) => Number(v.trim()));
}

export async function focusedWindow() {
  return Number((await run("xdotool", ["getwindowfocus"])).trim());
}
