// The password check as a user meets it: the count or the failure shows, the field is empty after
// either, and the password goes only into the one command call.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { install_bridge } from "../../test/bridge_double";
import { PasswordCheck } from "./password_check";

function mount(answer: () => unknown) {
  const bridge = install_bridge({ password_check: answer });
  const client = create_query_client();
  render(
    <QueryClientProvider client={client}>
      <PasswordCheck />
    </QueryClientProvider>,
  );
  return { bridge, client };
}

const field = () => screen.getByLabelText<HTMLInputElement>("Password to check");

test.each([
  { name: "found", answer: () => 12345, text: "Found 12,345 times in known breaches. Don’t use it anywhere; change it wherever you do." },
  { name: "not found", answer: () => 0, text: "Not found in known breaches. That alone doesn’t make it strong: use a long, unique password for every site." },
  {
    name: "failed",
    answer: () => Promise.reject({ code: "NETWORK_UNAVAILABLE", retryable: true }),
    text: "Lumarth can’t connect right now. Check your internet connection and try again.",
  },
])("$name: the outcome shows and the field is empty", async ({ answer, text }) => {
  const { bridge, client } = mount(answer);
  const check = screen.getByRole("button", { name: "Check" });
  expect((check as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(field(), { target: { value: "hunter2-secret" } });
  fireEvent.click(check);
  await screen.findByText(text);
  expect(field().value).toBe("");
  expect(bridge.calls).toEqual([{ cmd: "password_check", args: { password: "hunter2-secret" } }]);
  // Nothing of the password stays in the query library.
  const cached = JSON.stringify([client.getQueryCache().getAll().map((q) => q.state), client.getMutationCache().getAll().map((m) => m.state)]);
  expect(cached).not.toContain("hunter2-secret");
  await waitFor(() => expect((check as HTMLButtonElement).disabled).toBe(true));
});
