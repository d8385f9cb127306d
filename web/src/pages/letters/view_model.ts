// What the Dadu Ruvezu page shows and sends, worked out without React.
import type { DataItem, Letter } from "../../contract/records";
import { format_date } from "../../ui/base/format";
import type { BadgeTone } from "../../ui";
import { compose_letter, type Composed, type LetterInput } from "./compose";
import { is_ccpa, is_letter_kind, type LetterKind } from "./kinds";
import type { LetterLanguage } from "./templates";
import { texts } from "./texts";

// What the service keeps of a letter: the form holds the user to it instead of sending what would
// be refused.
export const LIMITS = {
  company: 120,
  contact: 300,
  name: 120,
  reference: 200,
  leakedTo: 200,
  identifiers: 20,
  identifier: 200,
} as const;

export interface FormState {
  readonly kind: LetterKind;
  readonly language: LetterLanguage;
  readonly company: string;
  readonly contact: string;
  readonly name: string;
  readonly reference: string;
  readonly leakedTo: string;
  readonly leakedOn: string | null;
  readonly identifiersText: string;
}

// A calendar date that exists: "2025-02-29" and "2025-13-45" are not dates.
export function is_real_date(value: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (match === null) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

// The form's start values from the page's address (other pages open it pre-filled).
export function start_form(query: URLSearchParams): FormState {
  const kind = query.get("kind");
  const reference = query.get("reference") ?? "";
  const leakedOn = query.get("leakedOn");
  return {
    kind: is_letter_kind(kind) ? kind : "access",
    language: "en",
    company: (query.get("company") ?? "").slice(0, LIMITS.company),
    contact: (query.get("contact") ?? "").slice(0, LIMITS.contact),
    name: "",
    reference: reference.slice(0, LIMITS.reference),
    leakedTo: (query.get("leakedTo") ?? "").slice(0, LIMITS.leakedTo),
    leakedOn: leakedOn !== null && is_real_date(leakedOn) ? leakedOn : null,
    identifiersText: reference,
  };
}

// The identifier lines as the letter uses them: trimmed, non-empty, at most 20 of at most 200
// characters each.
export function identifier_lines(text: string): { lines: string[]; limited: boolean } {
  const all = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  const lines = all.slice(0, LIMITS.identifiers).map((line) => line.slice(0, LIMITS.identifier).trim());
  const limited = all.length > LIMITS.identifiers || all.some((line) => line.length > LIMITS.identifier);
  return { lines, limited };
}

const orNull = (value: string) => (value === "" ? null : value);

// The body of letters.create.
export function letter_body(form: FormState) {
  const leak = form.kind === "leak_source";
  return {
    kind: form.kind,
    language: form.language,
    company: form.company.trim(),
    contact: form.contact.trim(),
    name: form.name.trim(),
    identifiers: identifier_lines(form.identifiersText).lines,
    reference: orNull(form.reference.trim()),
    leakedTo: leak ? orNull(form.leakedTo.trim()) : null,
    leakedOn: leak ? form.leakedOn : null,
    note: null,
  };
}

export const can_save = (form: FormState) =>
  form.company.trim() !== "" && form.name.trim() !== "" && form.contact.trim().length >= 3;

// The preview: the letter as it will be saved, with stand-ins for a missing company or name.
export function preview_text(form: FormState): string {
  const body = letter_body(form);
  const composed = compose_letter({
    ...body,
    company: body.company === "" ? texts.companyStandIn : body.company,
    name: body.name === "" ? texts.nameStandIn : body.name,
  });
  return `${composed.subject}\n\n${composed.text}`;
}

export const show_ccpa_note = (form: Pick<FormState, "kind" | "language">) =>
  is_ccpa(form.kind) && form.language === "de";

const SUGGESTED_KINDS = new Set(["email", "phone", "username", "custom"]);

// Up to eight data-tree values that could identify the user and are not among the lines yet.
export function suggestions(items: readonly DataItem[] | undefined, identifiersText: string): string[] {
  if (items === undefined) return [];
  const present = new Set(identifiersText.split(/\r?\n/).map((line) => line.trim()));
  const found: string[] = [];
  for (const item of items) {
    if (!SUGGESTED_KINDS.has(item.kind) || present.has(item.value) || found.includes(item.value)) continue;
    found.push(item.value);
    if (found.length === 8) break;
  }
  return found;
}

export function add_identifier(text: string, value: string): string {
  if (text.trim() === "") return value;
  return text.endsWith("\n") ? `${text}${value}` : `${text}\n${value}`;
}

export interface StatusView {
  readonly label: string;
  readonly tone: BadgeTone;
}

export function letter_status(letter: Pick<Letter, "status" | "overdue" | "dueAt">): StatusView {
  if (letter.overdue) return { label: texts.statusOverdue, tone: "exposed" };
  switch (letter.status) {
    case "draft":
      return { label: texts.statusDraft, tone: "neutral" };
    case "sent":
      // Without a due date there is no date to name: the day it was written is not a deadline.
      return {
        label: letter.dueAt !== null && format_date(letter.dueAt) !== "" ? texts.statusSent(format_date(letter.dueAt)) : texts.statusSentNoDue,
        tone: "attention",
      };
    case "answered":
      return { label: texts.statusAnswered, tone: "verified" };
    case "closed":
      return { label: texts.statusClosed, tone: "neutral" };
  }
}

export function letter_line(letter: Pick<Letter, "contact" | "sentAt" | "answeredAt">): string {
  let line = texts.to(letter.contact);
  if (letter.sentAt !== null) line += texts.sentOn(format_date(letter.sentAt));
  if (letter.answeredAt !== null) line += texts.answeredOn(format_date(letter.answeredAt));
  return line;
}

export const letter_input = (letter: Letter): LetterInput => ({
  kind: letter.kind,
  language: letter.language,
  company: letter.company,
  name: letter.name,
  identifiers: letter.identifiers,
  reference: letter.reference,
  leakedTo: letter.leakedTo,
  leakedOn: letter.leakedOn,
});

export const letter_text = (composed: Composed) => `${composed.subject}\n\n${composed.text}`;

export const SEND_STATUS = {
  mail: texts.sentMail,
  mail_paste: texts.sentMailPaste,
  form: texts.sentForm,
} as const;
