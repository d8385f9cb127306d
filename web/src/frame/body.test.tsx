// The window body while the account status cannot be read (the keyring is locked or missing): the
// sentence shows once the first read fails and stays, whatever else of the window mounts later,
// until the user asks again. Each test records every state the body passes through.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";

import { create_query_client } from "./query";
import { Body } from "./body";
import { ScreensProvider, type Screens } from "./screens";
import { TitleStatus } from "./title_status";
import { CommandError } from "../ipc";
import { install_bridge } from "../test/bridge_double";
import { error_text } from "../ui/base/error_text";

const KEYRING = { code: "SECURE_STORAGE_UNAVAILABLE", retryable: false };
const SENTENCE = error_text(new CommandError(KEYRING));
const SIGNED_OUT = { signedIn: false, email: null, userId: null, twoFactorRequired: false };

const SCREENS: Screens = {
  SignIn: () => <h1>Sign in</h1>,
  OverPages: () => null,
  page: () => async () => () => null,
};

// The body's state as a user sees it: the spinner, the sentence (with its button busy or not), or
// the screen that follows.
function state_of(root: HTMLElement): string {
  if (root.querySelector(".lm-body[aria-busy='true']") !== null) return "spinner";
  const alert = root.querySelector("[role='alert']");
  if (alert !== null) {
    const busy = root.querySelector("button[aria-busy='true']") !== null;
    return `sentence${busy ? ", trying again" : ""}: ${alert.textContent}`;
  }
  if (root.querySelector("h1") !== null) return `screen: ${root.querySelector("h1")!.textContent}`;
  return "nothing";
}

// Every state from the first render on, each change once.
function record(root: HTMLElement): string[] {
  const states = [state_of(root)];
  const observer = new MutationObserver(() => {
    const now = state_of(root);
    if (now !== states.at(-1)) states.push(now);
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  observers.push(observer);
  return states;
}

const observers: MutationObserver[] = [];
afterEach(() => {
  for (const observer of observers.splice(0)) observer.disconnect();
});

// The keyring as the test drives it: each read of the account status waits until the test answers
// it, so every state in between is on screen for as long as a slow keyring would keep it there.
function keyring() {
  const waiting: { fail: () => void; sign_out: () => void }[] = [];
  const bridge = install_bridge({
    auth_status: () =>
      new Promise((resolve, reject) => {
        waiting.push({ fail: () => reject(KEYRING), sign_out: () => resolve(SIGNED_OUT) });
      }),
    update_check: () => ({ state: "upToDate" }),
    app_ready: () => null,
    log_event: () => null,
  });
  return {
    reads: () => bridge.calls.filter((call) => call.cmd === "auth_status").length,
    // Answers the oldest read still waiting.
    answer: async (how: "fails" | "signed out") => {
      await waitFor(() => expect(waiting.length).toBeGreaterThan(0));
      const read = waiting.shift()!;
      act(() => (how === "fails" ? read.fail() : read.sign_out()));
    },
    waiting: () => waiting.length,
  };
}

// The body first; the title bar's part of the session arrives in a later commit, as its script
// does in the program.
function open_window() {
  const client = create_query_client({ retryDelay: 0 });
  const frame = (status: boolean) => (
    <ScreensProvider value={SCREENS}>
      <QueryClientProvider client={client}>
        <div data-testid="body">
          <Body />
        </div>
        {status && <TitleStatus />}
      </QueryClientProvider>
    </ScreensProvider>
  );
  const view = render(frame(false));
  const states = record(screen.getByTestId("body"));
  return { client, states, title_bar_arrives: () => view.rerender(frame(true)) };
}

async function settled(client: ReturnType<typeof create_query_client>) {
  await waitFor(() => expect(client.isFetching()).toBe(0));
}

describe("the body without a keyring", () => {
  test("shows the sentence once and keeps it when the title bar's part mounts after it", async () => {
    const ring = keyring();
    const { client, states, title_bar_arrives } = open_window();
    await ring.answer("fails");
    await screen.findByRole("alert");
    title_bar_arrives();
    // Nothing asks the keyring again behind the user's back.
    expect(ring.waiting()).toBe(0);
    await settled(client);
    expect(states).toEqual(["spinner", `sentence: ${SENTENCE}`]);
    expect(ring.reads()).toBe(1);
  });

  test("keeps the sentence while the user tries again, then shows what the second read says", async () => {
    const table = [
      { name: "still failing", second: "fails" as const, after: `sentence: ${SENTENCE}` },
      { name: "the keyring is back", second: "signed out" as const, after: "screen: Sign in" },
    ];
    for (const row of table) {
      const ring = keyring();
      const { client, states } = open_window();
      await ring.answer("fails");
      await screen.findByRole("alert");
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      await ring.answer(row.second);
      await settled(client);
      await waitFor(() => expect(states.at(-1)).toBe(row.after));
      expect(states, row.name).toEqual([
        "spinner",
        `sentence: ${SENTENCE}`,
        `sentence, trying again: ${SENTENCE}`,
        row.after,
      ]);
      expect(ring.reads(), row.name).toBe(2);
      client.clear();
      cleanup();
    }
  });
});
