// The letter and its reminder as text: pure functions of the letter's fields, so what the preview
// shows, what goes to the mail program and what the tests read are one and the same.
import { is_ccpa, type LetterKind } from "./kinds";
import { template_for, type LetterLanguage } from "./templates";

export interface LetterInput {
  readonly kind: LetterKind;
  readonly language: LetterLanguage;
  readonly company: string;
  readonly name: string;
  readonly identifiers: readonly string[];
  readonly reference: string | null;
  readonly leakedTo: string | null;
  readonly leakedOn: string | null;
}

export interface Composed {
  readonly subject: string;
  readonly text: string;
}

const LONG_DATE = {
  en: new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" }),
  de: new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" }),
};

// A calendar day ("2025-03-02") or an instant, as the letter's language writes it, in UTC; null
// for anything that is not a real date.
export function long_date(value: string | null, language: LetterLanguage): string | null {
  if (value === null || value === "") return null;
  const ms = Date.parse(/^\d{4}-\d{2}-\d{2}$/.test(value) ? `${value}T00:00:00Z` : value);
  return Number.isNaN(ms) ? null : LONG_DATE[language].format(ms);
}

const nonEmpty = (value: string | null) => (value === null || value === "" ? null : value);

function identifiers_block(input: LetterInput, language: LetterLanguage): string {
  const entries = [...input.identifiers];
  const reference = nonEmpty(input.reference);
  if (input.kind !== "leak_source" && reference !== null) {
    entries.push(language === "de" ? `Kunden- oder Referenznummer: ${reference}` : `Customer or reference number: ${reference}`);
  }
  if (entries.length === 0) return "";
  const lead =
    language === "de"
      ? "Damit Sie mich zuordnen können, nutzen Sie bitte diese Angaben:"
      : "To find me in your records, please use these details:";
  return `\n\n${lead}\n${entries.map((entry) => `- ${entry}`).join("\n")}`;
}

export function compose_letter(input: LetterInput): Composed {
  const { template, language } = template_for(input.kind, input.language);
  const paragraphs = [
    ...template.paragraphs({
      address: nonEmpty(input.reference),
      leakedTo: nonEmpty(input.leakedTo),
      leakedOnLong: long_date(input.leakedOn, language),
    }),
  ];
  paragraphs[template.identifiersAfter] += identifiers_block(input, language);
  const salutation = language === "de" ? "Sehr geehrte Damen und Herren," : `Dear ${input.company} privacy team,`;
  const closing = language === "de" ? "Mit freundlichen Grüßen" : "Kind regards,";
  return {
    subject: template.subject,
    text: `${salutation}\n\n${paragraphs.join("\n\n")}\n\n${closing}\n${input.name}\n`,
  };
}

export interface SentLetter extends LetterInput {
  readonly sentAt: string;
  readonly dueAt: string;
}

export function compose_reminder(letter: SentLetter): Composed {
  const original = compose_letter(letter);
  const ccpa = is_ccpa(letter.kind);
  if (letter.language === "de" && !ccpa) {
    return {
      subject: `Erinnerung: ${original.subject}`,
      text: [
        "Sehr geehrte Damen und Herren,",
        "",
        `am ${long_date(letter.sentAt, "de") ?? ""} habe ich Ihnen die unten stehende Anfrage geschickt. Die Frist nach Art. 12 Abs. 3 DSGVO ist am ${long_date(letter.dueAt, "de") ?? ""} abgelaufen, ohne dass ich eine vollständige Antwort erhalten habe.`,
        "",
        "Bitte beantworten Sie meine Anfrage innerhalb von 14 Tagen. Andernfalls werde ich Beschwerde bei der zuständigen Datenschutz-Aufsichtsbehörde einlegen (Art. 77 DSGVO).",
        "",
        "Mit freundlichen Grüßen",
        letter.name,
        "",
        "----- Ursprüngliche Anfrage -----",
        original.text,
      ].join("\n"),
    };
  }
  const deadline = ccpa ? "under the CCPA (45 days)" : "under Article 12(3) GDPR";
  const complaint = ccpa
    ? "file a complaint with the California Privacy Protection Agency or the California Attorney General"
    : "lodge a complaint with the data protection supervisory authority (Art. 77 GDPR)";
  return {
    subject: `Reminder: ${original.subject}`,
    text: [
      `Dear ${letter.company} privacy team,`,
      "",
      `On ${long_date(letter.sentAt, "en") ?? ""} I sent you the request below. The deadline ${deadline} passed on ${long_date(letter.dueAt, "en") ?? ""} without a complete answer.`,
      "",
      `Please answer within 14 days. Otherwise I will ${complaint}.`,
      "",
      "Kind regards,",
      letter.name,
      "",
      "----- Original request -----",
      original.text,
    ].join("\n"),
  };
}
