// The letters' own words: one English and, where the law has one, one German template per kind.
// Each template is a list of paragraphs; paragraphs are joined by an empty line, and the
// identifiers block is added to the end of the paragraph that asks for the data.
import type { LetterKind } from "./kinds";

export type LetterLanguage = "en" | "de";

export interface LeakDetails {
  // The leaked address (the letter's reference), the sender who wrote to it, and the long date of
  // the first mail, each already chosen: the template only places them.
  readonly address: string | null;
  readonly leakedTo: string | null;
  readonly leakedOnLong: string | null;
}

export interface Template {
  readonly subject: string;
  // The paragraphs; `identifiers` is appended to the paragraph at `identifiersAfter`.
  readonly paragraphs: (leak: LeakDetails) => readonly string[];
  readonly identifiersAfter: number;
}

const lines = (...parts: string[]) => parts.join("\n");

const EN: Record<LetterKind, Template> = {
  access: {
    subject: "Data subject access request (Art. 15 GDPR)",
    identifiersAfter: 1,
    paragraphs: () => [
      "I am exercising my right of access under Article 15 of the General Data Protection Regulation (GDPR).",
      lines(
        "Please confirm whether you process personal data about me and, if so, provide:",
        "1. a copy of all personal data you hold about me (Art. 15(3));",
        "2. the purposes of the processing;",
        "3. the categories of personal data concerned;",
        "4. the recipients or categories of recipients to whom the data has been or will be disclosed, in particular recipients in third countries;",
        "5. how long the data will be stored, or the criteria used to determine that period;",
        "6. where the data came from, if you did not collect it from me;",
        "7. whether automated decision-making, including profiling, takes place, and meaningful information about the logic involved.",
      ),
      "Please answer within one month of receipt (Art. 12(3) GDPR). This request is free of charge (Art. 12(5) GDPR).",
    ],
  },
  erasure: {
    subject: "Request for erasure (Art. 17 GDPR)",
    identifiersAfter: 2,
    paragraphs: () => [
      "I am exercising my right to erasure under Article 17 of the General Data Protection Regulation (GDPR).",
      "Please delete all personal data you hold about me without undue delay, close any account I have with you, and inform every recipient to whom you disclosed my data (Art. 19 GDPR). If you are legally required to keep some of it, please tell me which data, on which legal basis and for how long, and restrict its use to that purpose (Art. 18 GDPR).",
      "Please confirm the erasure in writing.",
      "Please answer within one month of receipt (Art. 12(3) GDPR).",
    ],
  },
  objection: {
    subject: "Objection to processing and withdrawal of consent (Art. 21 GDPR)",
    identifiersAfter: 1,
    paragraphs: () => [
      "Under Article 21 of the General Data Protection Regulation (GDPR), I object to the processing of my personal data, in particular for direct marketing and any profiling related to it (Art. 21(2) and (3) GDPR). I also withdraw every consent I have given you (Art. 7(3) GDPR).",
      "Please stop processing my data for these purposes, remove me from all marketing lists, and stop passing my data to third parties. Please confirm this in writing.",
      "Please answer within one month of receipt (Art. 12(3) GDPR).",
    ],
  },
  restriction: {
    subject: "Request to restrict processing (Art. 18 GDPR)",
    identifiersAfter: 1,
    paragraphs: () => [
      "Under Article 18 of the General Data Protection Regulation (GDPR), I ask you to restrict the processing of my personal data: keep it stored, but do not use it for any other purpose until this matter is settled.",
      "Please confirm the restriction in writing and inform me before you lift it (Art. 18(3) GDPR).",
      "Please answer within one month of receipt (Art. 12(3) GDPR).",
    ],
  },
  portability: {
    subject: "Request for data portability (Art. 20 GDPR)",
    identifiersAfter: 0,
    paragraphs: () => [
      "Under Article 20 of the General Data Protection Regulation (GDPR), please send me the personal data I have provided to you in a structured, commonly used and machine-readable format, such as JSON or CSV.",
      "Please answer within one month of receipt (Art. 12(3) GDPR). This request is free of charge (Art. 12(5) GDPR).",
    ],
  },
  leak_source: {
    subject: "Where did my email address go? (Art. 15 GDPR)",
    identifiersAfter: 1,
    paragraphs: (leak) => [
      "I gave the email address " +
        (leak.address ?? "(address)") +
        " only to you. " +
        (leak.leakedOnLong !== null ? `On ${leak.leakedOnLong} it received mail from` : "It has since received mail from") +
        " " +
        (leak.leakedTo ?? "a third party") +
        ", which never received it from me. So the address was passed on, sold, or became known to others through your systems.",
      "Under Article 15(1)(c) of the General Data Protection Regulation (GDPR), please tell me every recipient to whom you have disclosed this address, with the date and the legal basis. Please also tell me whether a personal data breach has occurred (Articles 33 and 34 GDPR) and what you have done about it. In addition, please provide a copy of all personal data you hold about me (Art. 15(3) GDPR).",
      "Please answer within one month of receipt (Art. 12(3) GDPR).",
    ],
  },
  ccpa_know: {
    subject: "Request to know (California Consumer Privacy Act)",
    identifiersAfter: 0,
    paragraphs: () => [
      lines(
        "Under the California Consumer Privacy Act, as amended by the California Privacy Rights Act (Cal. Civ. Code §1798.100 et seq.), I request to know:",
        "1. the categories and specific pieces of personal information you have collected about me;",
        "2. the categories of sources of that information;",
        "3. the business or commercial purposes for collecting, selling or sharing it;",
        "4. the categories of third parties to whom you disclosed, sold or shared it.",
      ),
      "Please respond within 45 days (§1798.130).",
    ],
  },
  ccpa_delete: {
    subject: "Request to delete (California Consumer Privacy Act)",
    identifiersAfter: 0,
    paragraphs: () => [
      "Under the California Consumer Privacy Act, as amended by the California Privacy Rights Act (Cal. Civ. Code §1798.105), I request that you delete all personal information you have collected about me and direct your service providers and contractors to do the same.",
      "Please confirm the deletion within 45 days (§1798.130).",
    ],
  },
  ccpa_opt_out: {
    subject: "Do not sell or share my personal information (CCPA)",
    identifiersAfter: 0,
    paragraphs: () => [
      "Under the California Consumer Privacy Act, as amended by the California Privacy Rights Act (Cal. Civ. Code §1798.120), I opt out of the sale and sharing of my personal information, including for cross-context behavioral advertising. I also ask you to limit the use of any sensitive personal information about me (§1798.121).",
      "Please confirm that you have stopped.",
    ],
  },
};

