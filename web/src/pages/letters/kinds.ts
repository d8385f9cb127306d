// The kinds of letter, in the order the form offers them.
export const LETTER_KINDS = [
  "access",
  "erasure",
  "objection",
  "restriction",
  "portability",
  "leak_source",
  "ccpa_know",
  "ccpa_delete",
  "ccpa_opt_out",
] as const;

export type LetterKind = (typeof LETTER_KINDS)[number];

export const is_letter_kind = (value: unknown): value is LetterKind =>
  typeof value === "string" && (LETTER_KINDS as readonly string[]).includes(value);

export const is_ccpa = (kind: LetterKind) => kind.startsWith("ccpa_");
