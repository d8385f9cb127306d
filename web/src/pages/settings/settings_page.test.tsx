import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import { SIGNED_OUT } from "../../commands";
import { create_query_client } from "../../frame/query";
import { keys } from "../../frame/query_keys";
import { STORAGE_KEYS } from "../../frame/storage";
import { api_routes, install_bridge, type Handler } from "../../test/bridge_double";
import { SettingsPage } from "./index";

const T = "2026-03-01T10:00:00.000Z";
const SIGNED_IN = { signedIn: true, email: "mira@example.org", userId: "u1", twoFactorRequired: false };
const SETTINGS = {
  apiBaseUrl: "https://api.lumarth.app",
  motion: "system",
  interfaceSize: "auto",
  keepInTray: false,
  notifications: { watch: true, canary: true, mailSecurity: true },
};
const refused = (code: string) => () => {
  throw { code, retryable: false };
};

function serve(commands: Record<string, Handler> = {}, service: Record<string, Handler> = {}) {
  return install_bridge({
    auth_status: () => SIGNED_IN,
    app_info: () => ({ os: "linux", package: "deb", tray: true, version: "0.3.5" }),
    settings_get: () => SETTINGS,
    settings_update: (args) => args.settings,
    update_check: () => ({ state: "upToDate", version: "0.3.5" }),
    "plugin:autostart|is_enabled": () => false,
    api_request: api_routes({
      "auth.2fa.status": () => ({ enabled: true, enabledAt: T, recoveryCodesLeft: 8 }),
      "auth.sessions.list": () => ({ sessions: [] }),
      "auth.security-events": () => ({ events: [] }),
      ...service,
    }),
    ...commands,
  });
}

function mount(path: string, history: string[] = []) {
  const router = createMemoryRouter([{ path: "/settings", element: <SettingsPage /> }, { path: "*", element: <p>elsewhere</p> }], {
    initialEntries: [...history, path],
    initialIndex: history.length,
  });
  const client: QueryClient = create_query_client({ retryDelay: 0 });
  client.setQueryData(keys.auth, SIGNED_IN);
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { router, client };
}

const calls = (bridge: ReturnType<typeof install_bridge>, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
const routeCalls = (bridge: ReturnType<typeof install_bridge>, route: string) =>
  bridge.calls.filter((c) => c.cmd === "api_request" && c.args.route === route);

describe("the tabs", () => {
  test("an unknown tab shows Account; choosing a tab replaces the address; keys move and focus with wrap-around", async () => {
    serve();
    const { router } = mount("/settings?tab=nonsense", ["/"]);
    const tabs = screen.getByRole("tablist", { name: "Settings sections" });
    expect(within(tabs).getByRole("tab", { selected: true }).textContent).toBe("Account");
    expect(await screen.findByText("mira@example.org")).toBeTruthy();

    fireEvent.click(within(tabs).getByRole("tab", { name: "Security" }));
    expect(router.state.location.search).toBe("?tab=security");
    expect(await screen.findByRole("heading", { name: "Two-step sign-in" })).toBeTruthy();

    const security = within(tabs).getByRole("tab", { name: "Security" });
    fireEvent.keyDown(security, { key: "ArrowLeft" });
    fireEvent.keyDown(within(tabs).getByRole("tab", { name: "Account" }), { key: "ArrowLeft" });
    const app = within(tabs).getByRole("tab", { name: "This app" });
    expect(document.activeElement).toBe(app);
    expect(app.getAttribute("aria-selected")).toBe("true");
    expect(router.state.location.search).toBe("?tab=app");
    fireEvent.keyDown(app, { key: "Home" });
    expect(router.state.location.search).toBe("?tab=account");

    // Every choice replaced the page's entry: one step back leaves the settings.
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe("/");
  }, 20_000);
});

describe("signing out and deleting", () => {
  test("a sign-out that fails shows its sentence and keeps the session; one that works signs out", async () => {
    let fail = true;
    serve({ auth_logout: () => (fail ? refused("SECURE_STORAGE_UNAVAILABLE")() : null) });
    const { client } = mount("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Sign out of this PC" }));
    expect((await screen.findByRole("alert")).textContent).toContain("can’t store your sign-in securely");
    expect(client.getQueryData(keys.auth)).toEqual(SIGNED_IN);

    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Sign out of this PC" }));
    await waitFor(() => expect(client.getQueryData(keys.auth)).toEqual(SIGNED_OUT));
  }, 20_000);

  test("a deletion that fails keeps the user signed in; one that works signs out even when clearing this PC fails", async () => {
    let deleteFails = true;
    const bridge = serve(
      { clear_this_pc: refused("SECURE_STORAGE_UNAVAILABLE") },
      { "users.delete": () => (deleteFails ? refused("TWO_FACTOR_INVALID")() : null) },
    );
    window.localStorage.setItem(STORAGE_KEYS.lastEmail, "mira@example.org");
    const { client } = mount("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Delete account" }));
    const button = screen.getByRole("button", { name: "Delete my account for good" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Your password"), { target: { value: "correct horse" } });
    // Two-step sign-in is on: the code is needed too.
    await screen.findByLabelText("Code from your authenticator app, or a backup code");
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Code from your authenticator app, or a backup code"), { target: { value: " 123456 " } });
    expect(button.disabled).toBe(false);

    fireEvent.click(button);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "That code didn’t work. Check the time on your phone and use the newest code.",
    );
    expect(client.getQueryData(keys.auth)).toEqual(SIGNED_IN);
    expect(calls(bridge, "clear_this_pc")).toHaveLength(0);

    deleteFails = false;
    fireEvent.click(button);
    await waitFor(() => expect(client.getQueryData(keys.auth)).toEqual(SIGNED_OUT));
    expect(routeCalls(bridge, "users.delete").map((c) => c.args.body)).toEqual([
      { password: "correct horse", code: "123456" },
      { password: "correct horse", code: "123456" },
    ]);
    expect(calls(bridge, "clear_this_pc")).toHaveLength(1);
    expect(window.localStorage.getItem(STORAGE_KEYS.lastEmail)).toBeNull();
  }, 20_000);
});

