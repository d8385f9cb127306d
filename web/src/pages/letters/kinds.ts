import { LetterKind as LetterKindValue } from "../../contract/values";

// The kinds of letter the service knows, in the order the form offers them.
export const LETTER_KINDS = LetterKindValue.options;

export type LetterKind = (typeof LETTER_KINDS)[number];

export const is_letter_kind = (value: unknown): value is LetterKind =>
  typeof value === "string" && (LETTER_KINDS as readonly string[]).includes(value);

export const is_ccpa = (kind: LetterKind) => kind.startsWith("ccpa_");