const DE: Partial<Record<LetterKind, Template>> = {
  access: {
    subject: "Auskunftsersuchen nach Art. 15 DSGVO",
    identifiersAfter: 1,
    paragraphs: () => [
      "hiermit mache ich mein Auskunftsrecht nach Art. 15 der Datenschutz-Grundverordnung (DSGVO) geltend.",
      lines(
        "Bitte bestätigen Sie, ob Sie personenbezogene Daten über mich verarbeiten, und teilen Sie mir in diesem Fall mit:",
        "1. eine Kopie aller Daten, die Sie über mich gespeichert haben (Art. 15 Abs. 3 DSGVO);",
        "2. die Verarbeitungszwecke;",
        "3. die Kategorien der verarbeiteten Daten;",
        "4. die Empfänger oder Kategorien von Empfängern, insbesondere in Drittländern;",
        "5. die geplante Speicherdauer oder die Kriterien dafür;",
        "6. die Herkunft der Daten, soweit Sie sie nicht bei mir erhoben haben;",
        "7. ob eine automatisierte Entscheidungsfindung einschließlich Profiling stattfindet, mit aussagekräftigen Informationen über die Logik.",
      ),
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO). Die Auskunft ist unentgeltlich (Art. 12 Abs. 5 DSGVO).",
    ],
  },
  erasure: {
    subject: "Antrag auf Löschung nach Art. 17 DSGVO",
    identifiersAfter: 2,
    paragraphs: () => [
      "hiermit verlange ich nach Art. 17 DSGVO die unverzügliche Löschung aller personenbezogenen Daten, die Sie über mich gespeichert haben, sowie die Schließung eines etwaigen Kundenkontos. Bitte informieren Sie alle Empfänger, denen Sie meine Daten offengelegt haben (Art. 19 DSGVO).",
      "Soweit Sie gesetzlich zur Aufbewahrung verpflichtet sind, teilen Sie mir bitte mit, welche Daten Sie auf welcher Rechtsgrundlage wie lange aufbewahren, und schränken Sie deren Verarbeitung auf diesen Zweck ein (Art. 18 DSGVO).",
      "Bitte bestätigen Sie die Löschung schriftlich.",
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO).",
    ],
  },
  objection: {
    subject: "Widerspruch nach Art. 21 DSGVO und Widerruf von Einwilligungen",
    identifiersAfter: 1,
    paragraphs: () => [
      "hiermit widerspreche ich nach Art. 21 DSGVO der Verarbeitung meiner personenbezogenen Daten, insbesondere zu Zwecken der Direktwerbung und eines damit verbundenen Profilings (Art. 21 Abs. 2 und 3 DSGVO). Zugleich widerrufe ich alle erteilten Einwilligungen (Art. 7 Abs. 3 DSGVO).",
      "Bitte stellen Sie die Verarbeitung zu diesen Zwecken ein, entfernen Sie mich aus allen Werbelisten und geben Sie meine Daten nicht mehr an Dritte weiter. Bitte bestätigen Sie dies schriftlich.",
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO).",
    ],
  },
  restriction: {
    subject: "Antrag auf Einschränkung der Verarbeitung nach Art. 18 DSGVO",
    identifiersAfter: 1,
    paragraphs: () => [
      "hiermit verlange ich nach Art. 18 DSGVO die Einschränkung der Verarbeitung meiner personenbezogenen Daten: Speichern Sie die Daten, aber nutzen Sie sie bis zur Klärung für keinen anderen Zweck.",
      "Bitte bestätigen Sie die Einschränkung schriftlich und informieren Sie mich, bevor Sie sie aufheben (Art. 18 Abs. 3 DSGVO).",
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO).",
    ],
  },
  portability: {
    subject: "Antrag auf Datenübertragbarkeit nach Art. 20 DSGVO",
    identifiersAfter: 0,
    paragraphs: () => [
      "hiermit verlange ich nach Art. 20 DSGVO, dass Sie mir die personenbezogenen Daten, die ich Ihnen bereitgestellt habe, in einem strukturierten, gängigen und maschinenlesbaren Format (z. B. JSON oder CSV) übermitteln.",
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO). Die Übermittlung ist unentgeltlich (Art. 12 Abs. 5 DSGVO).",
    ],
  },
  leak_source: {
    subject: "Weitergabe meiner E-Mail-Adresse: Auskunft nach Art. 15 DSGVO",
    identifiersAfter: 1,
    paragraphs: (leak) => [
      "die E-Mail-Adresse " +
        (leak.address ?? "(Adresse)") +
        " habe ich ausschließlich Ihnen gegeben. " +
        (leak.leakedOnLong !== null ? `Am ${leak.leakedOnLong} erhielt sie eine E-Mail von` : "Inzwischen erhält sie E-Mails von") +
        " " +
        (leak.leakedTo ?? "einem Dritten") +
        ", der sie nie von mir bekommen hat. Die Adresse wurde also weitergegeben, verkauft oder ist über Ihre Systeme in fremde Hände gelangt.",
      "Bitte teilen Sie mir nach Art. 15 Abs. 1 lit. c DSGVO alle Empfänger mit, denen Sie diese Adresse offengelegt haben, jeweils mit Datum und Rechtsgrundlage. Teilen Sie mir bitte außerdem mit, ob eine Verletzung des Schutzes personenbezogener Daten vorliegt (Art. 33 und 34 DSGVO) und welche Maßnahmen Sie ergriffen haben. Zusätzlich bitte ich um eine Kopie aller Daten, die Sie über mich gespeichert haben (Art. 15 Abs. 3 DSGVO).",
      "Bitte antworten Sie innerhalb eines Monats nach Eingang (Art. 12 Abs. 3 DSGVO).",
    ],
  },
};

// The template a letter is written in: German only where the kind has one, so California letters
// are always English.
export function template_for(kind: LetterKind, language: LetterLanguage): { template: Template; language: LetterLanguage } {
  const german = language === "de" ? DE[kind] : undefined;
  return german !== undefined ? { template: german, language: "de" } : { template: EN[kind], language: "en" };
}
