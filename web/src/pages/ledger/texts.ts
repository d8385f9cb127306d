// Every text of the ledger page. The rows are the page's content: what Lumarth keeps, where, how
// it is protected, why and for how long.
import type { PlatformText } from "../../ui/base/platform";

export const texts = {
  title: "Ledger",
  lead: "Everything Lumarth itself stores about you: where it lives, how it’s protected, and how long it’s kept.",
  tableLabel: "What Lumarth stores",
  columns: { data: "Data", where: "Where", protection: "Protection", why: "Why", kept: "Kept" },
  never:
    "Lumarth never stores the contents of your emails, passwords for your other accounts, or your Relay private keys.",
  exportBefore: "To download everything the server keeps, or to delete your account, go to ",
  exportLink: "Settings → Account",
  exportAfter: ".",
} as const;

export type Where = "Lumarth server" | "This PC" | "Your browser";

// A protection text that names the platform's keyring and user account.
export const KEYRING_ROW = (keyring: string, account: string) =>
  `${keyring.charAt(0).toUpperCase()}${keyring.slice(1)}, protected by ${account}. Never sent to Lumarth`;

export const SETTINGS_FOLDERS: PlatformText = {
  windows: "The Lumarth folders in your user profile (AppData), readable only by you",
  macos: "The Lumarth folders in your Library folder, readable only by you",
  linux: "The Lumarth folders in your home folder (~/.config and ~/.local/share), readable only by you",
};

// [data, where, protection, why, kept]; a protection of null is filled in per platform.
export const ROWS: readonly (readonly [string, Where, string | null, string, string])[] = [
  ["Email address", "Lumarth server", "Stored as you typed it", "To sign you in and find your account when you ask support for help", "Until you delete your account"],
  ["Password", "Lumarth server", "Only an Argon2id hash. The password itself is never stored", "To check your password when you sign in", "Until you change it or delete your account"],
  ["Two-step sign-in", "Lumarth server", "The authenticator key is encrypted with your account key; backup codes are kept only as keyed hashes", "To check your codes when you sign in", "Until you turn it off or delete your account"],
  ["Sessions", "Lumarth server", "Approximate network (/24) and a device summary. Never your full IP address or browser string", "So you can see and end sessions", "Removed 30 days after a session ends"],
  ["Security activity", "Lumarth server", "What happened (for example a sign-in or a password change), when, and the approximate network", "So you can spot sign-ins and changes that weren’t you", "One year"],
  ["Verified accounts and your identity graph", "Lumarth server", "Encrypted with a key unique to your account", "To map and monitor your exposure", "Until you remove the account or delete your Lumarth account"],
  ["Profiles read in your browser", "Lumarth server", "Name, bio, links and picture address of your own profile on platforms Lumarth can’t read itself, encrypted with your account key", "So scans include those accounts", "Until you remove the account"],
  ["Scan history (Exposure Replay)", "Lumarth server", "Encrypted with your account key", "To show how your exposure changes over time", "Every scan for a week, then one a day up to 90 days, one a week up to a year, then one a month"],
  ["Watch alerts", "Lumarth server", "Title and details encrypted with your account key", "To tell you what changed", "Until you delete your account"],
  ["Zedove addresses", "Lumarth server", "The address and the site’s domain as they are, so mail can be routed; your label encrypted. For each mail only the sender’s domain is recorded", "To tell you when an address reaches someone new", "Until you delete your account"],
  ["Zedove inbox", "Lumarth server", "A text-only copy of mail to your Zedove addresses (no images, no trackers), encrypted with your account key. At most 200 messages", "So you can confirm sign-ups made with a Zedove address", "Deleted after seven days"],
  ["Zedove links and files", "Lumarth server", "Your label, the secret address and where a link sends visitors, encrypted with your account key. For each opening only the time, the network (shortened, never the full IP address) and the kind of program, encrypted too", "To tell you when something you planted is opened", "Until you delete the item or your account; the newest 100 openings per item"],
  ["Data tree", "Lumarth server", "The items you add, branch names and notes, encrypted with your account key", "So Vori Vuruv watches your services and your letters fill themselves in", "Until you remove the item or delete your account"],
  ["Dadu Ruvezu requests", "Lumarth server", "Company, address, your name, identifying details and notes, encrypted with your account key; status and dates as they are", "To count the legal deadline and remind you when it passes", "Until you delete the letter or your account"],
  ["Breach alerts sent", "Lumarth server", "Which public breach Lumarth alerted you about (the breach name only)", "So you get each breach alert once", "Until you delete your account"],
  ["Zedove forwarding", "Lumarth server", "Whether and when you confirmed your account address (the code only as a keyed hash, until used), and which addresses forward. Forwarded mail goes out as text through our email provider; no extra copy is kept", "So Zedove mail reaches your own inbox, and only an address you proved is yours", "Until you turn forwarding off or delete your account"],
  ["Lumarth DNS address", "Lumarth server", "Your personal address as a keyed hash and encrypted with your account key, and your filter profile. The sites you look up are not logged", "So only you can use your DNS address", "Until you turn it off, replace it or delete your account"],
  ["Removals and look-alike accounts", "Lumarth server", "The data broker and your description of each removal, and look-alike handles and links, encrypted with your account key", "To track removal requests and accounts that imitate you", "Until you delete them or your account"],
  ["Relay connections", "Lumarth server", "Each connection’s name, public key and tunnel address. The private key stays on your device", "To let your devices use Relay", "Until you delete your account"],
  ["Connected browsers", "Lumarth server", "Which browser and extension version. The description (for example “Chrome 131 on Windows”) is encrypted, and the extension’s pass is kept only as a keyed hash", "So the Lumarth extension can act for your account", "Until you disconnect the browser, change your password or sign out everywhere else"],
  ["Connected mailboxes and what was found", "Lumarth server", "The address, encrypted. For each finding only the sender’s domain (encrypted), a category, dates and a count. Never subjects or contents", "To show your accounts, security emails and broker replies found in your mail", "Until you remove the mailbox or delete your account"],
  ["Support tickets", "Lumarth server", "Subject and messages, encrypted", "So you and our support staff can sort out a problem", "Deleted 180 days after the ticket is closed, or when you delete your account"],
  ["Mailbox passwords and sign-ins", "This PC", null, "To read your mailboxes on this PC", "Until you remove the mailbox or clear this PC in Settings"],
  ["Mail you read in Lumarth", "This PC", "In memory only. Nothing is written to disk or sent to Lumarth, and your mailbox isn’t changed", "To show it to you", "Until you close the inbox"],
  ["Settings and mail progress", "This PC", null, "To remember your choices and which mail was already read", "Until you uninstall"],
  ["App logs", "This PC", "Event names and counts only. No emails, handles, tokens or scan contents", "To diagnose problems if you contact support", "Rotated daily, kept for 14 days"],
  ["Extension pairing", "Your browser", "The extension’s own storage, which websites can’t read", "So the extension can act for your account", "Until you disconnect the browser"],
];
