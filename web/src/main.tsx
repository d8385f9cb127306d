// The first script, kept small: it shows the window and fetches the frame's script.
//
// The document already holds the window's first screen, the title bar and the spinner, written
// as the frame renders it (index.html), and the style sheets below are linked from the document's
// head, so they apply before this script runs. The frame's script (main_frame.tsx: React, the
// frame, the first reads) is fetched at once, beside the screen's type and picture; once those are
// in, the window is shown (app_ready) with that screen, and then the frame starts and takes the
// screen over with the same one, so the window shows the same thing throughout.
import "@fontsource-variable/mona-sans/wdth.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/ui.css";
import "./styles/frame.css";
import "./styles/signin.css";
import "./styles/print.css";

import { align_spinners } from "./frame/spin";
import { invoke_command } from "./ipc";

// The title bar's name, in the type and weight the style sheet gives it.
const TITLE_TYPE = '620 14px "Mona Sans Variable"';

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}

// A picture that has arrived; a broken one counts as arrived, so that it never keeps the window
// hidden. (Not decode(): in WebKitGTK it answered tens of milliseconds after the picture had
// arrived while the window was still hidden.)
function arrived(img: HTMLImageElement): Promise<void> {
  if (img.complete) return Promise.resolve();
  return new Promise((resolve) => {
    img.addEventListener("load", () => resolve(), { once: true });
    img.addEventListener("error", () => resolve(), { once: true });
  });
}

// Both come from the program's memory; a failure leaves the fallback type or an empty picture,
// never a hidden window.
async function first_screen_loaded(screen: HTMLElement): Promise<void> {
  const pictures = [...screen.querySelectorAll("img")].map(arrived);
  const type = document.fonts.load(TITLE_TYPE, "Lumarth").catch(() => undefined);
  await Promise.all([...pictures, type]);
}

// The "lumarth:" marks are the stages of a start, as the start benchmark prints them
// (bench/shell, BENCH_TIMELINE=1).
performance.mark("lumarth:first-script");
const frame = import("./main_frame");

void first_screen_loaded(root)
  .then(() => {
    performance.mark("lumarth:first-screen-loaded");
    align_spinners(root);
    // Outside the program (a plain browser) there is no window to show.
    invoke_command("app_ready").catch(() => undefined);
  })
  .then(() => frame)
  .then((script) => script.start());
