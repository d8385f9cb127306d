import { render } from "@testing-library/react";
import { expect, test } from "vitest";

import { keep_numbers_whole } from "./numbers_whole";

test.each([
  { name: "a range in brackets", text: "Linkability at month end (0–100, lower is better)", whole: ["(0–100,"] },
  { name: "a signed change and a count", text: "+37 this month, 2 overdue", whole: ["+37", "2"] },
  { name: "no number at all", text: "Letters waiting for an answer", whole: [] },
  { name: "a number alone", text: "90", whole: ["90"] },
])("$name: the text reads as it was, with only its numbers held together", ({ text, whole }) => {
  const { container } = render(<p>{keep_numbers_whole(text)}</p>);
  expect(container.textContent).toBe(text);
  expect([...container.querySelectorAll(".lm-nowrap")].map((span) => span.textContent)).toEqual(whole);
});
