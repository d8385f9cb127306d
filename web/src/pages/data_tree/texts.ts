// Every text of the data tree page.
import type { DataItem } from "../../contract/records";

export type Kind = DataItem["kind"];
export type CoverageKind = DataItem["coverage"];

// The kinds in the order the tree shows them: branch heading, field label and placeholder.
export const KINDS: readonly { kind: Kind; heading: string; label: string; placeholder: string }[] = [
  { kind: "email", heading: "Email addresses", label: "Email address", placeholder: "you@example.com" },
  { kind: "phone", heading: "Phone numbers", label: "Phone number", placeholder: "+49 151 23456789" },
  { kind: "username", heading: "Usernames", label: "Username", placeholder: "night_owl_93" },
  { kind: "discord", heading: "Discord IDs", label: "Discord ID or name", placeholder: "123456789012345678" },
  { kind: "social", heading: "Social media", label: "Social media profile", placeholder: "https://mastodon.social/@you" },
  { kind: "service", heading: "Services and websites you use", label: "Service or website", placeholder: "shop.example.com" },
  { kind: "domain", heading: "Your own domains", label: "Your domain", placeholder: "example.com" },
  { kind: "custom", heading: "Other", label: "Something else", placeholder: "Customer number 4711" },
];

export const COVERAGE: Readonly<Record<CoverageKind, { text: string; tone: "verified" | "neutral" }>> = {
  breaches: { text: "Checked for breaches daily", tone: "verified" },
  canary: { text: "Zedove address", tone: "verified" },
  letters: { text: "Used in your letters", tone: "neutral" },
};

export const texts = {
  title: "Data tree",
  lead: "Everything you want to protect, sorted into branches you name. Services and websites are checked every day against the public list of data breaches; the rest fills in your Dadu Ruvezus for you. Encrypted with your account key.",
  fill: (items: number, limit: number) => `${items} of ${limit}`,

  addHeading: "Add to the tree",
  what: "What",
  value: "Value",
  branch: "Branch",
  add: "Add",
  freeNote:
    "Phone numbers, usernames and similar can’t be checked against breaches for free, so Lumarth uses them only in your letters and doesn’t send them anywhere.",
  defaultBranch: "Personal",
  suggestions: ["Personal", "Work", "Gaming", "Shopping", "Family"],

  treeHeading: "Your tree",
  emptyTitle: "Your tree is empty",
  emptyDescription: "Start with the services you have accounts at, such as your shop, bank, games and streaming.",
  itemCount: (n: number) => (n === 1 ? "1 item" : `${n} items`),

  edit: "Edit",
  remove: "Remove",
  note: "Note",
  save: "Save",
  cancel: "Cancel",
  editing: (value: string) => `Edit ${value}`,

  conflict: "That is already in your data tree.",
  invalidValue: (label: string) => `That doesn’t look like a valid ${label.toLowerCase()}.`,
  invalidBranch: "A branch name needs 1 to 40 characters.",
  invalidNote: "A note can have at most 300 characters.",
  full: "Your data tree is full. Remove something you no longer need.",
} as const;
