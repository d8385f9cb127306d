// Talks to the Lumarth desktop program through its native-messaging host. Every message is one
// request and one reply: the browser starts the host for it and the host relays it to the
// running program (starting the program when it is not running).
//
//   hello   is the program there, and is someone signed in?
//   pair    ask for a pairing code; the program asks its user first
//   paired  tell the program that pairing finished
const HOST = "app.lumarth.bridge";

// The browser identifiers the program knows. Chromium-family browsers name themselves in the
// user-agent brands; anything unrecognised is plain Chromium.
function browserId() {
  const brands = (self.navigator.userAgentData?.brands ?? []).map((b) => b.brand);
  if (brands.includes("Microsoft Edge")) return "edge";
  if (brands.includes("Brave")) return "brave";
  if (brands.includes("Opera")) return "opera";
  if (brands.includes("Vivaldi")) return "vivaldi";
  if (brands.includes("Google Chrome")) return "chrome";
  return "chromium";
}

const extensionVersion = chrome.runtime.getManifest().version;

// One message to the program; a failure to reach the host is answered like an absent program.
async function send(message) {
  try {
    return await chrome.runtime.sendNativeMessage(HOST, message);
  } catch (error) {
    return { error: "host_unavailable", detail: String(error?.message ?? error) };
  }
}

async function hello() {
  return send({ type: "hello", browser: browserId(), extensionVersion });
}

// Asks for a code; when the program hands one out, pairing is done on this side and the program
// hears so.
async function pair() {
  const reply = await send({ type: "pair", browser: browserId(), extensionVersion });
  if (typeof reply?.code !== "string") return reply;
  const done = await send({ type: "paired", browser: browserId() });
  return { ...reply, paired: done?.ok === true };
}

async function showState() {
  const reply = await hello();
  const ready = reply?.app === "lumarth";
  await chrome.action.setBadgeText({ text: ready ? (reply.signedIn ? "" : "!") : "×" });
  await chrome.action.setTitle({
    title: !ready
      ? "Lumarth is not reachable"
      : reply.signedIn
        ? "Pair with Lumarth"
        : "Sign in to Lumarth first",
  });
  return reply;
}

chrome.runtime.onStartup.addListener(() => void showState());
chrome.runtime.onInstalled.addListener(() => void showState());

chrome.action.onClicked.addListener(async () => {
  const reply = await pair();
  const ok = typeof reply?.code === "string";
  await chrome.action.setBadgeText({ text: ok ? "✓" : "!" });
  await chrome.action.setTitle({
    title: ok
      ? "Paired with Lumarth"
      : reply?.declined
        ? "Pairing was declined in Lumarth"
        : reply?.signedOut
          ? "Sign in to Lumarth first"
          : "Pairing did not work; try again",
  });
});

// Reachable from the service worker's console (and from tests that drive the browser).
self.lumarth = { hello, pair, browserId };
