import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";

import { create_query_client } from "../frame/query";
import { keys } from "../frame/query_keys";
import { type Handler, install_bridge } from "../test/bridge_double";
import { load_estimator } from "./password_rating";
import { SignIn } from "./sign_in";

// The real estimator, watched: when the screen asks for it matters.
vi.mock("./password_rating", async (original) => {
  const actual = await original<typeof import("./password_rating")>();
  return { ...actual, load_estimator: vi.fn(actual.load_estimator) };
});

const SIGNED_IN = { signedIn: true, email: "demo@lumarth.test", userId: "u1", twoFactorRequired: false };
const PENDING_CODE = { signedIn: false, email: null, userId: null, twoFactorRequired: true };
const SETTINGS = {
  apiBaseUrl: "https://api.lumarth.app",
  motion: "system",
  interfaceSize: "auto",
  keepInTray: false,
  notifications: { watch: true, canary: true, mailSecurity: true },
};

function mount(handlers: Record<string, Handler>) {
  const bridge = install_bridge({
    app_info: () => ({ os: "linux", package: "linux", tray: false, version: "0.3.5" }),
    settings_get: () => SETTINGS,
    ...handlers,
  });
  const client = create_query_client();
  render(
    <QueryClientProvider client={client}>
      <SignIn />
    </QueryClientProvider>,
  );
  return { bridge, client };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const press = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
};

afterEach(() => document.documentElement.removeAttribute("data-motion"));

