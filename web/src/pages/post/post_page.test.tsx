// Choosing and reading a picture on the Post page: one spinner says what is going on.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { install_bridge } from "../../test/bridge_double";
import { PostPage } from "./index";

const spinners = () => document.querySelectorAll(".lm-brand-mark--spinning").length;

test("the open dialog spins the button; reading the chosen picture spins only the status beside it", async () => {
  let choose: (path: string | null) => void = () => undefined;
  let read: (analysis: unknown) => void = () => undefined;
  install_bridge({
    "plugin:dialog|open": () => new Promise((resolve) => (choose = resolve)),
    post_analyze: () => new Promise((resolve) => (read = resolve)),
  });
  render(
    <QueryClientProvider client={create_query_client()}>
      <PostPage />
    </QueryClientProvider>,
  );
  const button = screen.getByRole("button", { name: "Choose a picture" });

  fireEvent.click(button);
  await waitFor(() => expect(button.getAttribute("aria-busy")).toBe("true"));
  // The dialog is open: nothing is being read yet.
  expect(screen.queryByRole("status")).toBeNull();
  expect(spinners()).toBe(1);

  choose("/home/me/holiday.png");
  expect((await screen.findByRole("status")).textContent).toBe("Reading text, faces and metadata…");
  expect(button.getAttribute("aria-busy")).toBe("true");
  expect((button as HTMLButtonElement).disabled).toBe(true);
  expect(spinners()).toBe(1);

  read({
    width: 4,
    height: 3,
    format: "png",
    preview: "data:image/png;base64,AA==",
    findings: [],
    textScanned: true,
    facesScanned: true,
  });
  expect(await screen.findByRole("button", { name: "Choose another" })).toBeTruthy();
  expect(screen.queryByRole("status")).toBeNull();
  expect(spinners()).toBe(0);
});
