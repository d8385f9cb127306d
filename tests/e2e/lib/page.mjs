// The interface's page as a user meets it: elements found by what they show, real key presses and
// clicks through the driver, the sign-in a user goes through, and the page's own reports of what
// its content security policy blocked.

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./process.mjs";
import { currentTotp } from "./service_double.mjs";
import { Element } from "./webdriver.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// The first element matching `css` whose text is `text`, once the page shows it.
export async function byText(app, css, text, { timeout } = {}) {
  const found = await waitFor(
    () =>
      app.session.execute(
        `const [css, text] = arguments;
         return [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text) ?? null;`,
        [css, text],
      ),
    { what: `${css} reading "${text}"`, timeout },
  );
  return new Element(app.session, found[ELEMENT_KEY]);
}

// Clicks the element matching `css` that reads `text`. A page that re-renders between finding and
// clicking (a query answering just then) replaces the element: it is found again and clicked.
export async function clickText(app, css, text, { timeout } = {}) {
  for (let attempt = 0; ; attempt += 1) {
    const found = await byText(app, css, text, { timeout });
    try {
      return await found.click();
    } catch (error) {
      if (attempt >= 4 || !/stale element/.test(String(error?.message))) throw error;
    }
  }
}

// The first element matching `css`, once the page has one.
export async function element(app, css, { timeout } = {}) {
  await waitFor(() => app.session.execute("return document.querySelector(arguments[0]) !== null;", [css]), {
    what: `${css} on screen`,
    timeout,
  });
  return app.session.findElement(css);
}

// Real key presses into the field, as a user types.
export function typeInto(field, text) {
  return field.session._call("POST", `/element/${field.id}/value`, { text });
}

export function pageText(app) {
  return app.session.execute("return document.body.innerText;");
}

// Signs in on the interface's sign-in screen as a user does: the e-mail address and password, then
// the two-step code the double's authenticator shows now, typed in two groups the way people read
// it off their phone. Resolves once the two-step code is submitted; what the interface shows next
// is the caller's to wait for.
export async function signInThroughUi(app, serviceUrl, account) {
  await byText(app, "h1", "Sign in");
  await typeInto(await element(app, 'input[type="email"]'), account.email);
  await typeInto(await element(app, 'input[autocomplete="current-password"]'), account.password);
  await (await byText(app, 'button[type="submit"]', "Sign in")).click();

  await byText(app, "h1", "Two-step sign-in");
  const code = await currentTotp(serviceUrl, account.email);
  await typeInto(await element(app, 'input[autocomplete="one-time-code"]'), `${code.slice(0, 3)} ${code.slice(3)}`);
  await (await byText(app, 'button[type="submit"]', "Sign in")).click();
}

// From now on the page keeps every report of its content security policy in
// window.__lumarth_e2e_violations. The interface never reloads the document, so the list lasts
// for the rest of the launch; policyViolations() fails if the document was replaced meanwhile.
export function watchPolicyViolations(app) {
  return app.session.execute(`
    window.__lumarth_e2e_violations = [];
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__lumarth_e2e_violations.push({
        directive: e.effectiveDirective,
        blocked: e.blockedURI,
        source: e.sourceFile ? e.sourceFile + ":" + e.lineNumber : null,
        sample: e.sample || null,
      });
    });`);
}

export async function policyViolations(app) {
  const reports = await app.session.execute("return window.__lumarth_e2e_violations ?? null;");
  if (reports === null) throw new Error("the page was replaced since watchPolicyViolations(): its reports are lost");
  return reports;
}

// The window as the user sees it, saved as <name>.png among the suite's artefacts (when the run
// keeps artefacts).
export async function screenshot(app, name) {
  const artifacts = process.env.LUMARTH_E2E_ARTIFACTS;
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
}
