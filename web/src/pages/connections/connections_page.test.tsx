import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import type { BrowserConnection } from "../../contract/records";
import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge, type Handler } from "../../test/bridge_double";
import { PairingCodeWizard } from "./browsers";
import { ConnectionsPage, PairingPrompt } from "./index";

const T = "2026-03-01T10:00:00.000Z";
const refused = (code: string) => () => {
  throw { code, retryable: false };
};
const MAILBOX = {
  id: "5eed0009-0000-4000-8000-000000000001",
  address: "mira@mail.example",
  provider: "imap",
  authMethod: "app_password",
  verifiedAt: T,
  lastScanAt: null,
  openFindings: 0,
};

function serve(commands: Record<string, Handler> = {}, service: Record<string, Handler> = {}) {
  const bridge = install_bridge({
    installed_browsers: () => ["chrome"],
    bridge_status: () => ({ registered: true, extensions: [], pending: null }),
    mail_local: () => ({ mailboxes: [{ id: MAILBOX.id, lastScan: null, lastError: null }] }),
    mail_forget: () => null,
    api_request: api_routes({
      "connections.list": () => ({ browsers: [], mailboxes: [MAILBOX] }),
      "connections.findings.list": () => ({ findings: [] }),
      "connections.remove": () => null,
      ...service,
    }),
    ...commands,
  });
  // Events the test sends as the program would.
  const listeners = new Map<string, (message: { event: string; payload: unknown }) => void>();
  const ipc = (window as unknown as { __lumarth_ipc: Record<string, unknown> }).__lumarth_ipc;
  ipc.listen = async (event: string, handler: (message: { event: string; payload: unknown }) => void) => {
    listeners.set(event, handler);
    return listeners.size;
  };
  const emit = (event: string, payload: unknown) => act(() => listeners.get(event)?.({ event, payload }));
  return { ...bridge, emit, listening: () => listeners.size };
}

function mount(element: React.ReactNode) {
  const router = createMemoryRouter([{ path: "*", element }], { initialEntries: ["/connections"] });
  const client = create_query_client({ retryDelay: 0 });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return client;
}

const called = (bridge: { calls: { cmd: string; args: Record<string, unknown> }[] }, cmd: string) =>
  bridge.calls.filter((c) => c.cmd === cmd);

