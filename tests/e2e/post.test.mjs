// The Post page in the real program: a picture with a QR code is chosen in the desktop's open
// dialog, checked on this computer, shown with its box, and its clean copy is written through the
// save dialog (both dialogs driven with xdotool, as a user would). The copy, checked again, no
// longer shows the code; a name typed without an extension gets the chosen filter's.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { byText, element, pageText, policyViolations, signInThroughUi, watchPolicyViolations } from "./lib/page.mjs";
import { settings, withApp } from "./lib/program.mjs";
import { run, stop, waitFor } from "./lib/process.mjs";
import { saveAs, typePath } from "./lib/save_dialog.mjs";
import { DEMO, startServiceDouble } from "./lib/service_double.mjs";
import { windowsOf } from "./lib/x11.mjs";

let service;
test.before(async () => {
  service = await startServiceDouble();
});
test.after(async () => {
  if (service) await stop(service.child);
});

// A dialog of the program that is not one of `earlier` (a closed dialog's window may linger).
async function dialogOf(app, earlier = []) {
  return waitFor(
    async () =>
      (await windowsOf(app.pid)).find(
        (w) => w.mapped && !w.overrideRedirect && w.name !== "Lumarth" && !earlier.includes(w.id),
      ),
    { what: "a dialog to open", timeout: 30000 },
  );
}

async function dialogGone(app) {
  await waitFor(
    async () => !(await windowsOf(app.pid)).some((w) => w.mapped && !w.overrideRedirect && w.name !== "Lumarth"),
    { what: "the dialog to close", timeout: 60000 },
  );
}

async function textShown(app, text) {
  await waitFor(async () => (await pageText(app)).includes(text), { what: `"${text}" on the page`, timeout: 60000 });
}

function ok(reply, what) {
  assert.ok(reply.ok, `${what} was refused: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

test("a picture is checked and its clean copy written through the dialogs", { timeout: 300000 }, (t) =>
  withApp(t, { settings: settings({ apiBaseUrl: service.url, interfaceSize: "100" }) }, async (app) => {
    const folder = join(app.profile.root, "pictures");
    mkdirSync(folder, { recursive: true });
    const picture = join(folder, "ticket.png");
    await run("qrencode", ["-s", "8", "-m", "4", "-o", picture, "https://example.com/ticket/12345-abcdef"]);

    await app.interfaceReady();
    await watchPolicyViolations(app);
    await signInThroughUi(app, service.url, DEMO);
    await byText(app, "h1", "Overview");
    await (await element(app, 'a[href="#/post"]')).click();
    await byText(app, "h1", "Post");
    await textShown(app, "No picture yet");

    // The open dialog: the location typed in full.
    await (await byText(app, "button", "Choose a picture")).click();
    const open = await dialogOf(app);
    await typePath(open, picture, "ctrl+l");
    await dialogGone(app);

    await textShown(app, "1 thing found");
    const box = await element(app, "button.lm-post__box");
    assert.match(await box.session.execute("return arguments[0].getAttribute('aria-label');", [{ "element-6066-11e4-a52e-4f735466cecf": box.id }]), /^QR code: .*: covered\. Click to change\.$/);
    await byText(app, "button", "Choose another");
    const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, "post-checked.png"), Buffer.from(await app.session.screenshot(), "base64"));
    }

    // The save dialog proposes ticket-clean.jpg; a name typed without an extension becomes .jpg
    // under the JPEG filter the dialog starts with.
    await (await byText(app, "button", "Save cleaned copy")).click();
    const save = await dialogOf(app, [open.id]);
    await saveAs(save, join(folder, "ticket-shared"));
    await textShown(app, "Saved a clean copy.");
    const copy = join(folder, "ticket-shared.jpg");
    assert.ok(existsSync(copy), "the copy has the JPEG filter's extension");
    assert.ok(!existsSync(join(folder, "ticket-shared")));
    const bytes = readFileSync(copy);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);

    // The covered code is gone from the copy.
    const again = ok(await app.invoke("post_analyze", { path: copy }), "post_analyze of the copy");
    assert.deepEqual(again.findings.filter((f) => f.kind === "qr"), []);
    const original = ok(await app.invoke("post_analyze", { path: picture }), "post_analyze of the original");
    assert.equal(original.findings.filter((f) => f.kind === "qr").length, 1, "the original is unchanged");

    if (artifacts) writeFileSync(join(artifacts, "post-saved.png"), Buffer.from(await app.session.screenshot(), "base64"));
    assert.deepEqual(await policyViolations(app), []);
  }),
);
