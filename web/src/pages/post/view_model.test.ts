import { describe, expect, test } from "vitest";

import { CommandError } from "../../ipc";
import {
  box_name,
  clean_copy_name,
  default_choices,
  default_redaction,
  type Finding,
  heading,
  next_choice,
  percent,
  picture_in_box,
  post_error_text,
  type PostAnalysis,
  redactions,
} from "./view_model";

const finding = (over: Partial<Finding>): Finding => ({
  id: "f0",
  kind: "text",
  label: "Email address",
  detail: "",
  severity: "attention",
  region: { x: 0.1, y: 0.2, w: 0.3, h: 0.1 },
  ...over,
});

describe("default choices", () => {
  test.each([
    { name: "QR code of severity info is covered", f: finding({ kind: "qr", severity: "info" }), choice: "cover" },
    { name: "IBAN is covered", f: finding({ kind: "iban", severity: "exposed" }), choice: "cover" },
    { name: "text of severity attention is blurred", f: finding({ severity: "attention" }), choice: "blur" },
    { name: "text of severity info is kept", f: finding({ severity: "info" }), choice: "keep" },
    { name: "EXIF without a region is kept", f: finding({ kind: "gps", severity: "exposed", region: null }), choice: "keep" },
  ])("$name", ({ f, choice }) => {
    expect(default_redaction(f)).toBe(choice);
  });

  test("a click cycles blur, cover, keep", () => {
    expect([next_choice("blur"), next_choice("cover"), next_choice("keep")]).toEqual(["cover", "keep", "blur"]);
    expect(box_name(finding({}), "cover")).toBe("Email address: covered. Click to change.");
  });
});

describe("redactions", () => {
  const findings = [
    finding({ id: "f0", kind: "gps", region: null, severity: "exposed" }),
    finding({ id: "f1", kind: "qr", region: { x: 0.5, y: 0.5, w: 0.2, h: 0.2 } }),
    finding({ id: "f2" }),
  ];
  test("in finding order, only regions not kept, each with its mode", () => {
    expect(redactions(findings, default_choices(findings))).toEqual([
      { x: 0.5, y: 0.5, w: 0.2, h: 0.2, mode: "cover" },
      { x: 0.1, y: 0.2, w: 0.3, h: 0.1, mode: "blur" },
    ]);
  });
  test("every box kept sends an empty list", () => {
    expect(redactions(findings, { f0: "keep", f1: "keep", f2: "keep" })).toEqual([]);
  });
});

describe("clean copy name", () => {
  test.each([
    ["holiday.PNG", "holiday-clean.png"],
    ["scan.webp", "scan-clean.jpg"],
    [".hidden", ".hidden-clean.jpg"],
    ["/home/me/Pictures/cat.photo.jpeg", "cat.photo-clean.jpg"],
    ["C:\\Users\\me\\shot.png", "shot-clean.png"],
    ["noextension", "noextension-clean.jpg"],
  ])("%s proposes %s", (path, name) => {
    expect(clean_copy_name(path)).toBe(name);
  });
});

describe("headings and failures", () => {
  const analysis: PostAnalysis = {
    width: 10,
    height: 10,
    format: "png",
    preview: "data:image/jpeg;base64,",
    findings: [],
    textScanned: true,
    facesScanned: false,
  };
  test("what the heading says", () => {
    expect(heading({ ...analysis, findings: [finding({}), finding({ id: "f1" })] })).toBe("2 things found");
    expect(heading({ ...analysis, findings: [finding({})] })).toBe("1 thing found");
    expect(heading(analysis)).toBe("Nothing found in what Lumarth could check");
    expect(heading({ ...analysis, facesScanned: true })).toBe("Nothing found");
  });

  const refusal = (code: string, issue?: string) =>
    new CommandError({ code, retryable: false, ...(issue ? { issues: [{ path: "image", code: issue }] } : {}) });
  test.each([
    { reason: "too_large", text: "That picture is over 40 MB, too large to check here. Choose a smaller file." },
    { reason: "would_overwrite_original", text: "The clean copy would replace your original picture. Choose another name or folder." },
    { reason: "unsupported_format", text: "Lumarth can’t read this picture. It checks JPEG, PNG, WebP, GIF and BMP files up to 12,000 pixels on a side." },
    { reason: "unsupported_destination", text: "Save the clean copy as a .jpg or .png file." },
    { reason: "constructor", text: "Some details aren’t valid. Check them and try again." },
  ])("refusal $reason", ({ reason, text }) => {
    expect(post_error_text(refusal("VALIDATION_FAILED", reason))).toBe(text);
  });
  test("other failures read as their sentence", () => {
    expect(post_error_text(refusal("INTERNAL"))).toBe("Something went wrong on Lumarth’s side. Your data is safe — try again.");
  });
});

describe("the picture within a blurred box", () => {
  // The box is drawn at percent(x), percent(y) with percent(w) × percent(h) of the picture; the
  // picture within it must then cover the whole frame, so the box shows its own part of it.
  const share = (text: string) => Number(text.replace("%", "")) / 100;
  const cases: { name: string; region: { x: number; y: number; w: number; h: number } }[] = [
    { name: "in the middle", region: { x: 0.25, y: 0.4, w: 0.2, h: 0.1 } },
    { name: "in the top left corner", region: { x: 0, y: 0, w: 0.5, h: 0.5 } },
    { name: "reaching past the right and bottom edges", region: { x: 0.9, y: 0.8, w: 0.3, h: 0.5 } },
    { name: "starting before the left edge", region: { x: -0.1, y: 0.2, w: 0.3, h: 0.3 } },
    { name: "the whole picture", region: { x: 0, y: 0, w: 1, h: 1 } },
    { name: "wider than the picture", region: { x: 0, y: 0, w: 1.5, h: 0.2 } },
  ];
  test.each(cases)("$name", ({ region }) => {
    const picture = picture_in_box(region)!;
    const box = { x: share(percent(region.x)), y: share(percent(region.y)), w: share(percent(region.w)), h: share(percent(region.h)) };
    expect(box.x + share(picture.left) * box.w).toBeCloseTo(0, 9);
    expect(box.y + share(picture.top) * box.h).toBeCloseTo(0, 9);
    expect(share(picture.width) * box.w).toBeCloseTo(1, 9);
    expect(share(picture.height) * box.h).toBeCloseTo(1, 9);
  });

  test("a box of no width or height shows no picture", () => {
    expect(picture_in_box({ x: 0.2, y: 0.2, w: 0, h: 0.3 })).toBeNull();
    expect(picture_in_box({ x: 0.2, y: 0.2, w: 0.3, h: -0.1 })).toBeNull();
  });
});
