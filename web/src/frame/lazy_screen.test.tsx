// A screen whose script is in must render in the same commit, not behind its stand-in: React
// holds content that replaces a stand-in back for up to 300 ms, which a start paid per screen.
import { act, cleanup, render, screen } from "@testing-library/react";
import { type ComponentType, Suspense } from "react";
import { flushSync } from "react-dom";
import { afterEach, describe, expect, test, vi } from "vitest";

import { lazy_screen } from "./lazy_screen";

const Screen = () => <p>the screen</p>;

function mount(Component: ComponentType) {
  const host = document.createElement("div");
  document.body.append(host);
  flushSync(() => {
    render(
      <Suspense fallback={<p>stand-in</p>}>
        <Component />
      </Suspense>,
      { container: host },
    );
  });
}

afterEach(cleanup);

describe("a screen that is a script of its own", () => {
  test("renders at once, without its stand-in, once its script is in", async () => {
    const load = vi.fn(async () => Screen);
    const { Component, preload } = lazy_screen(load);
    await preload();
    mount(Component);
    expect(screen.queryByText("stand-in")).toBeNull();
    expect(screen.getByText("the screen")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("fetched by its first render when nobody fetched it ahead, with the stand-in meanwhile", async () => {
    const load = vi.fn(async () => Screen);
    const { Component, preload } = lazy_screen(load);
    mount(Component);
    expect(screen.getByText("stand-in")).toBeTruthy();
    expect(await screen.findByText("the screen", {}, { timeout: 2000 })).toBeTruthy();
    await preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  test("a failed fetch is tried again by the next one", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("gone")).mockResolvedValue(Screen);
    const { Component, preload } = lazy_screen(load);
    await expect(preload()).rejects.toThrow("gone");
    await act(async () => {
      await preload();
    });
    mount(Component);
    expect(screen.getByText("the screen")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
