// A start that opens on the overview fetches the full overview's script beside the page's own,
// not once the page's has arrived and run: the page shows its figures only with the full view.
import { describe, expect, test, vi } from "vitest";

const scripts = vi.hoisted(() => {
  let arrive!: () => void;
  const page = new Promise<void>((resolve) => (arrive = resolve));
  return { asked: [] as string[], page, arrive };
});

vi.mock("./pages/overview", async () => {
  scripts.asked.push("page");
  await scripts.page;
  return { OverviewPage: () => null };
});
vi.mock("./pages/overview/full_overview", () => {
  scripts.asked.push("full overview");
  return { default: () => null };
});

import { preload_overview } from "./routes";

const settled = () => new Promise((resolve) => setTimeout(resolve, 20));

describe("the overview's scripts on a start that opens on it", () => {
  test("both are asked for while the page's is still on its way; the preload settles with the page's", async () => {
    let done = false;
    void preload_overview().then(() => (done = true));
    await settled();
    expect(scripts.asked.toSorted()).toEqual(["full overview", "page"]);
    expect(done).toBe(false);
    scripts.arrive();
    await settled();
    expect(done).toBe(true);
  });
});