describe("pairing prompt", () => {
  test("Not now hides the request at once, even when the answer fails and the bridge still reports it", async () => {
    const pending = { requestId: "r1", browser: "chrome", extensionVersion: "1.4.2" };
    const bridge = serve({ bridge_status: () => ({ registered: true, extensions: [], pending }), bridge_answer: refused("NOT_FOUND") });
    const client = mount(<PairingPrompt />);
    const dialog = await screen.findByRole("alertdialog", { name: "Connect Chrome to Lumarth?" });
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    fireEvent.click(within(dialog).getByRole("button", { name: "Not now" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(called(bridge, "bridge_answer").map((c) => c.args)).toEqual([{ requestId: "r1", accept: false }]));
    await act(() => client.refetchQueries({ queryKey: ["bridgeStatus"] }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  test("the dialog takes the focus and Enter approves nothing, wherever the focus is; Escape declines", async () => {
    const bridge = serve({ bridge_answer: () => null });
    mount(<PairingPrompt />);
    await waitFor(() => expect(bridge.listening()).toBe(3));
    bridge.emit("bridge://pair-request", { requestId: "r1", browser: "chrome", extensionVersion: "1.4.2" });
    const dialog = await screen.findByRole("alertdialog", { name: "Connect Chrome to Lumarth?" });
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    const connect = within(dialog).getByRole("button", { name: "Connect" });
    for (const target of [dialog, connect]) {
      target.focus();
      // A cancelled keydown is what keeps the browser from turning Enter into a click.
      expect(fireEvent.keyDown(target, { key: "Enter" })).toBe(false);
    }
    expect(screen.getByRole("alertdialog")).toBe(dialog);
    expect(called(bridge, "bridge_answer")).toEqual([]);
    fireEvent.keyDown(connect, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(called(bridge, "bridge_answer").map((c) => c.args)).toEqual([{ requestId: "r1", accept: false }]));
  });

  test("Tab and Shift+Tab stay inside the dialog, going round its two answers", async () => {
    const pending = { requestId: "r1", browser: "chrome", extensionVersion: "1.4.2" };
    serve({ bridge_status: () => ({ registered: true, extensions: [], pending }), bridge_answer: () => null });
    mount(
      <>
        <button type="button">Minimize</button>
        <PairingPrompt />
      </>,
    );
    const dialog = await screen.findByRole("alertdialog", { name: "Connect Chrome to Lumarth?" });
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    const tab = (shiftKey: boolean) => {
      // Shift+Tab as WebKitGTK reports it: the key "Unidentified", the code "Tab".
      fireEvent.keyDown(document.activeElement!, shiftKey ? { key: "Unidentified", code: "Tab", shiftKey } : { key: "Tab", code: "Tab" });
      return document.activeElement?.textContent;
    };
    expect([tab(false), tab(false), tab(false)]).toEqual(["Not now", "Connect", "Not now"]);
    expect([tab(true), tab(true)]).toEqual(["Connect", "Not now"]);
    // A focus that reached the title bar behind (a click there) comes back with the next Tab.
    screen.getByRole("button", { name: "Minimize" }).focus();
    expect(tab(false)).toBe("Not now");
  });

  test("events: a request without extensionVersion is ignored, a full one is asked, Escape declines, closed ones go", async () => {
    const bridge = serve({ bridge_answer: () => null });
    mount(<PairingPrompt />);
    await waitFor(() => expect(bridge.listening()).toBe(3));
    bridge.emit("bridge://pair-request", { requestId: "r1", browser: "edge" });
    expect(screen.queryByRole("alertdialog")).toBeNull();

    bridge.emit("bridge://pair-request", { requestId: "r2", browser: "edge", extensionVersion: "1.4.2" });
    fireEvent.keyDown(await screen.findByRole("alertdialog", { name: "Connect Edge to Lumarth?" }), { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(called(bridge, "bridge_answer").map((c) => c.args)).toEqual([{ requestId: "r2", accept: false }]));

    bridge.emit("bridge://pair-request", { requestId: "r3", browser: "opera", extensionVersion: "1.4.2" });
    await screen.findByRole("alertdialog", { name: "Connect Opera to Lumarth?" });
    bridge.emit("bridge://pair-closed", { requestId: "r3" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
  test.each([
    { name: "Not now", close: (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole("button", { name: "Not now" })) },
    { name: "Connect", close: (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole("button", { name: "Connect" })) },
    { name: "Escape", close: (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: "Escape" }) },
    { name: "the program closes the request", close: (_: HTMLElement, emit: (e: string, p: unknown) => void) => emit("bridge://pair-closed", { requestId: "r1" }) },
  ])("the focus goes back to where it was on the page once the prompt closes: $name", async (row) => {
    const bridge = serve({ bridge_answer: () => null });
    mount(
      <>
        <button type="button">Check now</button>
        <PairingPrompt />
      </>,
    );
    const before = screen.getByRole("button", { name: "Check now" });
    before.focus();
    await waitFor(() => expect(bridge.listening()).toBe(3));
    bridge.emit("bridge://pair-request", { requestId: "r1", browser: "chrome", extensionVersion: "1.4.2" });
    const dialog = await screen.findByRole("alertdialog", { name: "Connect Chrome to Lumarth?" });
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    row.close(dialog, bridge.emit);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(before);
  });

  test.each([
    { name: "the program takes the answer", bridge_answer: () => null },
    { name: "the program refuses the answer (the request timed out meanwhile)", bridge_answer: refused("NOT_FOUND") },
  ])("Connect accepts the request once and the prompt goes: $name", async (row) => {
    const pending = { requestId: "r1", browser: "brave", extensionVersion: "1.4.2" };
    const bridge = serve({ bridge_status: () => ({ registered: true, extensions: [], pending }), bridge_answer: row.bridge_answer });
    const client = mount(<PairingPrompt />);
    const dialog = await screen.findByRole("alertdialog", { name: "Connect Brave to Lumarth?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Connect" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(called(bridge, "bridge_answer").map((c) => c.args)).toEqual([{ requestId: "r1", accept: true }]));
    // The bridge may still report the request it was just answered about: it stays answered.
    await act(() => client.refetchQueries({ queryKey: ["bridgeStatus"] }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    // Nothing is stuck: the next request from the browser is asked and answered as the first was.
    await waitFor(() => expect(bridge.listening()).toBe(3));
    bridge.emit("bridge://pair-request", { requestId: "r2", browser: "brave", extensionVersion: "1.4.3" });
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Connect Brave to Lumarth?" })).getByRole("button", { name: "Connect" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(called(bridge, "bridge_answer").map((c) => c.args)).toEqual([
      { requestId: "r1", accept: true },
      { requestId: "r2", accept: true },
    ]));
  });
});

describe("browsers", () => {
  const FOLDER = "/home/mira/.local/share/lumarth/extension";

  test.each([
    { name: "the store opens in Chrome", id: "chrome", title: "Chrome", folder: false, button: "Open the store in Chrome", cmd: "open_browser_store", fails: false, failure: "Chrome didn’t open. Open it yourself and search the Chrome Web Store for Lumarth." },
    { name: "Edge doesn't open for the store", id: "edge", title: "Edge", folder: false, button: "Open the store in Edge", cmd: "open_browser_store", fails: true, failure: "Edge didn’t open. Open it yourself and search the Chrome Web Store for Lumarth." },
    { name: "Brave's extensions page opens", id: "brave", title: "Brave", folder: true, button: "Open Brave extensions", cmd: "open_browser_extensions", fails: false, failure: "Brave didn’t open. Open it yourself and type brave://extensions in the address bar." },
    { name: "a browser without a known name doesn't open its extensions page", id: "thorium", title: "thorium", folder: true, button: "Open thorium extensions", cmd: "open_browser_extensions", fails: true, failure: "thorium didn’t open. Open it yourself and type thorium://extensions in the address bar." },
  ])("install guide: $name", async (row) => {
    const bridge = serve({
      installed_browsers: () => ["chrome", row.id === "chrome" ? "edge" : row.id],
      bridge_expect: () => null,
      open_browser_store: row.fails ? refused("INTERNAL") : () => null,
      open_browser_extensions: row.fails ? refused("INTERNAL") : () => null,
      extension_folder: () => FOLDER,
    });
    mount(<ConnectionsPage />);
    const rows = await screen.findAllByRole("button", { name: "Install the extension" });
    fireEvent.click(rows[row.id === "chrome" ? 0 : 1]!);
    await waitFor(() => expect(called(bridge, "bridge_expect").map((c) => c.args)).toEqual([{ browser: row.id }]));
    const guide = screen.getByRole("region", { name: `Add Lumarth to ${row.title}` });
    if (row.folder) fireEvent.click(within(guide).getByRole("button", { name: "Load it from the app’s folder" }));
    fireEvent.click(within(guide).getByRole("button", { name: row.button }));
    await waitFor(() => expect(called(bridge, row.cmd).map((c) => c.args)).toEqual([{ browser: row.id }]));
    if (row.fails) await within(guide).findByText(row.failure);
    else await waitFor(() => expect(within(guide).getByRole("button", { name: row.button }).hasAttribute("disabled")).toBe(false));
    expect(within(guide).queryByText(row.failure) !== null).toBe(row.fails);
    // Only the browser of the open guide was asked for, and only the one way chosen.
    expect(called(bridge, row.cmd === "open_browser_store" ? "open_browser_extensions" : "open_browser_store")).toEqual([]);
  });

  test.each([
    { name: "the path is copied", clipboard: { writeText: async (_text: string) => undefined }, shows: "Copied" },
    { name: "the clipboard refuses", clipboard: { writeText: async (_text: string) => Promise.reject(new Error("denied")) }, shows: "Lumarth couldn’t copy the path. Select it above and copy it yourself." },
  ])("folder steps copy the program's extension folder: $name", async (row) => {
    const written: string[] = [];
    const writeText = (text: string) => {
      written.push(text);
      return row.clipboard.writeText(text);
    };
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      const bridge = serve({ bridge_expect: () => null, extension_folder: () => FOLDER });
      mount(<ConnectionsPage />);
      fireEvent.click(await screen.findByRole("button", { name: "Install the extension" }));
      const guide = screen.getByRole("region", { name: "Add Lumarth to Chrome" });
      fireEvent.click(within(guide).getByRole("button", { name: "Load it from the app’s folder" }));
      await within(guide).findByText(FOLDER);
      fireEvent.click(within(guide).getByRole("button", { name: "Copy folder path" }));
      await within(guide).findByText(row.shows);
      expect(written).toEqual([FOLDER]);
      expect(called(bridge, "extension_folder").length).toBeGreaterThan(0);
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  test("a folder the program cannot give shows why, and nothing is copied", async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void written.push(t) }, configurable: true });
    try {
      serve({ bridge_expect: () => null, extension_folder: refused("NOT_FOUND") });
      mount(<ConnectionsPage />);
      fireEvent.click(await screen.findByRole("button", { name: "Install the extension" }));
      const guide = screen.getByRole("region", { name: "Add Lumarth to Chrome" });
      fireEvent.click(within(guide).getByRole("button", { name: "Load it from the app’s folder" }));
      await within(guide).findByText("That item no longer exists.");
      const copy = within(guide).getByRole("button", { name: "Copy folder path" });
      expect(copy.hasAttribute("disabled")).toBe(true);
      fireEvent.click(copy);
      expect(written).toEqual([]);
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  test("an Install the extension the program refuses still opens the guide and says why", async () => {
    serve({ bridge_expect: refused("SERVICE_UNAVAILABLE") });
    mount(<ConnectionsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Install the extension" }));
    expect(screen.getByRole("region", { name: "Add Lumarth to Chrome" })).toBeTruthy();
    await screen.findByText("Lumarth’s server is temporarily unavailable. Try again in a moment.");
  });
});

describe("mailboxes", () => {
  test("a Remove the service refuses keeps the mailbox on this PC and says why", async () => {
    const bridge = serve({}, { "connections.remove": refused("SERVICE_UNAVAILABLE") });
    mount(<ConnectionsPage />);
    await screen.findByText("mira@mail.example");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("Lumarth’s server is temporarily unavailable. Try again in a moment.");
    expect(called(bridge, "mail_forget")).toEqual([]);
  });

  test("a check that fails without a kept text still shows its sentence", async () => {
    serve({ mail_scan: refused("NOT_FOUND") });
    mount(<ConnectionsPage />);
    await screen.findByText("App password. Read on this PC. Not checked yet.");
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    await screen.findByText("That item no longer exists.");
  });
});

describe("pairing with a code", () => {
  const CHROME: BrowserConnection = {
    id: "5eed0009-0000-4000-8000-0000000000b1",
    browser: "chrome",
    label: "Chrome on this PC",
    extensionVersion: "1.4.2",
    verifiedAt: T,
    lastSeenAt: null,
  };

  test("a code counts down, and a browser connection that was not there before means success", async () => {
    let browsers: BrowserConnection[] = [CHROME];
    serve({}, {
      "connections.list": () => ({ browsers, mailboxes: [] }),
      "connections.browser.pairing": () => ({ code: "K7QX-M2PD", expiresAt: new Date(Date.now() + 300_000).toISOString() }),
    });
    mount(<PairingCodeWizard browsers={browsers} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show pairing code" }));
    await screen.findByText("K7QX-M2PD");
    await screen.findByText(/^Waiting for your browser\. The code works once and expires in (5:00|4:5\d)\.$/);
    expect(screen.queryByText("Chrome on this PC is connected.")).toBeNull();
    browsers = [CHROME, { ...CHROME, id: "5eed0009-0000-4000-8000-0000000000b2", browser: "vivaldi", label: "Vivaldi (paired with a code)" }];
    await screen.findByText("Vivaldi (paired with a code) is connected.", undefined, { timeout: 10_000 });
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
  });

  test("an expired code offers a new one", async () => {
    serve({}, {
      "connections.browser.pairing": () => ({ code: "K7QX-M2PD", expiresAt: new Date(Date.now() - 1000).toISOString() }),
    });
    mount(<PairingCodeWizard browsers={[]} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Show pairing code" }));
    await screen.findByRole("button", { name: "Show a new code" });
    expect(screen.queryByText("K7QX-M2PD")).toBeNull();
  });
});