describe("clearing this PC", () => {
  test("a failure shows its sentence and asks whether the session is still there; a signed-out answer signs out", async () => {
    let signedIn = true;
    const bridge = serve({
      clear_this_pc: () => {
        // The sign-out step ran before the step that failed.
        signedIn = false;
        return refused("SECURE_STORAGE_UNAVAILABLE")();
      },
      auth_status: () => (signedIn ? SIGNED_IN : SIGNED_OUT),
    });
    const { client } = mount("/settings?tab=app");
    fireEvent.click(await screen.findByRole("button", { name: "Clear this PC" }));
    const confirm = screen.getByRole("group", { name: "Clear this PC" });
    expect(within(confirm).getByText("Clear Lumarth from this PC now? You can sign in again afterwards.")).toBeTruthy();
    fireEvent.click(within(confirm).getByRole("button", { name: "Clear this PC" }));
    expect((await screen.findByRole("alert")).textContent).toContain("can’t store your sign-in securely");
    await waitFor(() => expect(client.getQueryData(keys.auth)).toEqual(SIGNED_OUT));
    expect(calls(bridge, "auth_status").length).toBeGreaterThan(0);
  }, 20_000);

  test("a failure that left the session in place changes nothing here", async () => {
    serve({ clear_this_pc: refused("INTERNAL") });
    const { client } = mount("/settings?tab=app");
    fireEvent.click(await screen.findByRole("button", { name: "Clear this PC" }));
    fireEvent.click(within(screen.getByRole("group", { name: "Clear this PC" })).getByRole("button", { name: "Clear this PC" }));
    expect(await screen.findByRole("alert")).toBeTruthy();
    await waitFor(() => expect(client.getQueryData(keys.auth)).toEqual(SIGNED_IN));
  }, 20_000);
});