describe("signing in", () => {
  test("with a second step: the code typed in pairs goes through and the address is remembered", async () => {
    const { bridge, client } = mount({ auth_login: () => PENDING_CODE, auth_login_2fa: () => SIGNED_IN });
    type("Email", " Demo@Lumarth.TEST ");
    type("Password", "correct horse battery staple");
    await press("Sign in");

    expect(await screen.findByRole("heading", { name: "Two-step sign-in" })).toBeTruthy();
    const code = screen.getByLabelText("Authenticator code");
    expect(document.activeElement).toBe(code);
    expect(button("Sign in").disabled).toBe(true);
    type("Authenticator code", "12 34 56");
    expect((code as HTMLInputElement).value).toBe("12 34 56");
    expect(button("Sign in").disabled).toBe(false);
    await press("Sign in");

    await waitFor(() => expect(client.getQueryData(keys.auth)).toEqual(SIGNED_IN));
    expect(bridge.calls.filter((c) => c.cmd.startsWith("auth_"))).toEqual([
      // The e-mail input itself drops the outer blanks; the capitals go out as typed.
      { cmd: "auth_login", args: { email: "Demo@Lumarth.TEST", password: "correct horse battery staple" } },
      { cmd: "auth_login_2fa", args: { code: "12 34 56" } },
    ]);
    expect(window.localStorage.getItem("lumarth.lastEmail")).toBe("demo@lumarth.test");
  });

  test("an expired second step starts over with a notice, keeping the address", async () => {
    mount({
      auth_login: () => PENDING_CODE,
      auth_login_2fa: () => {
        throw { code: "CHALLENGE_INVALID", retryable: false };
      },
    });
    type("Email", "demo@lumarth.test");
    type("Password", "pw");
    await press("Sign in");
    await screen.findByLabelText("Authenticator code");
    type("Authenticator code", "123456");
    await press("Sign in");

    expect(await screen.findByText("That took too long. Sign in again.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeTruthy();
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("demo@lumarth.test");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a wrong code keeps the step and says why; Back keeps the address", async () => {
    mount({
      auth_login: () => PENDING_CODE,
      auth_login_2fa: () => {
        throw { code: "TWO_FACTOR_INVALID", retryable: false };
      },
    });
    type("Email", "demo@lumarth.test");
    type("Password", "pw");
    await press("Sign in");
    await screen.findByLabelText("Authenticator code");
    await press("Use a backup code instead");
    type("Backup code", "ALPHA-11111");
    await press("Sign in");
    expect((await screen.findByRole("alert")).textContent).toBe(
      "That code didn’t work. Check the time on your phone and use the newest code.",
    );
    expect((screen.getByLabelText("Backup code") as HTMLInputElement).value).toBe("ALPHA-11111");

    await press("Back");
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("demo@lumarth.test");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a refused sign-in shows its sentence and keeps what was typed", async () => {
    mount({
      auth_login: () => {
        throw { code: "INVALID_CREDENTIALS", retryable: false };
      },
    });
    type("Email", "demo@lumarth.test");
    type("Password", "wrong");
    await press("Sign in");
    expect((await screen.findByRole("alert")).textContent).toBe("That email and password don’t match an account.");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("wrong");
  });
});

describe("new passwords", () => {
  // The estimator is large; a user who only signs in never loads it, while one who opens a form
  // that rates passwords has it loading before the first key, so that key is rated at once.
  test("the estimator starts loading when Create account or Reset opens, not before", async () => {
    vi.mocked(load_estimator).mockClear();
    mount({});
    type("Email", "new@lumarth.test");
    type("Password", "typed on the sign-in form");
    expect(load_estimator).not.toHaveBeenCalled();
    await press("Create an account");
    expect(load_estimator).toHaveBeenCalledTimes(1);
    expect((screen.getByLabelText("New password") as HTMLInputElement).value).toBe("");
    await press("I already have an account");
    await press("Forgot password?");
    expect(load_estimator).toHaveBeenCalledTimes(2);
    await load_estimator();
  });

  test("an 11-character password the estimator would love still reads Weak and cannot be sent", async () => {
    mount({});
    await press("Create an account");
    type("Email", "new@lumarth.test");
    type("New password", "Zq8#vL!2mXp");
    type("Repeat password", "Zq8#vL!2mXp");
    expect(await screen.findByText("Weak")).toBeTruthy();
    expect(screen.getByText(/Use at least 12 characters\./)).toBeTruthy();
    expect(button("Create account").disabled).toBe(true);
  });

  test("a reset sends the code and the new password, then asks for a sign-in", async () => {
    const { bridge } = mount({ auth_reset: () => null });
    await press("Forgot password?");
    type("Reset code", "https://app.lumarth.test/reset-password?token=abc&source=support");
    type("New password", "copper violin margin tundra");
    type("Repeat password", "copper violin margin tundr");
    expect(await screen.findByText("The passwords don’t match.")).toBeTruthy();
    type("Repeat password", "copper violin margin tundra");
    await waitFor(() => expect(button("Set new password").disabled).toBe(false));
    await press("Set new password");

    expect(await screen.findByText("Password changed. Sign in with your new password.")).toBeTruthy();
    expect(bridge.calls.find((c) => c.cmd === "auth_reset")?.args).toEqual({
      link: "https://app.lumarth.test/reset-password?token=abc&source=support",
      password: "copper violin margin tundra",
    });
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
  });
});

describe("keyboard focus", () => {
  test("a mode link that replaces the focused link hands the focus to the next field to fill", async () => {
    mount({ auth_login: () => PENDING_CODE });
    type("Email", "demo@lumarth.test");
    const steps = [
      { name: "to create", link: "Create an account", field: "New password" },
      { name: "back to sign in", link: "I already have an account", field: "Password" },
      { name: "to reset", link: "Forgot password?", field: "Reset code" },
      { name: "back from reset", link: "I already have an account", field: "Password" },
    ];
    for (const step of steps) {
      const link = button(step.link);
      link.focus();
      await press(step.link);
      expect({ step: step.name, focused: document.activeElement }).toEqual({
        step: step.name,
        focused: screen.getByLabelText(step.field),
      });
    }

    type("Password", "pw");
    await press("Sign in");
    await screen.findByLabelText("Authenticator code");
    button("Back").focus();
    await press("Back");
    expect(document.activeElement).toBe(screen.getByLabelText("Password"));
  });
});

describe("the rest of the screen", () => {
  test("with reduced motion no film is loaded and the last step is marked", () => {
    document.documentElement.setAttribute("data-motion", "reduced");
    mount({});
    expect(document.querySelector("video")).toBeNull();
    expect(document.querySelector('img[src="/login-film-poster.webp"]')).not.toBeNull();
    expect(document.querySelector('[aria-current="step"]')?.textContent).toContain("Preview the fix");
  });

  test("the film waits for the motion choice and is never loaded when it is reduced", async () => {
    for (const row of [
      { name: "reduced", motion: "reduced", film: false },
      { name: "system", motion: "system", film: true },
    ]) {
      let answer: (settings: unknown) => void = () => undefined;
      const settings = new Promise((resolve) => {
        answer = resolve;
      });
      mount({ settings_get: () => settings });
      // The screen is up before the program has answered: only the poster stands.
      await screen.findByText("Version 0.3.5");
      expect({ row: row.name, video: document.querySelector("video") }).toEqual({ row: row.name, video: null });
      expect(document.querySelector('img[src="/login-film-poster.webp"]')).not.toBeNull();

      await act(async () => answer({ ...SETTINGS, motion: row.motion }));
      await waitFor(() => expect(document.querySelector("video") !== null).toBe(row.film));
      expect({ row: row.name, video: document.querySelector("video") !== null }).toEqual({ row: row.name, video: row.film });
      cleanup();
    }
  });

  test("the film waits for the screen's first frame: a hidden window starts no media", async () => {
    // A hidden window runs no animation frames: hold them back as it would.
    const frames: FrameRequestCallback[] = [];
    const rAF = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    try {
      mount({});
      await screen.findByText("Version 0.3.5");
      await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(document.querySelector("video")).toBeNull();
      expect(document.querySelector('img[src="/login-film-poster.webp"]')).not.toBeNull();

      // The window is shown: its first frame is painted, then the film comes.
      rAF.mockRestore();
      act(() => frames.splice(0).forEach((callback) => callback(performance.now())));
      await waitFor(() => expect(document.querySelector("video")).not.toBeNull());
    } finally {
      rAF.mockRestore();
    }
  });

  test("Ctrl+Shift+S shows the server form; a refused address is explained under the field", async () => {
    const { bridge } = mount({
      settings_update: () => {
        throw { code: "VALIDATION_FAILED", retryable: false, issues: [{ path: "apiBaseUrl", code: "invalid_server_address" }] };
      },
    });
    await screen.findByText("Version 0.3.5");
    expect(screen.queryByText(/^Server /)).toBeNull();
    act(() => {
      fireEvent.keyDown(document.body, { key: "S", ctrlKey: true, shiftKey: true });
    });
    expect((await screen.findByText(/^Server /)).textContent).toContain("Server api.lumarth.app");
    await press("Change");
    type("Server address", "http://example.org");
    await press("Save");
    expect(await screen.findByText("Some details aren’t valid. Check them and try again.")).toBeTruthy();
    expect(bridge.calls.find((c) => c.cmd === "settings_update")?.args).toEqual({
      settings: { ...SETTINGS, apiBaseUrl: "http://example.org" },
    });
  });
});
