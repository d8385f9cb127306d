import { render } from "@testing-library/react";
import { expect, test } from "vitest";

import { keep_terms_whole } from "./terms_whole";

test.each([
  {
    name: "a command with its option and a placeholder",
    text: 'Then set it in git: git config --global user.email "<your noreply address>".',
    whole: ["--global", "user.email", '"<your'],
  },
  { name: "quoted and bracketed words", text: "Your link “Bank login note” was opened (GitHub: Settings)", whole: ["“Bank", "(GitHub:"] },
  { name: "a profile's address in a fix's title", text: "Hide mira@mail.example in your commits on gitlab.com/mira-dev", whole: ["mira@mail.example", "gitlab.com/mira-dev"] },
  { name: "a web address at the end of a sentence", text: "Open https://gitlab.com/-/profile/emails.", whole: ["https://gitlab.com/-/profile/emails."] },
  { name: "a time with its no-break space, and a count", text: "Scan completed at 1:41\u202fPM, 3 new", whole: ["1:41\u202fPM,", "3"] },
  { name: "a range and a signed change", text: "Linkability (0–100, lower is better) −12", whole: ["(0–100,", "−12"] },
  { name: "hyphenated words, dashes and menu paths stay ordinary words", text: "A look-alike account — Settings › Emails: keep it private.", whole: [] },
  { name: "nothing but words", text: "Use a different username", whole: [] },
])("$name: the text reads as it was, with only its terms held together", ({ text, whole }) => {
  const { container } = render(<p>{keep_terms_whole(text)}</p>);
  expect(container.textContent).toBe(text);
  expect([...container.querySelectorAll(".lm-whole")].map((span) => span.textContent)).toEqual(whole);
});

test.each([
  { name: "a path of a profile", term: "steamcommunity.com/id/mkpixel", lines: ["steamcommunity.com/", "id/", "mkpixel"] },
  { name: "a web address with its scheme and a trailing slash", term: "https://gitlab.com/mira-dev/", lines: ["https://", "gitlab.com/", "mira-dev/"] },
  { name: "a host alone", term: "mira@studio-kade.example", lines: ["mira@studio-kade.example"] },
])("a term too long for its line may break after its slashes only: $name", ({ term, lines }) => {
  const { container } = render(<p>{keep_terms_whole(`on ${term}`)}</p>);
  const whole = container.querySelector(".lm-whole")!;
  expect(whole.textContent).toBe(term);
  // The pieces between the places it may break.
  expect(whole.innerHTML.split("<wbr>")).toEqual(lines);
});
