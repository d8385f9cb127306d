// The program's GTK save dialog, driven the way a user does it: found among the program's windows,
// a path typed into its name field, Return or Escape pressed, all with xdotool.

import { run, waitFor } from "./process.mjs";
import { windowInfo, windowsOf } from "./x11.mjs";

// A save dialog of the program: a window of its process that is neither the main window nor a
// menu or tooltip.
export async function saveDialog(app) {
  return waitFor(
    async () => (await windowsOf(app.pid)).find((w) => w.mapped && !w.overrideRedirect && w.name !== "Lumarth"),
    { what: "the save dialog to open" },
  );
}

// One xdotool command with the dialog focused first. Typing a path takes a while on a busy machine.
export async function dialogKeys(dialog, ...args) {
  await run("xdotool", ["windowfocus", "--sync", String(dialog.id)]);
  await run("xdotool", args, { timeout: 60000 });
}

// Types a path into a chooser's field, selected first with `select` (ctrl+a for a save dialog's
// name field, ctrl+l for an open dialog's location), and presses Return. The chooser's completion
// pop-up comes and goes while the path is typed, and xdotool gives up when the window it types
// into is gone; the field is then selected and the path typed again.
export async function typePath(dialog, path, select = "ctrl+a") {
  for (let attempt = 1; ; attempt++) {
    try {
      await dialogKeys(dialog, "key", "--clearmodifiers", select);
      await dialogKeys(dialog, "type", "--delay", "20", path);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  // A Return that reaches the chooser while its completion is still being worked out is taken by
  // the completion and the dialog stays open with the whole path in its field; it is pressed again.
  for (let attempt = 1; attempt <= 3; attempt++) {
    await dialogKeys(dialog, "key", "Return");
    if (!(await stillOpen(dialog))) return;
  }
}

async function stillOpen(dialog) {
  const until = Date.now() + 5000;
  while (Date.now() < until) {
    const open = await windowInfo(dialog.id).then((w) => w.mapped, () => false);
    if (!open) return false;
    await new Promise((done) => setTimeout(done, 250));
  }
  return true;
}

// Types a path into a save dialog's name field and saves.
export async function saveAs(dialog, path) {
  await typePath(dialog, path);
}
