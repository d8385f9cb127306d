// Every text of the Dadu Ruvezu page (the letters themselves are in templates.ts).
import type { LetterKind } from "./kinds";

export const KIND_LABELS: Readonly<Record<LetterKind, string>> = {
  access: "See what they have (GDPR Art. 15)",
  erasure: "Delete my data (GDPR Art. 17)",
  objection: "Stop using my data and marketing (GDPR Art. 21)",
  restriction: "Pause the use of my data (GDPR Art. 18)",
  portability: "Give me my data to take elsewhere (GDPR Art. 20)",
  leak_source: "Where did my address go? (after a Zedove leak)",
  ccpa_know: "California: right to know (CCPA)",
  ccpa_delete: "California: right to delete (CCPA)",
  ccpa_opt_out: "California: do not sell or share (CCPA)",
};

export const texts = {
  title: "Dadu Ruvezu",
  lead: "Ask a company what it knows about you, to delete it, to stop using it, or where your Zedove address went. The letter cites the law for you (GDPR, or CCPA in California). You send it from your own mail; Lumarth counts the deadline and reminds you if they don’t answer.",
  newLetter: "New letter",
  yourLetters: "Your letters",

  whatYouAsk: "What you ask for",
  language: "Language",
  english: "English",
  german: "Deutsch",
  company: "Company",
  companyPlaceholder: "Pizza Example GmbH",
  contact: "Their privacy email or web form",
  contactPlaceholder: "privacy@example.com",
  contactHint: "Usually in their privacy policy, under contact or data protection officer.",
  yourName: "Your name",
  leakedAddress: "The address that leaked",
  leakedTo: "Who wrote to it",
  leakedToPlaceholder: "spam-sender.example",
  reference: "Customer or order number (optional)",
  identifiers: "How they can find you (one per line: email addresses, usernames, phone numbers)",
  fromDataTree: "From your data tree:",
  suggestion: (value: string) => `+ ${value}`,
  ccpaEnglish: "California requests are always written in English.",
  preview: "Preview",
  companyStandIn: "Company",
  nameStandIn: "Your name",
  save: "Save to my letters",
  saveNote: "Then send it from your own mail. Lumarth tracks the deadline for you.",
  saveInvalid: "Fill in the company, where it goes and your name.",
  identifiersLimited: (lines: number, chars: number) =>
    `Only the first ${lines} lines of up to ${chars} characters each go into the letter.`,

  noLetters: "No letters yet",
  noLettersDescription: "Saved letters appear here with their deadlines.",
  to: (contact: string) => `To ${contact}`,
  sentOn: (date: string) => ` · sent ${date}`,
  answeredOn: (date: string) => ` · answered ${date}`,
  sendFromMail: "Send from my mail",
  markSent: "Mark as sent",
  sendReminder: "Send the reminder",
  theyAnswered: "They answered",
  close: "Close",
  showLetter: "Show the letter",
  hideLetter: "Hide the letter",
  letterText: "Letter text",
  delete: "Delete",
  deleteQuestion: "Delete this letter and its tracking? The company keeps whatever you already sent them.",
  keep: "Keep it",
  overdueNote:
    "The legal deadline has passed. Send the reminder; if they still don’t answer within 14 days, you can complain to the authority.",
  gdprComplaint: "Find your data protection authority (EDPB list of all EU and EEA authorities)",
  ccpaComplaint: "California Privacy Protection Agency: file a complaint",

  statusOverdue: "No answer, past the deadline",
  statusDraft: "Not sent yet",
  statusSent: (due: string) => `Waiting, answer due ${due}`,
  statusSentNoDue: "Waiting for an answer",
  statusAnswered: "Answered",
  statusClosed: "Closed",

  sentMail: "Your mail program opened with the letter. Send it from there, then mark it as sent.",
  sentMailPaste:
    "Your mail program opened. The letter is on your clipboard: paste it into the mail, send it, then mark it as sent.",
  sentForm:
    "The company’s page opened. The letter is on your clipboard: paste it into their form, send it, then mark it as sent.",
  badContact:
    "This isn’t one email address or a web address Lumarth can open. Check where the letter goes, then try again.",
  noClipboard: "Lumarth couldn’t put the letter on your clipboard, so nothing was opened. Try again.",
} as const;

// Where a user who got no answer can complain.
export const COMPLAINT_LINKS = {
  gdpr: "https://www.edpb.europa.eu/about-edpb/about-edpb/members_en",
  ccpa: "https://cppa.ca.gov/webapplications/complaint",
} as const;
