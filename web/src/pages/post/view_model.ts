// What the Post page shows and sends, worked out from the picture check's answer and the user's
// choices.
import { z } from "../../contract/zod_mini";
import { error_text } from "../../ui/base/error_text";
import { CommandError } from "../../ipc";
import { CHOICE_NAMES, texts } from "./texts";

export const Region = z.object({ x: z.number(), y: z.number(), w: z.number(), h: z.number() });
export type Region = z.output<typeof Region>;

export const Finding = z.object({
  id: z.string(),
  kind: z.string(),
  label: z.string(),
  detail: z.string(),
  severity: z.enum(["info", "attention", "exposed"]),
  region: z.nullable(Region),
});
export type Finding = z.output<typeof Finding>;

export const PostAnalysis = z.object({
  width: z.number().check(z.int()),
  height: z.number().check(z.int()),
  format: z.string(),
  preview: z.string(),
  findings: z.array(Finding),
  textScanned: z.boolean(),
  facesScanned: z.boolean(),
});
export type PostAnalysis = z.output<typeof PostAnalysis>;

export type Choice = "blur" | "cover" | "keep";
export type Choices = Readonly<Record<string, Choice>>;

export function default_redaction(finding: Finding): Choice {
  if (finding.region === null) return "keep";
  if (finding.kind === "qr" || finding.kind === "iban") return "cover";
  if (finding.severity === "info") return "keep";
  return "blur";
}

export const default_choices = (findings: readonly Finding[]): Choices =>
  Object.fromEntries(findings.map((f) => [f.id, default_redaction(f)]));

const NEXT: Readonly<Record<Choice, Choice>> = { blur: "cover", cover: "keep", keep: "blur" };
export const next_choice = (choice: Choice): Choice => NEXT[choice];

export const choice_of = (choices: Choices, finding: Finding): Choice => choices[finding.id] ?? default_redaction(finding);

export function box_name(finding: Finding, choice: Choice): string {
  return `${finding.label}: ${CHOICE_NAMES[choice]}. Click to change.`;
}

export function heading(analysis: PostAnalysis): string {
  if (analysis.findings.length > 0) return texts.found(analysis.findings.length);
  return analysis.textScanned && analysis.facesScanned ? texts.nothingFound : texts.nothingChecked;
}

// The areas to hide, in finding order: every region whose choice is not keep.
export function redactions(findings: readonly Finding[], choices: Choices) {
  const out: { x: number; y: number; w: number; h: number; mode: "blur" | "cover" }[] = [];
  for (const finding of findings) {
    const choice = choice_of(choices, finding);
    if (finding.region === null || choice === "keep") continue;
    out.push({ ...finding.region, mode: choice });
  }
  return out;
}

// The name the save dialog proposes: "<stem>-clean.png" for a PNG, "<stem>-clean.jpg" for any
// other picture.
export function clean_copy_name(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  const split = dot > 0;
  const stem = split ? name.slice(0, dot) : name;
  const extension = split ? name.slice(dot + 1).toLowerCase() : "jpg";
  return `${stem}-clean.${extension === "png" ? "png" : "jpg"}`;
}

// A refusal about the picture names its reason in the one issue it carries; each reason has a
// sentence of its own, anything else the general one.
export function post_error_text(error: unknown): string {
  if (error instanceof CommandError && error.code === "VALIDATION_FAILED") {
    const reason = error.detail.issues?.find((issue) => issue.path === "image")?.code;
    if (reason !== undefined && Object.hasOwn(texts.reasons, reason)) return texts.reasons[reason]!;
  }
  return error_text(error);
}

const fraction = (value: number) => Math.min(1, Math.max(0, value));

export function percent(value: number): string {
  return `${fraction(value) * 100}%`;
}

// Where the whole picture lies within a box drawn at `region` (placed and sized as `percent`
// places it), in percent of the box, so that the box shows its own part of the picture. Null for
// a box of no width or height, which shows nothing.
export function picture_in_box(region: Region): { left: string; top: string; width: string; height: string } | null {
  const w = fraction(region.w);
  const h = fraction(region.h);
  if (w === 0 || h === 0) return null;
  return {
    left: `${(-fraction(region.x) / w) * 100}%`,
    top: `${(-fraction(region.y) / h) * 100}%`,
    width: `${100 / w}%`,
    height: `${100 / h}%`,
  };
}