describe("the export", () => {
  test("one read that fails still saves the file, with that part unavailable", async () => {
    const bridge = serve(
      { save_text: () => "/home/mira/lumarth-data.json" },
      {
        "users.me": () => ({ id: "00000000-0000-4000-8000-000000000001", email: "mira@example.org", displayName: null, createdAt: T }),
        "graph.get": refused("SERVICE_UNAVAILABLE"),
      },
    );
    mount("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Export my data" }));
    expect((await screen.findByRole("status")).textContent).toBe("Saved.");
    const [save] = calls(bridge, "save_text");
    expect(save!.args.kind).toBe("data-export");
    expect(save!.args.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    const file = JSON.parse(String(save!.args.contents)) as { appVersion: string; data: Record<string, unknown> };
    expect(file.appVersion).toBe("0.3.5");
    expect(file.data.identityGraph).toEqual({ unavailable: "Could not be read. Try the export again." });
    expect(file.data.account).toMatchObject({ email: "mira@example.org" });
    expect(Object.keys(file.data)).toHaveLength(20);
  }, 20_000);

  test("a cancelled save dialog shows nothing", async () => {
    serve({ save_text: () => null });
    mount("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Export my data" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Export my data" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  }, 20_000);
});

describe("the security tab", () => {
  test("two backup codes left is marked; the unknown event kind reads as a security event with its check badge", async () => {
    serve(
      {},
      {
        "auth.2fa.status": () => ({ enabled: true, enabledAt: T, recoveryCodesLeft: 2 }),
        "auth.security-events": () => ({
          events: [
            { kind: "auth.account_targeted", severity: "high", createdAt: T, network: "198.51.100.0/24" },
            { kind: "auth.passkey_added", severity: "info", createdAt: T, network: null },
          ],
        }),
      },
    );
    mount("/settings?tab=security");
    const line = await screen.findByText("2 backup codes left. Make new ones soon.");
    expect(line.className).toContain("lm-settings__attention");
    const activity = screen.getByRole("heading", { name: "Recent security activity" }).closest("section")!;
    const rows = within(activity).getAllByRole("listitem");
    expect(rows.map((r) => within(r).queryByText("Check this") !== null)).toEqual([true, false]);
    expect(rows[0]!.textContent).toMatch(/ from 198\.51\.100\.0\/24Check this$/);
    expect(within(rows[1]!).getByText("Security event")).toBeTruthy();
  }, 20_000);

  test("turning two-step sign-in on goes through the QR code to the backup codes, and the fields start empty", async () => {
    let enabled = false;
    const bridge = serve(
      {},
      {
        "auth.2fa.status": () => ({ enabled, enabledAt: enabled ? T : null, recoveryCodesLeft: enabled ? 8 : 0 }),
        "auth.2fa.setup": () => ({
          secret: "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP",
          otpauthUri: "otpauth://totp/Lumarth%3Amira%40example.org?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Lumarth",
        }),
        "auth.2fa.enable": () => {
          enabled = true;
          return { recoveryCodes: ["ALPHA-11111", "BRAVO-22222"] };
        },
      },
    );
    mount("/settings?tab=security");
    fireEvent.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }));
    fireEvent.change(screen.getByLabelText("Your password"), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));

    expect(await screen.findByRole("img", { name: "QR code for your authenticator app" })).toBeTruthy();
    expect(screen.getByText("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP")).toBeTruthy();
    const turnOn = screen.getByRole("button", { name: "Turn on" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Code from the app"), { target: { value: "123 45" } });
    expect(turnOn.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Code from the app"), { target: { value: "123 456" } });
    fireEvent.click(turnOn);

    const codes = await screen.findByRole("list", { name: "Backup codes" });
    expect(within(codes).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["ALPHA-11111", "BRAVO-22222"]);
    expect(routeCalls(bridge, "auth.2fa.enable")[0]!.args.body).toEqual({ code: "123456" });
    fireEvent.click(screen.getByRole("button", { name: "I saved them" }));
    expect(await screen.findByText("8 backup codes left.")).toBeTruthy();

    // Back in the form, nothing typed before is still there.
    fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
    expect((screen.getByLabelText("Your password") as HTMLInputElement).value).toBe("");
  }, 20_000);
});

describe("this app", () => {
  test("without a tray the tray switch is off and disabled even when keepInTray is stored", async () => {
    serve({
      app_info: () => ({ os: "linux", package: "deb", tray: false, version: "0.3.5" }),
      settings_get: () => ({ ...SETTINGS, keepInTray: true }),
    });
    mount("/settings?tab=app");
    const tray = await screen.findByRole("switch", { name: "Keep running in the tray" });
    await waitFor(() => expect(screen.getByText(/This desktop shows no tray icons/)).toBeTruthy());
    expect(tray.getAttribute("aria-checked")).toBe("false");
    expect((tray as HTMLButtonElement).disabled).toBe(true);
  }, 20_000);

  test("start at login reads and changes the autostart entry, and the size applies from the saved settings", async () => {
    let on = false;
    const bridge = serve({
      "plugin:autostart|is_enabled": () => on,
      "plugin:autostart|enable": () => {
        on = true;
        return null;
      },
    });
    const { client } = mount("/settings?tab=app");
    const start = await screen.findByRole("switch", { name: /^Start with / });
    await waitFor(() => expect((start as HTMLButtonElement).disabled).toBe(false), { timeout: 3000 });
    fireEvent.click(start);
    await waitFor(() => expect(start.getAttribute("aria-checked")).toBe("true"), { timeout: 3000 });
    expect(calls(bridge, "plugin:autostart|enable")).toHaveLength(1);

    fireEvent.click(screen.getByRole("radio", { name: "110\u00a0%" }));
    await waitFor(() => expect(client.getQueryData(keys.settings)).toMatchObject({ interfaceSize: "110" }), { timeout: 3000 });
    expect(calls(bridge, "settings_update").at(-1)!.args.settings).toEqual({ ...SETTINGS, interfaceSize: "110" });
  }, 20_000);
});
